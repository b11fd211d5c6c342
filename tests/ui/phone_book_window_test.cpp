// The Phone Book window over "pbook.csv" in the data directory: cells typed by the user are
// cleaned, saved with their escapes and the backup, and read back by a new window; New,
// Delete, Format Numbers, and the question when a modified book is closed.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/settings_store.h"
#include "records/phone_book.h"
#include "ui/phone_book_window.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// Two entries of ten fields each, matching the ten columns; the comma inside the first name is
// escaped with a backslash, and every line ends in CR LF.
const char kFixture[] =
    "Smith\\, John,5551234,,,,,,,,\r\n"
    "Alice,4441111,,,,,,,,\r\n";

std::string BookPath() { return GetDataDirectory(kPhoneBookFileName); }
std::string BackupPath() { return GetDataDirectory(kPhoneBookBackupName); }

// Binary mode keeps each CR LF as two bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates any previous content, and binary mode writes the CR LF endings unchanged.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Windows left modified by a test are closed without saving and without a dialog.
PhoneBookWindow* OpenBook() {
  auto* window = qobject_cast<PhoneBookWindow*>(OpenWindow(kTemplatePhoneBook, true, {}, true));
  // The null check lets OpenBook return null if the window made is not a PhoneBookWindow.
  if (window) window->SetSaveQuestion([](bool) { return QMessageBox::No; });
  return window;
}

// Types text into a cell the way a user does: start editing, replace the text, press Enter.
void TypeIntoCell(PhoneBookWindow* window, int row, int column, const QString& text) {
  QTableWidget* table = window->Table();
  table->setCurrentCell(row, column);
  table->editItem(table->item(row, column));
  // If more than one line editor is visible, the last one found is used; QVERIFY in a helper
  // returns only from the helper, so a failure here is recorded but the calling test continues.
  QLineEdit* editor = nullptr;
  for (QLineEdit* child : table->viewport()->findChildren<QLineEdit*>())
    if (child->isVisible()) editor = child;
  QVERIFY(editor);
  // Selecting all and pressing Backspace empties the editor first, so typing "" leaves the cell
  // empty.
  editor->selectAll();
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClicks(editor, text);
  QTest::keyClick(editor, Qt::Key_Return);
  // The view takes the text and closes the editor through queued calls.
  QPointer<QLineEdit> closing = editor;
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Through the QPointer, an editor that has already been deleted counts as closed, just as a
  // hidden one does.
  QVERIFY(!closing || !closing->isVisible());
}

QString Cell(PhoneBookWindow* window, int row, int column) {
  QTableWidgetItem* item = window->Table()->item(row, column);
  return item ? item->text() : QString();
}

}  // namespace

class PhoneBookWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Every test starts from the fixture with no backup; pb_view 1 turns on Format Numbers, which
  // FormatNumbersChangesTheViewOnly relies on.
  void init() {
    testing::StartUiServices();
    RemoveBook();
    WriteFile(BookPath(), kFixture);
    SetDword("pb_view", 1);
  }
  void cleanup() { testing::StopUiServices(); }

  void LoadsTheBookWithOneEmptyRow() {
    PhoneBookWindow* window = OpenBook();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Phone Book :: Tarvolin"));
    QCOMPARE(window->Table()->columnCount(), 10);
    QCOMPARE(window->Table()->horizontalHeaderItem(3)->text(), QStringLiteral("Home phone"));
    // Two entries plus the one empty row kept for typing.
    QCOMPARE(window->Table()->rowCount(), 3);
    // The backslash escape is removed on reading, so the name shows its comma.
    QCOMPARE(Cell(window, 0, 0), QStringLiteral("Smith, John"));
    QCOMPARE(Cell(window, 1, 1), QStringLiteral("4441111"));
    QVERIFY(window->Rows()[2] == PhoneBookEntry{});
    QVERIFY(!window->Modified());
    QVERIFY(!window->SaveAction()->isEnabled());
  }

  void MissingBookGivesOneEmptyRow() {
    RemoveBook();
    PhoneBookWindow* window = OpenBook();
    QCOMPARE(window->Table()->rowCount(), 1);
    QVERIFY(window->Rows()[0] == PhoneBookEntry{});
  }

  void TypedCellsAreCleaned_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("name trimmed, inner blanks joined") << 0 << "  Jane    Q   Doe  " << "Jane Q Doe";
    QTest::newRow("name of blanks only") << 0 << "    " << "";
    // Number cells keep only their digits, so the "+", the spaces, the parentheses and the dash
    // are dropped.
    QTest::newRow("number keeps its digits") << 1 << "+1 (555) 123-4567" << "15551234567";
    QTest::newRow("number without digits") << 5 << "ext. -" << "";
    // Column 9 is handled like columns 1 and 5.
    QTest::newRow("last column is a number too") << 9 << "0 800/12" << "080012";
  }

  void TypedCellsAreCleaned() {
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    PhoneBookWindow* window = OpenBook();
    TypeIntoCell(window, 1, column, typed);
    QCOMPARE(Cell(window, 1, column), kept);
    QVERIFY(window->Modified());
    QVERIFY(window->SaveAction()->isEnabled());
  }

  void TypingIntoTheEmptyRowAddsAnother() {
    PhoneBookWindow* window = OpenBook();
    // Filling the empty row makes it an entry, so a new empty row is appended: 3 rows become 4.
    TypeIntoCell(window, 2, 0, "Carol");
    QCOMPARE(window->Table()->rowCount(), 4);
    QVERIFY(window->Rows()[3] == PhoneBookEntry{});
  }

  void EditsAreSavedWithBackupAndReadBackByANewWindow() {
    // Separators, quotes and backslashes in a name; a leading quote would start a quoted
    // field if it were written as it is.
    const QString name = QStringLiteral("\"Quote\" O'Neil, Jr; \\ `x`");
    PhoneBookWindow* window = OpenBook();
    TypeIntoCell(window, 2, 0, name);
    TypeIntoCell(window, 2, 2, "+1 (555) 987-6543");
    TypeIntoCell(window, 1, 0, "Alice Cooper");
    window->SaveAction()->trigger();
    QVERIFY(!window->Modified());
    QVERIFY(!window->SaveAction()->isEnabled());

    // The backup holds the file exactly as it was before the save.
    QCOMPARE(ReadFile(BackupPath()), std::string(kFixture));
    const std::string saved = ReadFile(BookPath());
    // The first line comes back as it was: the comma in the name escaped.
    QVERIFY2(saved.rfind("Smith\\, John,5551234,,,,,,,,\r\nAlice Cooper,4441111,,,,,,,,\r\n", 0) == 0, saved.c_str());
    // No line for the empty row; every line ends in CR LF.
    QCOMPARE(std::count(saved.begin(), saved.end(), '\n'), 3);
    QCOMPARE(std::count(saved.begin(), saved.end(), '\r'), 3);

    window->close();
    QTRY_VERIFY(!FindWindowByTemplate(kTemplatePhoneBook));
    window = OpenBook();
    // Three entries read back, plus the empty row.
    QCOMPARE(window->Table()->rowCount(), 4);
    QCOMPARE(Cell(window, 0, 0), QStringLiteral("Smith, John"));
    QCOMPARE(Cell(window, 1, 0), QStringLiteral("Alice Cooper"));
    QCOMPARE(Cell(window, 2, 0), name);
    QCOMPARE(Cell(window, 2, 2), QStringLiteral("15559876543"));
    QCOMPARE(Cell(window, 2, 1), QString());

    // The lookup finds the new entry by its number and gives the name back whole.
    std::string found;
    // The number searched lacks the leading 1 of the stored 15559876543 and still matches.
    QVERIFY(LookupCallerName(BookPath(), "5559876543", &found));
    // The name is 25 characters, so left(31) is the whole name.
    QCOMPARE(QString::fromStdString(found), name.left(31));
  }

  void SavingTwiceKeepsTheFirstSavedVersionAsBackup() {
    PhoneBookWindow* window = OpenBook();
    TypeIntoCell(window, 0, 1, "111111");
    window->SaveAction()->trigger();
    const std::string first = ReadFile(BookPath());
    TypeIntoCell(window, 0, 1, "222222");
    window->SaveAction()->trigger();
    // The second save backs up the file that the first save wrote.
    QCOMPARE(ReadFile(BackupPath()), first);
    QVERIFY(ReadFile(BookPath()).find("222222") != std::string::npos);
    QVERIFY(first.find("111111") != std::string::npos);
  }

  void NewSelectsTheFirstEmptyRow() {
    PhoneBookWindow* window = OpenBook();
    // Emptying the first entry makes it the first empty row.
    TypeIntoCell(window, 0, 0, "");
    TypeIntoCell(window, 0, 1, "");
    // The emptied first entry makes no new row, because the empty last row is still there.
    QCOMPARE(window->Table()->rowCount(), 3);
    window->Table()->setFocus();
    window->Table()->setCurrentCell(1, 1);
    // Insert jumps from row 1 to row 0, the first empty row, and adds no row.
    QTest::keyClick(window->Table(), Qt::Key_Insert);
    QCOMPARE(window->Table()->currentRow(), 0);
    QVERIFY(window->Table()->selectionModel()->isRowSelected(0, {}));
    QCOMPARE(window->Table()->rowCount(), 3);
  }

  void NewAddsARowWhenNoneIsEmpty() {
    PhoneBookWindow* window = OpenBook();
    // Removing the empty row through the table leaves no empty row, so New must append one;
    // SelectNewRow returns its index.
    window->Table()->removeRow(2);
    QCOMPARE(window->SelectNewRow(), 2);
    QCOMPARE(window->Table()->rowCount(), 3);
    QCOMPARE(window->Table()->currentRow(), 2);
  }

  void DeleteRemovesTheSelectedRows() {
    WriteFile(BookPath(), std::string(kFixture) + "Bob,3332222,,,,,,,,\r\n");
    PhoneBookWindow* window = OpenBook();
    QTableWidget* table = window->Table();
    table->setFocus();
    // Rows 0 and 2 (Smith and Bob) are selected together; Delete removes both, leaving Alice and
    // the empty row.
    table->selectRow(0);
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(Cell(window, 0, 0), QStringLiteral("Alice"));
    QVERIFY(window->Modified());
    // Nothing is written before Save.
    QCOMPARE(ReadFile(BookPath()), std::string(kFixture) + "Bob,3332222,,,,,,,,\r\n");
    window->SaveAction()->trigger();
    // The saved file has no line for the empty row.
    QCOMPARE(ReadFile(BookPath()), std::string("Alice,4441111,,,,,,,,\r\n"));

    // Deleting the last rows leaves the empty row for typing.
    table->selectAll();
    // Deleting every row, the empty one included, still leaves one empty row.
    window->DeleteAction()->trigger();
    QCOMPARE(table->rowCount(), 1);
    QVERIFY(window->Rows()[0] == PhoneBookEntry{});
  }

  void FormatNumbersChangesTheViewOnly() {
    PhoneBookWindow* window = OpenBook();
    auto* numbers = qobject_cast<QStyledItemDelegate*>(window->Table()->itemDelegateForColumn(1));
    QVERIFY(numbers);
    QVERIFY(window->FormatAction()->isChecked());
    // The delegate shows 5551234 as "555 12 34", while the cell text stays "5551234".
    QCOMPARE(numbers->displayText(Cell(window, 0, 1), QLocale()), QStringLiteral("555 12 34"));

    // Other bits are set to check that the toggle clears only the lowest bit: 0x31 becomes 0x30,
    // and toggling again gives 0x31. The default 99 would show that the setting was missing.
    SetDword("pb_view", 0x30 | 1);
    window->FormatAction()->trigger();
    QCOMPARE(GetDword("pb_view", 99), 0x30u);
    QVERIFY(!window->FormatAction()->isChecked());
    QCOMPARE(numbers->displayText(Cell(window, 0, 1), QLocale()), QStringLiteral("5551234"));
    QCOMPARE(Cell(window, 0, 1), QStringLiteral("5551234"));
    QVERIFY(!window->Modified());

    window->FormatAction()->trigger();
    QCOMPARE(GetDword("pb_view", 99), 0x31u);
    // A new window takes the view from the setting.
    SetDword("pb_view", 0);
    window->close();
    QTRY_VERIFY(!FindWindowByTemplate(kTemplatePhoneBook));
    window = OpenBook();
    QVERIFY(!window->FormatAction()->isChecked());
  }

  void ClosingAModifiedBookAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Cancel keeps the window") << int(QMessageBox::Cancel) << true << false;
    QTest::newRow("No closes without saving") << int(QMessageBox::No) << false << false;
    QTest::newRow("Yes saves and closes") << int(QMessageBox::Yes) << false << true;
  }

  void ClosingAModifiedBookAsks() {
    QFETCH(int, answer);
    QFETCH(bool, staysOpen);
    QFETCH(bool, saved);
    PhoneBookWindow* window = OpenBook();
    int asked = 0;
    // QVERIFY returns from the function it is in, so it is wrapped in a void lambda; the question
    // itself must still return a button.
    window->SetSaveQuestion([&](bool withCancel) {
      ++asked;
      [&] { QVERIFY(withCancel); }();
      return static_cast<QMessageBox::StandardButton>(answer);
    });
    TypeIntoCell(window, 0, 0, "Changed");
    window->close();
    // Runs the deferred deletion so the closing of the window has finished before the table of
    // windows is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(asked, 1);
    QCOMPARE(FindWindowByTemplate(kTemplatePhoneBook) != nullptr, staysOpen);
    QCOMPARE(ReadFile(BookPath()).find("Changed") != std::string::npos, saved);
    if (staysOpen) {
      QVERIFY(window->isVisible());
      // A window left open gets a question that answers No, so cleanup can close it.
      window->SetSaveQuestion([](bool) { return QMessageBox::No; });
    }
  }

  void ClosingAnUnmodifiedBookDoesNotAsk() {
    PhoneBookWindow* window = OpenBook();
    int asked = 0;
    window->SetSaveQuestion([&](bool) {
      ++asked;
      // Cancel would keep the window open and make the QTRY below fail, so the window closing at
      // all shows the question was not asked.
      return QMessageBox::Cancel;
    });
    window->close();
    QTRY_VERIFY(!FindWindowByTemplate(kTemplatePhoneBook));
    QCOMPARE(asked, 0);
  }

  void ProgramEndOffersNoCancel() {
    PhoneBookWindow* window = OpenBook();
    bool offeredCancel = true;
    window->SetSaveQuestion([&](bool withCancel) {
      offeredCancel = withCancel;
      return QMessageBox::Yes;
    });
    TypeIntoCell(window, 0, 0, "At Exit");
    // Closing every window at once offers no Cancel; the answer Yes saves the book, and no window
    // is left.
    CloseAllWindows();
    QVERIFY(!offeredCancel);
    QCOMPARE(OpenWindowCount(), 0);
    QVERIFY(ReadFile(BookPath()).find("At Exit") != std::string::npos);
  }

 private:
  // Removes both the book and its backup; when a file does not exist, the failure of std::remove
  // is ignored.
  static void RemoveBook() {
    std::remove(BookPath().c_str());
    std::remove(BackupPath().c_str());
  }
};

TARVOLIN_UI_TEST(PhoneBookWindowTest)
#include "phone_book_window_test.moc"
