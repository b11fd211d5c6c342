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
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>
#include <set>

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

enum Column { kColDate, kColTime, kColDevice, kColNumber, kColName, kColRecord, kColKeys, kColumnCount };

constexpr int kRefreshDelayMs = 300;
constexpr uint32_t kTextFilterCapacity = 512;  // 511 characters and the terminator
const char* const kAnyDate = "any date";

QString Text(const std::string& s) { return QString::fromStdString(s); }

QString DateText(const QDate& date) {
  if (!date.isValid()) return QString::fromUtf8(kAnyDate);
  return Text(FormatLogDate(date.year(), date.month(), date.day()));
}

QDate DateFromText(const std::string& text) {
  if (!IsLogDate(text)) return {};
  return QDate::fromString(Text(text), QStringLiteral("yyyy-MM-dd"));
}

QString FormattedNumber(const std::string& number) {
  std::string shown = number;
  FormatPhoneNumber(shown);
  return Text(shown);
}

// The first recording of an entry as an absolute path, as bytes ("" when it has none).
std::string FirstRecordingBytes(const CallerLogEntry& entry) {
  std::string path = NormalizeSeparators(FirstRecordingPath(entry.recordings));
  if (path.empty() || path[0] == '/') return path;
  return QDir::current().absolutePath().toStdString() + "/" + path;
}

// The same for showing (a name that is not UTF-8 shows with replacement characters).
QString FirstRecording(const CallerLogEntry& entry) {
  const std::string path = FirstRecordingBytes(entry);
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

bool IsRegularFile(const std::string& path) { return FileExists(path) && !IsDirectory(path); }

struct FilterEntry {
  int command;
  const char* text;
  CallerLogDateFilter range;
};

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

QStringList CallerLogHeadings() {
  return {QStringLiteral("Date"), QStringLiteral("Time"),   QStringLiteral("Device"), QStringLiteral("Number"),
          QStringLiteral("Name"), QStringLiteral("Record"), QStringLiteral("DTMF")};
}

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

  const QString number = columns.size() > kColNumber ? columns[kColNumber] : Text(entry.number);
  ProgramCall call;
  call.program = QStringLiteral("xdg-email");
  call.arguments << QStringLiteral("--subject")
                 << QStringLiteral("Call from %1 on %2 %3").arg(number, Text(entry.date), Text(entry.time))
                 << QStringLiteral("--body") << lines.join(QLatin1Char('\n'));
  call.argv.push_back(call.program.toStdString());
  for (const QString& argument : call.arguments) call.argv.push_back(argument.toStdString());
  const std::string recording = FirstRecordingBytes(entry);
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
  if (recording.isEmpty()) return call;
  call.program = QStringLiteral("xdg-open");
  call.arguments << recording;
  call.argv = {"xdg-open", FirstRecordingBytes(entry)};
  return call;
}

void CallerLogRefresher::OnCallerLogAppended() {
  PostToGui([] {
    if (auto* window = qobject_cast<CallerLogWindow*>(FindWindowByTemplate(kTemplateCallerLog)))
      window->ScheduleReload();
  });
}

CallerLogWindow::CallerLogWindow()
    : ProgramWindow(kTemplateCallerLog, QString::fromUtf8(TemplateTitle(kTemplateCallerLog))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  BuildFilterBar(central, layout);

  list_ = new QTreeWidget(central);
  list_->setColumnCount(kColumnCount);
  list_->setHeaderLabels(CallerLogHeadings());
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->header()->setStretchLastSection(true);
  list_->installEventFilter(this);
  layout->addWidget(list_, 1);
  setCentralWidget(central);

  text_timer_ = new QTimer(this);
  text_timer_->setSingleShot(true);
  text_timer_->setInterval(kRefreshDelayMs);
  connect(text_timer_, &QTimer::timeout, this, &CallerLogWindow::Reload);
  reload_timer_ = new QTimer(this);
  reload_timer_->setSingleShot(true);
  reload_timer_->setInterval(kRefreshDelayMs);
  connect(reload_timer_, &QTimer::timeout, this, &CallerLogWindow::Reload);

  BuildMenus();
  FinishMenus();
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CallerLogWindow::UpdateItemActions);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { RunItem(CallerLogItem::kPlayback); });
  resize(720, 420);

  // New messages: shown in bold, and followed as they are played anywhere.
  messages_ = std::make_unique<NewMessages>(NewMessages::ForDataDirectory());
  messages_timer_ = new QTimer(this);
  messages_timer_->setInterval(1000);
  connect(messages_timer_, &QTimer::timeout, this, [this] {
    if (messages_->Changed()) Reload();
  });
  messages_timer_->start();

  RestoreState();
  Reload();
}

CallerLogWindow::~CallerLogWindow() = default;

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

  connect(text_filter_, &QLineEdit::textChanged, this, [this] {
    if (!restoring_) text_timer_->start();
  });
  connect(voice_only_, &QCheckBox::toggled, this, [this] {
    if (!restoring_) Reload();
  });
  connect(new_only_, &QCheckBox::toggled, this, [this] {
    if (!restoring_) Reload();
  });
  connect(by_date_, &QCheckBox::toggled, this, [this](bool on) {
    if (restoring_) return;
    // Without the range no menu filter applies any more.
    if (!on) active_filter_ = kFilterNone;
    UpdateFilterChecks();
    Reload();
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
    if (entry.command == kFilterShowAll) filter->addSeparator();
    QAction* action = filter->addAction(QString::fromUtf8(entry.text));
    action->setCheckable(true);
    filter_group_->addAction(action);
    const int command = entry.command;
    connect(action, &QAction::triggered, this, [this, command] { ApplyMenuFilter(command); });
    filter_actions_.emplace_back(command, action);
  }

  QMenu* item = menuBar()->addMenu(tr("&Item"));
  item_actions_.resize(std::size(kItemEntries));
  for (const ItemEntry& entry : kItemEntries) {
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

QDate CallerLogWindow::Today() const { return today_ ? today_() : QDate::currentDate(); }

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
  active_filter_ = command == kFilterShowAll ? kFilterNone : command;
  {
    const bool was = restoring_;
    restoring_ = true;
    by_date_->setChecked(command != kFilterShowAll);
    restoring_ = was;
  }
  UpdateDateButtons();
  UpdateFilterChecks();
  if (!restoring_) Reload();
}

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
  Reload();
}

QString CallerLogWindow::FromText() const { return DateText(from_); }
QString CallerLogWindow::ToText() const { return DateText(to_); }

void CallerLogWindow::UpdateDateButtons() {
  from_button_->setText(FromText());
  to_button_->setText(ToText());
}

void CallerLogWindow::UpdateFilterChecks() {
  const int shown = active_filter_ == kFilterNone ? kFilterShowAll : active_filter_;
  for (const auto& [id, action] : filter_actions_) action->setChecked(id == shown);
}

void CallerLogWindow::ShowCalendar(bool fromEnd) {
  QPushButton* button = fromEnd ? from_button_ : to_button_;
  auto* calendar = new QCalendarWidget(this);
  calendar->setWindowFlags(Qt::Popup);
  calendar->setAttribute(Qt::WA_DeleteOnClose);
  const QDate shown = (fromEnd ? from_ : to_).isValid() ? (fromEnd ? from_ : to_) : Today();
  calendar->setSelectedDate(shown);
  connect(calendar, &QCalendarWidget::activated, this, [this, calendar, fromEnd](const QDate& date) {
    calendar->close();
    ChooseDate(fromEnd, date);
  });
  connect(calendar, &QCalendarWidget::clicked, this, [this, calendar, fromEnd](const QDate& date) {
    calendar->close();
    ChooseDate(fromEnd, date);
  });
  calendar->move(button->mapToGlobal(QPoint(0, button->height())));
  calendar->show();
  calendar->setFocus();
}

void CallerLogWindow::ScheduleReload() { reload_timer_->start(); }

void CallerLogWindow::Reload() {
  text_timer_->stop();
  reload_timer_->stop();
  CallerLogFilter filter;
  filter.text = text_filter_->text().toStdString();
  filter.voice_records_only = voice_only_->isChecked();
  if (by_date_->isChecked()) {
    if (from_.isValid()) filter.from = FormatLogDate(from_.year(), from_.month(), from_.day());
    if (to_.isValid()) filter.to = FormatLogDate(to_.year(), to_.month(), to_.day());
  }

  // The selected call stays selected when it is still listed.
  std::optional<CallerLogEntry> selected;
  if (const CallerLogEntry* entry = SelectedEntry()) selected = *entry;

  rows_ = LoadCallerLog(GetDataDirectory(kCallerLogFileName), filter);
  const std::vector<std::string> fresh = messages_->List();
  const std::set<std::string> fresh_set(fresh.begin(), fresh.end());
  auto is_new = [&](const CallerLogEntry& entry) {
    for (const std::string& path : RecordingPaths(entry.recordings))
      if (fresh_set.count(path)) return true;
    return false;
  };
  if (new_only_->isChecked()) {
    std::vector<CallerLogEntry> kept;
    for (CallerLogEntry& entry : rows_)
      if (is_new(entry)) kept.push_back(std::move(entry));
    rows_ = std::move(kept);
  }
  list_->clear();
  QFont bold = list_->font();
  bold.setBold(true);
  QTreeWidgetItem* reselect = nullptr;
  const QIcon incoming = MakeIcon(Picture::kRinging);
  const QIcon outgoing = MakeIcon(Picture::kOffHook);
  const QIcon recording = MakeIcon(Picture::kRecording);
  QList<QTreeWidgetItem*> items;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CallerLogEntry& entry = rows_[i];
    auto* item = new QTreeWidgetItem;
    item->setText(kColDate, Text(entry.date));
    item->setIcon(kColDate, entry.incoming ? incoming : outgoing);
    item->setText(kColTime, Text(entry.time));
    item->setText(kColDevice, Text(entry.device));
    item->setText(kColNumber, FormattedNumber(entry.number));
    item->setText(kColName, Text(entry.name));
    item->setText(kColRecord, Text(RecordColumnText(entry.recordings)));
    if (!entry.recordings.empty()) item->setIcon(kColRecord, recording);
    item->setText(kColKeys, Text(entry.keys));
    item->setData(kColDate, Qt::UserRole, static_cast<qulonglong>(i));
    if (is_new(entry)) {
      for (int column = 0; column < kColumnCount; ++column) item->setFont(column, bold);
      item->setData(kColDate, Qt::UserRole + 1, true);
      item->setToolTip(kColRecord, tr("New message"));
    }
    items << item;
    if (selected && !reselect && entry.date == selected->date && entry.time == selected->time &&
        entry.device == selected->device && entry.number == selected->number) {
      reselect = item;
    }
  }
  list_->addTopLevelItems(items);
  if (reselect) {
    list_->setCurrentItem(reselect);
    list_->scrollToItem(reselect);
  }
  UpdateItemActions();
}

const CallerLogEntry* CallerLogWindow::SelectedEntry() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const size_t index = selected.first()->data(kColDate, Qt::UserRole).toULongLong();
  return index < rows_.size() ? &rows_[index] : nullptr;
}

bool CallerLogWindow::RowIsNew(int row) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  return item && item->data(kColDate, Qt::UserRole + 1).toBool();
}

QStringList CallerLogWindow::RowTexts(int row) const {
  QStringList texts;
  QTreeWidgetItem* item = list_->topLevelItem(row);
  if (!item) return texts;
  for (int i = 0; i < kColumnCount; ++i) texts << item->text(i);
  return texts;
}

void CallerLogWindow::UpdateItemActions() {
  const CallerLogEntry* entry = SelectedEntry();
  for (const ItemEntry& e : kItemEntries) ItemAction(e.item)->setEnabled(ItemEnabled(e.item, entry));
}

void CallerLogWindow::RunItem(CallerLogItem item) {
  const CallerLogEntry* entry = SelectedEntry();
  if (!ItemEnabled(item, entry)) return;
  const QStringList columns = RowTexts(list_->indexOfTopLevelItem(list_->selectedItems().first()));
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
  SetString("caller_ft", text_filter_->text().left(static_cast<int>(kTextFilterCapacity) - 1).toStdString());
  SetDword("caller_fr", voice_only_->isChecked() ? 1 : 0);
  SetDword("caller_fi", static_cast<uint32_t>(active_filter_));
  const bool custom = active_filter_ == kFilterNone;
  SetString("caller_fd1", custom && from_.isValid() ? FromText().toStdString() : std::string());
  SetString("caller_fd2", custom && to_.isValid() ? ToText().toStdString() : std::string());
}

void CallerLogWindow::closeEvent(QCloseEvent* event) {
  SaveState();
  ProgramWindow::closeEvent(event);
}

}  // namespace tarvolin::ui
