/*
 * Builds the Phone Book window around a QTableWidget. Load fills the table from the stored book
 * with filling_ set, so cells the program sets are not taken as edits. Every user edit passes
 * through CellEdited, which cleans the cell, marks the book modified and keeps an empty row for
 * typing. Save writes Rows() back and clears the modified state, and closeEvent asks about unsaved
 * edits. Number columns are drawn through NumberDelegate, which formats only the shown text
 * according to format_numbers_, read from and written to bit 0 of "pb_view".
 */
#include "ui/phone_book_window.h"

#include "core/text.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <set>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/phone_number_format.h"
#include "ui/app_icons.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

// Bit 0 of "pb_view"; the default view has it set, so numbers are formatted until the user turns
// this off.
constexpr uint32_t kFormatNumbersBit = 1;
constexpr uint32_t kDefaultView = 1;

// Shows a number column in its display form while the cells keep the digits.
class NumberDelegate : public QStyledItemDelegate {
 public:
  NumberDelegate(const PhoneBookWindow* window, QObject* parent) : QStyledItemDelegate(parent), window_(window) {}

  // Only the painted text changes; the cell still holds digits, so Rows() and saving are
  // unaffected. The window's flag is read on every paint, so a toggle takes effect with one
  // viewport update.
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    QString text = QStyledItemDelegate::displayText(value, locale);
    if (text.isEmpty() || !window_->FormatNumbers()) return text;
    std::string shown = text.toStdString();
    FormatPhoneNumber(shown);
    return QString::fromStdString(shown);
  }

 private:
  const PhoneBookWindow* window_;
};

}  // namespace

QStringList PhoneBookHeadings() {
  return {QStringLiteral("Name"),         QStringLiteral("General Phone"), QStringLiteral("Cell Phone"),
          QStringLiteral("Home phone"),   QStringLiteral("Office phone"),  QStringLiteral("Fax"),
          QStringLiteral("Other Phone"),  QStringLiteral("Other Phone"),   QStringLiteral("Other Phone"),
          QStringLiteral("Other Phone")};
}

PhoneBookWindow::PhoneBookWindow()
    : ProgramWindow(kTemplatePhoneBook, QString::fromUtf8(TemplateTitle(kTemplatePhoneBook))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  table_ = new QTableWidget(this);
  // A formatted number keeps to one line; a cell too narrow for it is elided, not wrapped.
  table_->setWordWrap(false);
  table_->setColumnCount(static_cast<int>(kPhoneBookColumns));
  table_->setHorizontalHeaderLabels(PhoneBookHeadings());
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // One delegate, owned by the table, serves every number column; the name column keeps the
  // default delegate.
  auto* numbers = new NumberDelegate(this, table_);
  for (int column = 1; column < static_cast<int>(kPhoneBookColumns); ++column)
    table_->setItemDelegateForColumn(column, numbers);
  table_->horizontalHeader()->resizeSection(0, table_->horizontalHeader()->defaultSectionSize() * 2);
  // A number column holds an 11-digit number as formatted, whole.
  std::string longest = "15551234567";
  FormatPhoneNumber(longest);
  // Width of the formatted 11-digit sample plus two 'M' widths of margin; each number column takes
  // the largest of this, the default width and its heading's size hint.
  const int number_width = table_->fontMetrics().horizontalAdvance(QString::fromStdString(longest) + QStringLiteral("MM"));
  for (int column = 1; column < static_cast<int>(kPhoneBookColumns); ++column)
    table_->horizontalHeader()->resizeSection(
        column, std::max({table_->horizontalHeader()->defaultSectionSize(), number_width,
                          table_->horizontalHeader()->sectionSizeHint(column)}));
  setCentralWidget(table_);
  setContentsMargins(2, 2, 2, 2);

  save_action_ = FileMenu()->addAction(tr("&Save"));
  save_action_->setShortcut(QKeySequence::Save);
  connect(save_action_, &QAction::triggered, this, [this] { Save(); });

  QMenu* item = menuBar()->addMenu(tr("&Item"));
  new_action_ = item->addAction(tr("&New"));
  new_action_->setShortcut(QKeySequence(Qt::Key_Insert));
  connect(new_action_, &QAction::triggered, this, [this] { SelectNewRow(); });
  delete_action_ = item->addAction(tr("&Delete"));
  delete_action_->setShortcut(QKeySequence(Qt::Key_Delete));
  connect(delete_action_, &QAction::triggered, this, &PhoneBookWindow::DeleteSelectedRows);

  QMenu* view = menuBar()->addMenu(tr("&View"));
  format_action_ = view->addAction(tr("&Format Numbers"));
  format_action_->setCheckable(true);
  // Read once here: the cells are painted often.
  format_numbers_ = (GetDword("pb_view", kDefaultView) & kFormatNumbersBit) != 0;
  format_action_->setChecked(format_numbers_);
  connect(format_action_, &QAction::toggled, this, &PhoneBookWindow::SetFormatNumbers);
  FinishMenus();

  // Load sets filling_ while it fills, so cells it creates are not handled as edits.
  connect(table_, &QTableWidget::itemChanged, this, &PhoneBookWindow::CellEdited);
  // The table takes Delete for itself before the shortcut sees it.
  table_->installEventFilter(this);
  resize(760, 400);
  Load();
}

PhoneBookWindow::~PhoneBookWindow() = default;

void PhoneBookWindow::Load() {
  // The book is small: it is read at once on the GUI thread.
  filling_ = true;
  // Clearing first makes a reload drop unsaved edits; SetModified(false) afterwards marks the
  // table as matching the file.
  table_->setRowCount(0);
  for (const PhoneBookEntry& entry : LoadPhoneBook(GetDataDirectory(kPhoneBookFileName))) AppendRow(entry);
  // The loaded book always ends with one empty row for typing.
  AppendRow(PhoneBookEntry{});
  filling_ = false;
  SetModified(false);
}

QByteArray PhoneBookWindow::CallerData(const std::string& name, const std::string& number) {
  QByteArray data = QByteArray::fromStdString(name);
  // DataReady splits at the first zero byte: the part before it is the name, the rest the number.
  data.append('\0');
  data.append(QByteArray::fromStdString(number));
  return data;
}

void PhoneBookWindow::DataReady(const QByteArray& data) {
  const qsizetype zero = data.indexOf('\0');
  // Data without a separator is ignored.
  if (zero < 0) return;
  AddCaller(data.left(zero).toStdString(), data.mid(zero + 1).toStdString());
}

int PhoneBookWindow::AddCaller(const std::string& name, const std::string& number) {
  // Reuses the first empty row, which need not be the last one.
  const int row = SelectNewRow();
  std::string digits;
  // Only ASCII digits are kept: "(555) 123-4567" becomes "5551234567".
  for (char c : number)
    if (c >= '0' && c <= '9') digits += c;
  // Through the cell edits, so that the cells are cleaned and the book marked as a user's
  // typing would.
  table_->item(row, 0)->setText(QString::fromStdString(CollapseBlanks(name)).trimmed());
  table_->item(row, 1)->setText(QString::fromStdString(digits));
  // CellEdited already marks the book, but setText signals nothing when the text is unchanged, so
  // the book is marked here as well.
  SetModified(true);
  table_->setCurrentCell(row, 0);
  table_->scrollToItem(table_->item(row, 0));
  return row;
}

void PhoneBookWindow::AppendRow(const PhoneBookEntry& entry) {
  const bool was = filling_;
  // Restores the caller's filling_ on return, so a call from Load leaves it set and a call from
  // CellEdited leaves it clear.
  filling_ = true;
  const int row = table_->rowCount();
  table_->insertRow(row);
  // Every column gets an item, even an empty one, so the item(row, column) lookups in AddCaller
  // and SelectNewRow find one.
  for (size_t column = 0; column < kPhoneBookColumns; ++column)
    table_->setItem(row, static_cast<int>(column), new QTableWidgetItem(QString::fromStdString(entry[column])));
  filling_ = was;
}

bool PhoneBookWindow::RowEmpty(int row) const {
  for (int column = 0; column < table_->columnCount(); ++column) {
    const QTableWidgetItem* item = table_->item(row, column);
    // A missing item counts as empty.
    if (item && !item->text().isEmpty()) return false;
  }
  return true;
}

int PhoneBookWindow::EnsureEmptyRow() {
  // Returns the first empty row anywhere in the table; a new row is appended at the end only when
  // none exists.
  for (int row = 0; row < table_->rowCount(); ++row)
    if (RowEmpty(row)) return row;
  AppendRow(PhoneBookEntry{});
  return table_->rowCount() - 1;
}

void PhoneBookWindow::CellEdited(QTableWidgetItem* item) {
  if (filling_) return;
  const std::string text = item->text().toStdString();
  // Column 0 is the name; every other column is a number.
  const std::string clean = item->column() == 0 ? CleanNameCell(text) : CleanNumberCell(text);
  if (clean != text) {
    // Setting the cleaned text emits itemChanged again; filling_ stops that from re-entering this
    // method.
    filling_ = true;
    item->setText(QString::fromStdString(clean));
    filling_ = false;
  }
  SetModified(true);
  // Once the last row is filled, a new empty row is added after it, so typing can always go on.
  EnsureEmptyRow();
}

int PhoneBookWindow::SelectNewRow() {
  const int row = EnsureEmptyRow();
  table_->clearSelection();
  table_->setCurrentCell(row, 0);
  table_->selectRow(row);
  table_->scrollToItem(table_->item(row, 0));
  return row;
}

void PhoneBookWindow::DeleteSelectedRows() {
  std::set<int> rows;
  // selectedIndexes lists every selected cell; the set keeps each row once, in ascending order.
  for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) rows.insert(index.row());
  if (rows.empty()) return;
  // Rows are removed from the highest down so that the remaining row numbers stay valid.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) table_->removeRow(*it);
  SetModified(true);
  // Even deleting every row leaves one empty row.
  EnsureEmptyRow();
}


void PhoneBookWindow::SetFormatNumbers(bool on) {
  uint32_t view = GetDword("pb_view", kDefaultView);
  // Only bit 0 changes and the other bits are kept, e.g. 5 turned off becomes 4.
  view = on ? (view | kFormatNumbersBit) : (view & ~kFormatNumbersBit);
  SetDword("pb_view", view);
  format_numbers_ = on;
  // A call from outside the menu updates the action; its toggled signal then calls back with the
  // same value and stops at this check.
  if (format_action_->isChecked() != on) format_action_->setChecked(on);
  // Repaint only: the cells' text is unchanged, and the delegate formats it when painting.
  table_->viewport()->update();
}

std::vector<PhoneBookEntry> PhoneBookWindow::Rows() const {
  std::vector<PhoneBookEntry> rows;
  for (int row = 0; row < table_->rowCount(); ++row) {
    PhoneBookEntry entry;
    for (size_t column = 0; column < kPhoneBookColumns; ++column) {
      const QTableWidgetItem* item = table_->item(row, static_cast<int>(column));
      // A missing item stays an empty string.
      if (item) entry[column] = item->text().toStdString();
    }
    rows.push_back(std::move(entry));
  }
  return rows;
}

bool PhoneBookWindow::Save() {
  std::string error;
  if (!SavePhoneBook(GetDataDirectory(), Rows(), &error)) {
    Log("Phone book: %s", error.c_str());
    const QString message = tr("The phone book could not be saved:\n%1").arg(QString::fromStdString(error));
    // The test hook replaces the message box; either way the book stays modified and false is
    // returned.
    if (report_) {
      report_(message);
    } else {
      QMessageBox::warning(this, BaseTitle(), message);
    }
    return false;
  }
  SetModified(false);
  return true;
}

void PhoneBookWindow::SetModified(bool modified) {
  modified_ = modified;
  save_action_->setEnabled(modified);
}

bool PhoneBookWindow::eventFilter(QObject* watched, QEvent* event) {
  // Delete is consumed here so the table cannot handle the key first; every other event goes to
  // the base class.
  if (watched == table_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    DeleteSelectedRows();
    return true;
  }
  return ProgramWindow::eventFilter(watched, event);
}

void PhoneBookWindow::closeEvent(QCloseEvent* event) {
  if (modified_) {
    // While the program ends the window cannot stay, so there is no Cancel then.
    const bool withCancel = !Destroying();
    QMessageBox::StandardButton answer;
    if (ask_) {
      answer = ask_(withCancel);
    } else {
      QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
      if (withCancel) buttons |= QMessageBox::Cancel;
      answer = QMessageBox::question(this, tr("Confirm"), tr("Do you want to save changes?"), buttons,
                                     QMessageBox::Yes);
    }
    // Cancel stops the close only when it was offered; No closes without saving.
    if (answer == QMessageBox::Cancel && withCancel) {
      event->ignore();
      return;
    }
    // A book that could not be saved stays open, so the edits are not lost.
    if (answer == QMessageBox::Yes && !Save() && withCancel) {
      event->ignore();
      return;
    }
  }
  ProgramWindow::closeEvent(event);
}

}  // namespace tarvolin::ui
