/*
 * Shows the caller log as a filtered table and runs the Item commands on the selected call. A
 * CallerLogLoader, moved to its own thread, reads the file when ReadLog queues a read. Each batch
 * it produces is queued back onto the model's thread, where the rows are added and the selection
 * is kept. Filters are applied on the GUI thread through the model's SetFilter, and a selection
 * survives by mapping its row to a call number (CallOf) and back (RowOf). The filter state comes
 * from the settings keys "caller_ft" … "caller_fd2" in the constructor and is saved on close, with
 * restoring_ muting the widget handlers in between. Item commands copy row texts to the clipboard,
 * open other program windows, or start xdg helpers through StartProgram.
 */
#include "ui/caller_log_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include "app/startup.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/phone_number_format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "ui/app_icons.h"
#include "ui/gui_thread.h"
#include "ui/phone_book_window.h"
#include "ui/block_list_window.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

// Shared by the typing debounce and the reload timer; both are single-shot, so each restart moves
// the timeout a full 300 ms on.
constexpr int kRefreshDelayMs = 300;
// The line edit takes at most 511 characters, GetString reads with this capacity, and SaveState
// cuts the text to 511 before storing it.
constexpr uint32_t kTextFilterCapacity = 512;  // 511 characters and the terminator
const char* const kAnyDate = "any date";

QString Text(const std::string& s) { return QString::fromStdString(s); }

// An invalid date, meaning an open end of the range, shows as "any date"; any other date shows in
// the log's own date format.
QString DateText(const QDate& date) {
  if (!date.isValid()) return QString::fromUtf8(kAnyDate);
  return Text(FormatLogDate(date.year(), date.month(), date.day()));
}

// Text that IsLogDate rejects gives an invalid QDate, which every caller treats as an open end of
// the range.
QDate DateFromText(const std::string& text) {
  if (!IsLogDate(text)) return {};
  return QDate::fromString(Text(text), QStringLiteral("yyyy-MM-dd"));
}

// The first recording of an entry as an absolute path, as bytes ("" when it has none).
std::string FirstRecordingBytes(const CallerLogEntry& entry) {
  // A relative path is joined to the process's current directory at the time of the call, so
  // "rec/a.wav" with the current directory /home/x becomes "/home/x/rec/a.wav". Paths starting
  // with '/' and empty paths pass unchanged.
  std::string path = NormalizeSeparators(FirstRecordingPath(entry.recordings));
  if (path.empty() || path[0] == '/') return path;
  return QDir::current().absolutePath().toStdString() + "/" + path;
}

// The same for showing (a name that is not UTF-8 shows with replacement characters).
QString FirstRecording(const CallerLogEntry& entry) {
  // QFile::decodeName turns the file-system bytes into text with the local 8-bit encoding.
  const std::string path = FirstRecordingBytes(entry);
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// Counts any existing path that is not a directory.
bool IsRegularFile(const std::string& path) { return FileExists(path) && !IsDirectory(path); }

// One row of the Filter menu: the command number kept in the settings, the menu text, and the
// range handed to CallerLogDateRange.
struct FilterEntry {
  int command;
  const char* text;
  CallerLogDateFilter range;
};

// Table order is menu order; BuildMenus puts a separator before "Show all records".
const FilterEntry kFilterEntries[] = {
    {kFilterToday, "Today", CallerLogDateFilter::kToday},
    {kFilterLast7Days, "Last 7 days", CallerLogDateFilter::kLast7Days},
    {kFilterLast30Days, "Last 30 days", CallerLogDateFilter::kLast30Days},
    {kFilterThisMonth, "This month", CallerLogDateFilter::kThisMonth},
    {kFilterThisYear, "This year", CallerLogDateFilter::kThisYear},
    {kFilterShowAll, "Show all records", CallerLogDateFilter::kShowAll},
};

struct ItemEntry {
  CallerLogItem item;
  const char* text;
};

// Table order is menu order. BuildMenus stores each action at the index of its enum value in a
// vector sized to this table, so every CallerLogItem value needs exactly one entry here.
const ItemEntry kItemEntries[] = {
    {CallerLogItem::kCopyName, "Copy Name"},
    {CallerLogItem::kCopyNumber, "Copy Number"},
    {CallerLogItem::kCopyNameAndNumber, "Copy Name and Number"},
    {CallerLogItem::kCopyRecordPath, "Copy Record Path"},
    {CallerLogItem::kCopyKeys, "Copy DTMF Keys"},
    {CallerLogItem::kCopyAll, "Copy All"},
    {CallerLogItem::kPlayback, "Playback Record"},
    {CallerLogItem::kEmail, "Email Record"},
    {CallerLogItem::kOpen, "Open Record"},
    {CallerLogItem::kAddToPhoneBook, "Add to Phone Book"},
    {CallerLogItem::kBlockCaller, "Block this caller"},
    {CallerLogItem::kAlwaysPermit, "Always permit"},
};

// With no selected entry every command is disabled, "Copy All" included. Otherwise each command
// needs the fields it uses to be non-empty, and the final return catches values outside the enum.
bool ItemEnabled(CallerLogItem item, const CallerLogEntry* entry) {
  if (!entry) return false;
  switch (item) {
    case CallerLogItem::kCopyName:
      return !entry->name.empty();
    case CallerLogItem::kCopyNumber:
    case CallerLogItem::kAddToPhoneBook:
    case CallerLogItem::kBlockCaller:
    case CallerLogItem::kAlwaysPermit:
      return !entry->number.empty();
    case CallerLogItem::kCopyNameAndNumber:
      return !entry->name.empty() && !entry->number.empty();
    case CallerLogItem::kCopyKeys:
      return !entry->keys.empty();
    case CallerLogItem::kCopyRecordPath:
    case CallerLogItem::kPlayback:
    case CallerLogItem::kEmail:
    case CallerLogItem::kOpen:
      return !entry->recordings.empty();
    case CallerLogItem::kCopyAll:
      return true;
  }
  return false;
}

}  // namespace

// The position of each heading is its column number, so BuildEmailCall and the row texts index
// them with the same kCol constants.
QStringList CallerLogHeadings() {
  return {QStringLiteral("Date"), QStringLiteral("Time"),   QStringLiteral("Device"), QStringLiteral("Number"),
          QStringLiteral("Name"), QStringLiteral("Record"), QStringLiteral("DTMF")};
}

// Body lines come from the list's column texts. Columns beyond the end of columns count as empty
// and show as "N/A", so with a name of "" the body holds "Name: N/A".
ProgramCall BuildEmailCall(const CallerLogEntry& entry, const QStringList& columns) {
  const QStringList headings = CallerLogHeadings();
  QStringList lines;
  for (int i = 0; i < kColumnCount; ++i) {
    if (i == kColRecord) continue;
    const QString value = i < columns.size() ? columns[i] : QString();
    lines << headings[i] + QStringLiteral(": ") + (value.isEmpty() ? QStringLiteral("N/A") : value);
  }
  lines << QString() << QStringLiteral("-- ")
        << QStringLiteral("Sent by %1 v%2").arg(QString::fromUtf8(kProductName), QString::fromUtf8(kProductVersion));

  // The subject uses the number as the list shows it, falling back to the raw entry number when
  // the row texts are short.
  const QString number = columns.size() > kColNumber ? columns[kColNumber] : Text(entry.number);
  ProgramCall call;
  call.program = QStringLiteral("xdg-email");
  call.arguments << QStringLiteral("--subject")
                 << QStringLiteral("Call from %1 on %2 %3").arg(number, Text(entry.date), Text(entry.time))
                 << QStringLiteral("--body") << lines.join(QLatin1Char('\n'));
  // argv starts with the program name and repeats the arguments. It is built before the attachment
  // so that both lists get "--attach" appended at the end.
  call.argv.push_back(call.program.toStdString());
  for (const QString& argument : call.arguments) call.argv.push_back(argument.toStdString());
  const std::string recording = FirstRecordingBytes(entry);
  // The attachment is only added for a non-empty path that exists and is not a directory.
  // arguments get the decoded name, while argv gets the raw bytes.
  if (!recording.empty() && IsRegularFile(recording)) {
    call.arguments << QStringLiteral("--attach") << FirstRecording(entry);
    call.argv.push_back("--attach");
    call.argv.push_back(recording);
  }
  return call;
}

ProgramCall BuildOpenCall(const CallerLogEntry& entry) {
  ProgramCall call;
  const QString recording = FirstRecording(entry);
  // Without a recording the call stays empty, and StartProgram ignores a call whose program is
  // empty.
  if (recording.isEmpty()) return call;
  call.program = QStringLiteral("xdg-open");
  call.arguments << recording;
  call.argv = {"xdg-open", FirstRecordingBytes(entry)};
  return call;
}

// Runs on the thread that logged the call and only hands a closure to the GUI thread. There the
// window is looked up by template at run time, so a window that is closed by then is simply not
// found.
void CallerLogRefresher::OnCallerLogAppended() {
  PostToGui([] {
    if (auto* window = qobject_cast<CallerLogWindow*>(FindWindowByTemplate(kTemplateCallerLog)))
      window->ScheduleReload();
  });
}

// BuildMenus must run after list_ exists, because it adds every Item action and separator to the
// list for its context menu.
CallerLogWindow::CallerLogWindow()
    : ProgramWindow(kTemplateCallerLog, QString::fromUtf8(TemplateTitle(kTemplateCallerLog))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  BuildFilterBar(central, layout);

  model_ = new CallerLogModel(this);
  list_ = new QTableView(central);
  list_->setModel(model_);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list_->horizontalHeader()->setHighlightSections(false);
  // Rows of one fixed height: the list never measures its calls, however many there are.
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Every row is the font height plus 6 pixels.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  // Starting widths in pixels, in heading order.
  const int widths[kColumnCount] = {110, 70, 70, 110, 150, 70, 60};
  for (int column = 0; column < kColumnCount; ++column) list_->setColumnWidth(column, widths[column]);
  // Lets eventFilter turn Return and Enter in the list into Playback.
  list_->installEventFilter(this);
  layout->addWidget(list_, 1);
  setCentralWidget(central);

  text_timer_ = new QTimer(this);
  text_timer_->setSingleShot(true);
  text_timer_->setInterval(kRefreshDelayMs);
  connect(text_timer_, &QTimer::timeout, this, &CallerLogWindow::ApplyFilters);
  reload_timer_ = new QTimer(this);
  reload_timer_->setSingleShot(true);
  reload_timer_->setInterval(kRefreshDelayMs);
  connect(reload_timer_, &QTimer::timeout, this, &CallerLogWindow::ReadLog);

  // The file is read on a thread of its own; its rows come back in batches.
  reader_thread_ = new QThread(this);
  reader_thread_->setObjectName(QStringLiteral("caller log reader"));
  // The loader's callback runs on the reader thread. It only queues the batch onto the model's
  // thread, so model_ and the selection are touched only on the GUI thread.
  QPointer<CallerLogModel> model = model_;
  loader_ = new CallerLogLoader(GetDataDirectory(kCallerLogFileName), [this, model](std::shared_ptr<CallerLogBatch> batch) {
    QMetaObject::invokeMethod(
        model.data(),
        [this, batch] {
          // The selected call is remembered by its call number, not its row, so new rows can shift
          // it and it still stays selected. After a restarted batch the old call number is not
          // looked up again.
          const int selected = SelectedRow();
          const size_t call = selected >= 0 ? model_->CallOf(selected) : 0;
          const bool restarted = batch->restarted;
          const bool done = batch->done;
          model_->AddBatch(std::move(*batch));
          if (selected >= 0 && !restarted) SelectRow(model_->RowOf(call));
          // A done batch ends one read: each ReadLog increment is matched here, and Loading()
          // stays true until every queued read has delivered its done batch.
          if (done) {
            --reads_pending_;
            UpdateItemActions();
          }
        },
        Qt::QueuedConnection);
  });
  // The loader lives on the reader thread from here on, so the queued Read calls from ReadLog run
  // there.
  loader_->moveToThread(reader_thread_);
  reader_thread_->start();

  BuildMenus();
  FinishMenus();
  // These connections come after BuildMenus, because UpdateItemActions reads item_actions_.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CallerLogWindow::UpdateItemActions);
  connect(model_, &QAbstractItemModel::modelReset, this, &CallerLogWindow::UpdateItemActions);
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] { RunItem(CallerLogItem::kPlayback); });
  resize(720, 420);

  // New messages: shown in bold, and followed as they are played anywhere.
  messages_ = std::make_unique<NewMessages>(NewMessages::ForDataDirectory());
  messages_timer_ = new QTimer(this);
  messages_timer_->setInterval(1000);
  connect(messages_timer_, &QTimer::timeout, this, [this] {
    if (!messages_->Changed()) return;
    model_->SetNewMessages(messages_->List());
    UpdateItemActions();
  });
  messages_timer_->start();

  // RestoreState runs with the handlers muted. Setting the new messages before ApplyFilters gives
  // "New messages only" its list, and the filters then apply once before the first read starts.
  RestoreState();
  model_->SetNewMessages(messages_->List());
  ApplyFilters();
  ReadLog();
}

// Stop comes first so a read under way ends, and the thread is quit and joined. The loader, which
// lives on that thread, is then deleted by hand.
CallerLogWindow::~CallerLogWindow() {
  loader_->Stop();
  reader_thread_->quit();
  reader_thread_->wait();
  delete loader_;
}

void CallerLogWindow::BuildFilterBar(QWidget* parent, QVBoxLayout* layout) {
  auto* bar = new QHBoxLayout;
  auto* label = new QLabel(tr("Fin&d:"), parent);
  text_filter_ = new QLineEdit(parent);
  text_filter_->setMaxLength(static_cast<int>(kTextFilterCapacity) - 1);
  text_filter_->setClearButtonEnabled(true);
  label->setBuddy(text_filter_);
  bar->addWidget(label);
  bar->addWidget(text_filter_, 1);

  voice_only_ = new QCheckBox(tr("Show &voice records"), parent);
  bar->addWidget(voice_only_);
  new_only_ = new QCheckBox(tr("&New messages only"), parent);
  new_only_->setToolTip(tr("Calls with a recording that has not been played yet"));
  bar->addWidget(new_only_);

  by_date_ = new QCheckBox(tr("Filter by d&ate:"), parent);
  from_button_ = new QPushButton(parent);
  to_button_ = new QPushButton(parent);
  from_button_->setToolTip(tr("First day shown"));
  to_button_->setToolTip(tr("Last day shown"));
  bar->addWidget(by_date_);
  bar->addWidget(from_button_);
  bar->addWidget(new QLabel(QStringLiteral("-"), parent));
  bar->addWidget(to_button_);
  layout->addLayout(bar);
  UpdateDateButtons();

  // Typing is debounced through text_timer_; the check boxes apply their filters at once.
  connect(text_filter_, &QLineEdit::textChanged, this, [this] {
    if (!restoring_) text_timer_->start();
  });
  connect(voice_only_, &QCheckBox::toggled, this, [this] {
    if (!restoring_) ApplyFilters();
  });
  connect(new_only_, &QCheckBox::toggled, this, [this] {
    if (!restoring_) ApplyFilters();
  });
  // Unchecking the box makes "Show all records" the checked filter. from_ and to_ are kept but
  // ApplyFilters ignores them while the box is off.
  connect(by_date_, &QCheckBox::toggled, this, [this](bool on) {
    if (restoring_) return;
    // Without the range no menu filter applies any more.
    if (!on) active_filter_ = kFilterNone;
    UpdateFilterChecks();
    ApplyFilters();
  });
  connect(from_button_, &QPushButton::clicked, this, [this] { ShowCalendar(true); });
  connect(to_button_, &QPushButton::clicked, this, [this] { ShowCalendar(false); });
}

void CallerLogWindow::BuildMenus() {
  FileMenu();  // File comes first, as in every window
  QMenu* filter = menuBar()->addMenu(tr("Fil&ter"));
  filter_group_ = new QActionGroup(this);
  filter_group_->setExclusive(true);
  for (const FilterEntry& entry : kFilterEntries) {
    // A separator sets "Show all records" apart from the ranges.
    if (entry.command == kFilterShowAll) filter->addSeparator();
    QAction* action = filter->addAction(QString::fromUtf8(entry.text));
    action->setCheckable(true);
    filter_group_->addAction(action);
    const int command = entry.command;
    connect(action, &QAction::triggered, this, [this, command] { ApplyMenuFilter(command); });
    // The command-to-action pairs serve FilterAction and UpdateFilterChecks.
    filter_actions_.emplace_back(command, action);
  }

  QMenu* item = menuBar()->addMenu(tr("&Item"));
  item_actions_.resize(std::size(kItemEntries));
  for (const ItemEntry& entry : kItemEntries) {
    // Separators open the Playback, Add to Phone Book and Block groups. The separator just added
    // is also given to the list, so its context menu shows the same groups.
    if (entry.item == CallerLogItem::kPlayback || entry.item == CallerLogItem::kAddToPhoneBook ||
        entry.item == CallerLogItem::kBlockCaller) {
      item->addSeparator();
      list_->addAction(item->actions().last());
    }
    QAction* action = item->addAction(QString::fromUtf8(entry.text));
    const CallerLogItem which = entry.item;
    connect(action, &QAction::triggered, this, [this, which] { RunItem(which); });
    item_actions_[static_cast<int>(entry.item)] = action;
    list_->addAction(action);
  }
  // The copy shortcut runs "Copy All" only while focus is inside a widget that has the action,
  // such as the list.
  ItemAction(CallerLogItem::kCopyAll)->setShortcut(QKeySequence::Copy);
  ItemAction(CallerLogItem::kCopyAll)->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  UpdateFilterChecks();
  UpdateItemActions();
}

QAction* CallerLogWindow::FilterAction(int command) const {
  for (const auto& [id, action] : filter_actions_)
    if (id == command) return action;
  return nullptr;
}

// A provider set for tests replaces the system date.
QDate CallerLogWindow::Today() const { return today_ ? today_() : QDate::currentDate(); }

// An unknown command does nothing. Each end text that IsLogDate rejects leaves that end of the
// range open.
void CallerLogWindow::ApplyMenuFilter(int command) {
  const FilterEntry* entry = nullptr;
  for (const FilterEntry& e : kFilterEntries)
    if (e.command == command) entry = &e;
  if (!entry) return;
  const QDate today = Today();
  std::string from, to;
  CallerLogDateRange(entry->range, today.year(), today.month(), today.day(), &from, &to);
  from_ = DateFromText(from);
  to_ = DateFromText(to);
  // "Show all records" is stored as none, so it is never saved as a menu filter.
  active_filter_ = command == kFilterShowAll ? kFilterNone : command;
  {
    // restoring_ is raised around setChecked so the check box handler does not clear
    // active_filter_ and filter a second time. The previous value is kept so that a call from
    // RestoreState stays muted.
    const bool was = restoring_;
    restoring_ = true;
    by_date_->setChecked(command != kFilterShowAll);
    restoring_ = was;
  }
  UpdateDateButtons();
  UpdateFilterChecks();
  if (!restoring_) ApplyFilters();
}

// Any day picked in a calendar turns the range into a custom one: the menu filter is cleared and
// the date check box is switched on.
void CallerLogWindow::ChooseDate(bool fromEnd, const QDate& date) {
  (fromEnd ? from_ : to_) = date;
  active_filter_ = kFilterNone;
  {
    const bool was = restoring_;
    restoring_ = true;
    by_date_->setChecked(true);
    restoring_ = was;
  }
  UpdateDateButtons();
  UpdateFilterChecks();
  ApplyFilters();
}

QString CallerLogWindow::FromText() const { return DateText(from_); }
QString CallerLogWindow::ToText() const { return DateText(to_); }

void CallerLogWindow::UpdateDateButtons() {
  from_button_->setText(FromText());
  to_button_->setText(ToText());
}

void CallerLogWindow::UpdateFilterChecks() {
  // With no menu filter, "Show all records" shows as checked.
  const int shown = active_filter_ == kFilterNone ? kFilterShowAll : active_filter_;
  for (const auto& [id, action] : filter_actions_) action->setChecked(id == shown);
}

void CallerLogWindow::ShowCalendar(bool fromEnd) {
  QPushButton* button = fromEnd ? from_button_ : to_button_;
  auto* calendar = new QCalendarWidget(this);
  calendar->setWindowFlags(Qt::Popup);
  calendar->setAttribute(Qt::WA_DeleteOnClose);
  // The calendar opens on that end's date, or on today when that end is open.
  const QDate shown = (fromEnd ? from_ : to_).isValid() ? (fromEnd ? from_ : to_) : Today();
  calendar->setSelectedDate(shown);
  // Either activation or a single click picks the day and closes the popup.
  connect(calendar, &QCalendarWidget::activated, this, [this, calendar, fromEnd](const QDate& date) {
    calendar->close();
    ChooseDate(fromEnd, date);
  });
  connect(calendar, &QCalendarWidget::clicked, this, [this, calendar, fromEnd](const QDate& date) {
    calendar->close();
    ChooseDate(fromEnd, date);
  });
  // The popup opens just below its button.
  calendar->move(button->mapToGlobal(QPoint(0, button->height())));
  calendar->show();
  calendar->setFocus();
}

// Appends that come within 300 ms of each other end in a single read.
void CallerLogWindow::ScheduleReload() { reload_timer_->start(); }

void CallerLogWindow::Reload() {
  ApplyFilters();
  ReadLog();
}

// Stopping the timer keeps a scheduled reload from reading a second time right after this one.
void CallerLogWindow::ReadLog() {
  reload_timer_->stop();
  ++reads_pending_;
  QMetaObject::invokeMethod(loader_, &CallerLogLoader::Read, Qt::QueuedConnection);
}

void CallerLogWindow::ApplyFilters() {
  // Stopping the timer keeps pending typed text from filtering a second time.
  text_timer_->stop();
  CallerLogFilter filter;
  filter.text = text_filter_->text().toStdString();
  filter.voice_records_only = voice_only_->isChecked();
  // Date bounds only apply while "Filter by date" is checked, and an open end adds no bound.
  if (by_date_->isChecked()) {
    if (from_.isValid()) filter.from = FormatLogDate(from_.year(), from_.month(), from_.day());
    if (to_.isValid()) filter.to = FormatLogDate(to_.year(), to_.month(), to_.day());
  }
  // The selected call stays selected when it is still listed.
  const int selected = SelectedRow();
  const size_t call = selected >= 0 ? model_->CallOf(selected) : 0;
  model_->SetFilter(filter, new_only_->isChecked());
  // RowOf gives the call's new row, or a row outside the list when the call is filtered out, in
  // which case SelectRow clears the selection.
  const int row = selected >= 0 ? model_->RowOf(call) : -1;
  SelectRow(row);
  if (row >= 0) list_->scrollTo(model_->index(row, 0));
  UpdateItemActions();
}

int CallerLogWindow::RowCount() const { return model_->rowCount(); }

int CallerLogWindow::SelectedRow() const {
  // Selection is single and by rows, so the first selected row is the only one.
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void CallerLogWindow::SelectRow(int row) {
  // Any row out of range, -1 included, clears the selection.
  if (row < 0 || row >= model_->rowCount()) {
    list_->clearSelection();
    return;
  }
  list_->setCurrentIndex(model_->index(row, 0));
  list_->selectionModel()->select(model_->index(row, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The entry is copied into a mutable member, so the returned pointer only stays valid until the
// next call.
const CallerLogEntry* CallerLogWindow::SelectedEntry() const {
  const int row = SelectedRow();
  if (row < 0) return nullptr;
  selected_entry_ = model_->Entry(row);
  return &selected_entry_;
}

bool CallerLogWindow::RowIsNew(int row) const { return model_->IsNew(row); }

QStringList CallerLogWindow::RowTexts(int row) const { return model_->RowTexts(row); }

void CallerLogWindow::UpdateItemActions() {
  const CallerLogEntry* entry = SelectedEntry();
  for (const ItemEntry& e : kItemEntries) ItemAction(e.item)->setEnabled(ItemEnabled(e.item, entry));
}

void CallerLogWindow::RunItem(CallerLogItem item) {
  const CallerLogEntry* entry = SelectedEntry();
  if (!ItemEnabled(item, entry)) return;
  // The copy commands use the texts the list shows. "Copy Name and Number" puts the number first,
  // giving "555, Ann".
  const QStringList columns = RowTexts(SelectedRow());
  QClipboard* clipboard = QApplication::clipboard();
  switch (item) {
    case CallerLogItem::kCopyName:
      clipboard->setText(columns[kColName]);
      break;
    case CallerLogItem::kCopyNumber:
      clipboard->setText(columns[kColNumber]);
      break;
    case CallerLogItem::kCopyNameAndNumber:
      clipboard->setText(columns[kColNumber] + QStringLiteral(", ") + columns[kColName]);
      break;
    case CallerLogItem::kCopyRecordPath:
      clipboard->setText(Text(RecordPathText(entry->recordings)));
      break;
    case CallerLogItem::kCopyKeys:
      clipboard->setText(columns[kColKeys]);
      break;
    case CallerLogItem::kCopyAll:
      clipboard->setText(columns.join(QStringLiteral(", ")));
      break;
    case CallerLogItem::kPlayback:
      // The Sound Player marks each recording heard as it plays it.
      OpenWindow(kTemplateSoundPlayer, true, QByteArray::fromStdString(entry->recordings));
      break;
    case CallerLogItem::kEmail:
      StartProgram(BuildEmailCall(*entry, columns));
      break;
    case CallerLogItem::kOpen:
      StartProgram(BuildOpenCall(*entry));
      break;
    case CallerLogItem::kAddToPhoneBook:
      OpenWindow(kTemplatePhoneBook, true, PhoneBookWindow::CallerData(entry->name, entry->number));
      break;
    case CallerLogItem::kBlockCaller:
    case CallerLogItem::kAlwaysPermit:
      OpenWindow(kTemplateBlockList, true,
                 BlockListWindow::RequestData(item == CallerLogItem::kBlockCaller, entry->number, entry->name));
      break;
  }
}

// A starter set for tests replaces the real start, and its result is ignored. findExecutable
// searches PATH; a missing helper is logged and reported in a message box.
void CallerLogWindow::StartProgram(const ProgramCall& call) {
  if (call.program.isEmpty()) return;
  if (starter_) {
    starter_(call);
    return;
  }
  if (QStandardPaths::findExecutable(call.program).isEmpty()) {
    Log("Caller log: %s is not installed (package %s)", call.program.toStdString().c_str(), kHelperPackage);
    TellMissingHelper(call.program);
    return;
  }
  if (!StartDetached(call.argv)) {
    Log("Caller log: could not start %s", call.program.toStdString().c_str());
  }
}

// open() shows the box without blocking, and it is deleted when it closes.
void CallerLogWindow::TellMissingHelper(const QString& program) {
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              tr("This needs the program \"%1\", which is not installed.\n\n"
                                 "It comes with the package \"%2\" (for example: sudo apt install %2).")
                                  .arg(program, QString::fromUtf8(kHelperPackage)),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("missingHelper"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// Return and Enter in the list play the selected call; every other event goes to the base class.
bool CallerLogWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      RunItem(CallerLogItem::kPlayback);
      return true;
    }
  }
  return ProgramWindow::eventFilter(watched, event);
}

// A stored menu range (1 to 5) is worked out again from today, so "Today" follows the date.
// Otherwise the saved custom ends are used, and the date box is checked only when either end is
// valid. "New messages only" is neither restored nor saved.
void CallerLogWindow::RestoreState() {
  restoring_ = true;
  std::string text;
  if (GetString("caller_ft", &text, kTextFilterCapacity)) text_filter_->setText(Text(text));
  voice_only_->setChecked(GetDword("caller_fr", 0) != 0);
  const int command = static_cast<int>(GetDword("caller_fi", kFilterNone));
  if (command >= kFilterToday && command <= kFilterThisYear) {
    ApplyMenuFilter(command);
  } else {
    std::string from, to;
    if (GetString("caller_fd1", &from, kTextFilterCapacity)) from_ = DateFromText(from);
    if (GetString("caller_fd2", &to, kTextFilterCapacity)) to_ = DateFromText(to);
    by_date_->setChecked(from_.isValid() || to_.isValid());
    active_filter_ = kFilterNone;
    UpdateDateButtons();
    UpdateFilterChecks();
  }
  restoring_ = false;
}

void CallerLogWindow::SaveState() {
  // Custom ends are stored only when no menu filter is active, because a menu range is worked out
  // again when the window opens.
  SetString("caller_ft", text_filter_->text().left(static_cast<int>(kTextFilterCapacity) - 1).toStdString());
  SetDword("caller_fr", voice_only_->isChecked() ? 1 : 0);
  SetDword("caller_fi", static_cast<uint32_t>(active_filter_));
  const bool custom = active_filter_ == kFilterNone;
  SetString("caller_fd1", custom && from_.isValid() ? FromText().toStdString() : std::string());
  SetString("caller_fd2", custom && to_.isValid() ? ToText().toStdString() : std::string());
}

// The state is saved before the base class handles the close.
void CallerLogWindow::closeEvent(QCloseEvent* event) {
  SaveState();
  ProgramWindow::closeEvent(event);
}

}  // namespace tarvolin::ui
