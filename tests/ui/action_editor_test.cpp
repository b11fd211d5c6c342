// The Action Editor window driven as a user would: files loaded into the tree and table,
// cells edited through their editors, situations added by the key menu and deleted, files
// saved, saved as and switched, with the questions answered by the test.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QValidator>
#include <functional>

#include "behaviour/behaviour_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/paths.h"
#include "ui/action_editor_window.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// The editor with its questions answered and its beeps counted.
class ScriptedEditor : public ActionEditorWindow {
 public:
  bool answer = true;  // to "Would you like to save changes?"
  // Counts AskSaveChanges calls, so tests can check whether the save question was asked.
  int questions = 0;
  int beeps = 0;
  QStringList messages;  // "title: text"
  // Returned by AskName; std::nullopt makes the name question act as cancelled.
  std::optional<QString> name_answer;
  bool shift_ctrl = false;
  std::function<int(QMenu*)> key_choice;  // unset: the menu must not be shown
  // Counts ChooseKey calls, that is, how often the key menu was actually shown.
  int menus = 0;
  QString browsed;  // the file the browse button "chooses"

  // Replaces the file dialog; the tests see the browse button put this path into the cell.
  QString BrowseForFile(const QString&, const QString&) override { return browsed; }

 protected:
  // Answers the save question from the script instead of a dialog.
  bool AskSaveChanges() override {
    ++questions;
    return answer;
  }
  // Records each message instead of showing a box, so tests can count messages and read their
  // text.
  void ShowMessage(const QString& title, const QString& text) override {
    messages << title + ": " + text;
  }
  std::optional<QString> AskName(const QString&) override { return name_answer; }
  int ChooseKey(QMenu* menu, const QPoint&) override {
    ++menus;
    // With no script set, a negative choice is returned.
    return key_choice ? key_choice(menu) : -1;
  }
  bool ShiftAndCtrlHeld() const override { return shift_ctrl; }
  void Beep() override { ++beeps; }
};

// Path of the named .bhv behaviour file, as GetDataDirectory gives it.
std::string DataFile(const std::string& name) { return GetDataDirectory((name + ".bhv").c_str()); }

std::string ReadText(const std::string& path) {
  std::string text;
  // A marker string instead of a failure, so a following QCOMPARE shows a readable mismatch.
  if (!ReadWholeFile(path, &text)) return "(unreadable)";
  return text;
}

QStringList SectionLines(const std::string& text, const std::string& section) {
  QStringList lines;
  auto found = FindBehaviourSection(text, section);
  // The marker likewise makes a missing section show up as a compare mismatch.
  if (!found) return {"(no section)"};
  for (const std::string& line : *found) lines << QString::fromStdString(line);
  return lines;
}

QStringList Column(QTableWidget* table, int column) {
  QStringList texts;
  // Every row, including the trailing empty row, must hold an item in the column.
  for (int row = 0; row < table->rowCount(); ++row) texts << table->item(row, column)->text();
  return texts;
}

QTreeWidgetItem* ChildWithText(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

bool Editable(QTableWidget* table, int row, int column) {
  return table->item(row, column)->flags() & Qt::ItemIsEditable;
}

// Opens the cell's editor as a double click would; null when the cell takes none.
QWidget* OpenCellEditor(ActionEditorWindow* editor, int row, int column) {
  QTableWidget* table = editor->Table();
  // The cell is made current even when it takes no editor, as a click would make it.
  table->setCurrentCell(row, column);
  if (!Editable(table, row, column)) return nullptr;
  table->editItem(table->item(row, column));
  // While a cell is being edited, Qt places the editor widget on its index; without one this is
  // null.
  return table->indexWidget(table->model()->index(row, column));
}

void ChooseAction(ActionEditorWindow* editor, int row, const QString& label) {
  // Action cells edit through a combo box of action labels.
  auto* combo = qobject_cast<QComboBox*>(OpenCellEditor(editor, row, kColumnAction));
  QVERIFY(combo);
  const int index = combo->findText(label);
  QVERIFY2(index >= 0, qPrintable(label));
  combo->setCurrentIndex(index);
  // Return commits the choice. The QTRY then waits until the editor widget is gone, that is, the
  // edit was committed and closed.
  QTest::keyClick(combo, Qt::Key_Return);
  QTRY_VERIFY(!editor->Table()->indexWidget(editor->Table()->model()->index(row, kColumnAction)));
}

void TypeInCell(ActionEditorWindow* editor, int row, int column, const QString& text) {
  QWidget* widget = OpenCellEditor(editor, row, column);
  QVERIFY(widget);
  auto* edit = qobject_cast<QLineEdit*>(widget);
  // Cells with a browse button wrap the line edit in a container, so it is searched for among the
  // children.
  if (!edit) edit = widget->findChild<QLineEdit*>();
  QVERIFY(edit);
  // The old text is cleared so that the typed text replaces it.
  edit->clear();
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
  QTRY_VERIFY(!editor->Table()->indexWidget(editor->Table()->model()->index(row, column)));
}

void RightClick(QTreeWidget* tree, QTreeWidgetItem* item) {
  const QPoint pos = tree->visualItemRect(item).center();
  // A context-menu event at the item's centre, sent directly to the viewport, reaches the tree's
  // menu handling without a real mouse.
  QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
  QCoreApplication::sendEvent(tree->viewport(), &event);
}

QAction* SwitchEntry(ActionEditorWindow* editor, const QString& name) {
  // The menu is filled before each search, so its entries are current.
  editor->FillSwitchMenu();
  for (QAction* action : editor->SwitchMenu()->actions())
    if (action->text() == name) return action;
  return nullptr;
}

}  // namespace

class ActionEditorTest : public QObject {
  Q_OBJECT

 private:
  ScriptedEditor* Open(const QString& name) {
    // init registered ScriptedEditor as this window kind, which makes the static cast hold.
    return static_cast<ScriptedEditor*>(OpenWindow(kTemplateActionEditor, true, name.toUtf8()));
  }
  static void Write(const std::string& name, const std::string& text) {
    // In a static helper, QVERIFY returns only from this function on failure.
    QVERIFY(WriteWholeFile(DataFile(name), text));
  }

 private slots:
  void init() {
    testing::StartUiServices();
    OpenProgramLog(false);
    // Every editor opened through the window table from here on is the scripted subclass.
    RegisterWindowKind(kTemplateActionEditor, [] { return new ScriptedEditor; });
    // Autosave on and an empty stored last file, so each test starts from the same editor
    // settings.
    SetDword(kSettingEditAutosave, 1);
    WriteValue(kSettingEditFile, nullptr, 0, 0);
  }
  void cleanup() {
    testing::StopUiServices();
    // Each test must end with every window closed once the services stop.
    QCOMPARE(OpenWindowCount(), 0);
  }

  void OpensTheKindFromTheWindowTable() {
    // The program's own registration makes the editor.
    RegisterWindowKinds();
    ProgramWindow* window = OpenWindow(kTemplateActionEditor, true);
    QVERIFY(qobject_cast<ActionEditorWindow*>(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Action Editor -- Untitled :: Tarvolin"));
    auto* editor = static_cast<ActionEditorWindow*>(window);
    QCOMPARE(editor->IncomingRoot()->text(0), QStringLiteral("Incoming calls"));
    QCOMPARE(editor->OutgoingRoot()->text(0), QStringLiteral("Outgoing calls"));
    QCOMPARE(editor->Table()->columnCount(), 3);
    QStringList captions;
    for (int c = 0; c < 3; ++c) captions << editor->Table()->horizontalHeaderItem(c)->text();
    QCOMPARE(captions, QStringList({"Action", "Variable", "Parameter of Action"}));
    QCOMPARE(editor->Table()->rowCount(), 1);  // the empty row for a new entry
  }

  void ShippedFilesSurviveLoadAndSaveAs_data() {
    QTest::addColumn<QString>("source");
    // One data row per shipped .bhv file, taken from the source tree.
    const QDir data(QStringLiteral(TARVOLIN_SOURCE_DIR "/data"));
    for (const QString& file : data.entryList({"*.bhv"}, QDir::Files, QDir::Name))
      QTest::newRow(qPrintable(file)) << data.filePath(file);
  }
  void ShippedFilesSurviveLoadAndSaveAs() {
    QFETCH(QString, source);
    std::string original;
    QVERIFY(ReadWholeFile(source.toStdString(), &original));
    // The shipped file is copied to "fixture", so only the copy is loaded and saved.
    Write("fixture", original);
    ScriptedEditor* editor = Open("fixture");
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Action Editor -- fixture :: Tarvolin"));
    QCOMPARE(editor->FilePath().toStdString(), DataFile("fixture"));
    // The entry section fills the table: one row per statement and the empty row.
    const QStringList root = SectionLines(original, "incoming_*");
    // One row per statement plus the empty row: four statement lines give five rows.
    QCOMPARE(editor->Table()->rowCount(), root.size() + 1);
    QVERIFY(!Column(editor->Table(), kColumnAction).join('|').contains("???"));

    editor->name_answer = "fixture copy";
    QVERIFY(editor->SaveAs());
    const std::string written = ReadText(DataFile("fixture copy"));
    const std::vector<std::string> names = ListBehaviourSections(original);
    QCOMPARE(ListBehaviourSections(written).size(), names.size());
    // Statements are compared section by section, so only the text between sections may differ.
    for (const std::string& name : names)
      QCOMPARE(SectionLines(written, name), SectionLines(original, name));
    // Save As loads the new file.
    QCOMPARE(editor->BehaviourName(), QStringLiteral("fixture copy"));
    std::string stored;
    QVERIFY(GetString(kSettingEditFile, &stored, 300));
    QCOMPARE(stored, std::string("fixture copy"));
    QVERIFY(!editor->IsModified());
    RemoveFile(DataFile("fixture copy"));
  }

  void SituationsComeFromSectionsWithTheirParents() {
    // Section names in mixed case; *12 has no *1 above it, and *3 has no statements.
    Write("parents",
          "[INCOMING_*]\r\npickup={}=\r\n[Incoming_*12]\r\nstop={}=\r\n[incoming_*3]\r\n"
          "[incoming_*31]\r\nhangup={}=\r\n[OUTGOING_*]\r\npause={}=2\r\n");
    ScriptedEditor* editor = Open("parents");
    QTreeWidgetItem* incoming = editor->IncomingRoot();
    QCOMPARE(incoming->childCount(), 1);  // *12 has no *1 above it
    QTreeWidgetItem* three = ChildWithText(incoming, "*3");
    QVERIFY(three);
    QVERIFY(ChildWithText(three, "*31"));
    editor->Tree()->setCurrentItem(editor->OutgoingRoot());
    // Selecting a situation fills the table with its statements.
    QCOMPARE(Column(editor->Table(), kColumnAction), QStringList({"Pause", ""}));
    QCOMPARE(Column(editor->Table(), kColumnParameter), QStringList({"2", ""}));

    editor->name_answer = "parents";
    QVERIFY(editor->SaveAs());
    // On save, names are written in lowercase, each section ends with a blank line, and *12 is
    // gone because it had no place in the tree.
    QCOMPARE(QString::fromStdString(ReadText(DataFile("parents"))),
             QString("[incoming_*]\r\npickup={}=\r\n\r\n[incoming_*3]\r\n\r\n"
                     "[incoming_*31]\r\nhangup={}=\r\n\r\n[outgoing_*]\r\npause={}=2\r\n\r\n"));
  }

  void RowsOfOnlyAParameterStayEmptyRowsGo() {
    // A line with only a parameter, a line with nothing, and a known action.
    Write("rows", "[incoming_*]\r\n={}=only a parameter\r\n={}=\r\npickup={}=\r\n");
    ScriptedEditor* editor = Open("rows");
    QTableWidget* table = editor->Table();
    QCOMPARE(Column(table, kColumnAction), QStringList({"??? ", "??? ", "Pick up the call", ""}));
    QCOMPARE(Column(table, kColumnParameter), QStringList({"only a parameter", "", "", ""}));
    editor->name_answer = "rows";
    QVERIFY(editor->SaveAs());
    // The parameter-only line survives the save; the empty one is dropped.
    QCOMPARE(SectionLines(ReadText(DataFile("rows")), "incoming_*"),
             QStringList({"={}=only a parameter", "pickup={}="}));
  }

  void UnknownActionsAreShownAndKeptUnchanged() {
    Write("unknown",
          "[incoming_*]\r\nbeep={tone}=440 Hz\r\nhello world\r\nPICKUP={}=\r\n"
          "playback={}=a.wav\r\nplayback_wav={}=b.wav\r\n");
    ScriptedEditor* editor = Open("unknown");
    QTableWidget* table = editor->Table();
    // Keywords match regardless of case, and both playback and playback_wav show the same label.
    QCOMPARE(Column(table, kColumnAction),
             QStringList({"??? beep", "??? hello world", "Pick up the call", "Playback WAVE vile",
                          "Playback WAVE vile", ""}));
    QCOMPARE(Column(table, kColumnVariable), QStringList({"tone", "", "", "", "", ""}));
    // No known action: variable and parameter take no editor.
    for (int row : {0, 1, 5}) {
      QVERIFY(!Editable(table, row, kColumnVariable));
      QVERIFY(!Editable(table, row, kColumnParameter));
      QVERIFY(!OpenCellEditor(editor, row, kColumnParameter));
    }
    // Row 3 holds a known action that takes a parameter.
    QVERIFY(Editable(table, 3, kColumnParameter));

    // Opening the action cell of an unknown or a new row and leaving it changes nothing.
    for (int row : {0, 5}) {
      auto* combo = qobject_cast<QComboBox*>(OpenCellEditor(editor, row, kColumnAction));
      QVERIFY(combo);
      // No label is selected, so Return commits nothing and the keyword and row count stay as they
      // were.
      QCOMPARE(combo->currentIndex(), -1);
      QTest::keyClick(combo, Qt::Key_Return);
      QTRY_VERIFY(!table->indexWidget(table->model()->index(row, kColumnAction)));
    }
    QCOMPARE(editor->RowKeyword(0), QStringLiteral("beep"));
    QCOMPARE(table->rowCount(), 6);
    QVERIFY(!editor->IsModified());

    // An edit elsewhere; the unknown lines and the spellings of known ones stay.
    TypeInCell(editor, 4, kColumnParameter, "c.wav");
    QVERIFY(editor->IsModified());
    editor->name_answer = "unknown";
    QVERIFY(editor->SaveAs());
    // Unknown lines and the spellings of known keywords are written back verbatim; only the edited
    // parameter differs.
    QCOMPARE(SectionLines(ReadText(DataFile("unknown")), "incoming_*"),
             QStringList({"beep={tone}=440 Hz", "hello world", "PICKUP={}=", "playback={}=a.wav",
                          "playback_wav={}=c.wav"}));
  }

  void CellEditorsFollowTheAction_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("parameter");  // the parameter takes an editor
    // digits: the parameter editor accepts digits only; browse: it carries a browse tool button.
    QTest::addColumn<bool>("digits");
    QTest::addColumn<bool>("browse");
    QTest::newRow("set_var") << "Set Variable" << "set_var" << true << false << false;
    QTest::newRow("record") << "Record WAVE file" << "record" << true << false << true;
    QTest::newRow("playback_wav") << "Playback WAVE vile" << "playback_wav" << true << false << true;
    QTest::newRow("playback_text") << "Playback Text" << "playback_text" << true << false << false;
    QTest::newRow("playback_tfile") << "Playback Text File" << "playback_tfile" << true << false << true;
    QTest::newRow("pickup") << "Pick up the call" << "pickup" << false << false << false;
    QTest::newRow("hangup") << "Hang up the call" << "hangup" << false << false << false;
    QTest::newRow("stop") << "Stop all operations and exit" << "stop" << false << false << false;
    QTest::newRow("pause") << "Pause" << "pause" << true << true << false;
  }
  void CellEditorsFollowTheAction() {
    QFETCH(QString, label);
    QFETCH(QString, keyword);
    QFETCH(bool, parameter);
    QFETCH(bool, digits);
    QFETCH(bool, browse);
    ScriptedEditor* editor = Open("");
    QTableWidget* table = editor->Table();
    QCOMPARE(table->rowCount(), 1);
    // The new row: nothing but the action can be edited.
    QVERIFY(Editable(table, 0, kColumnAction));
    QVERIFY(!Editable(table, 0, kColumnVariable));
    // Before an action is chosen, neither the variable nor the parameter opens an editor.
    QVERIFY(!OpenCellEditor(editor, 0, kColumnVariable));
    QVERIFY(!OpenCellEditor(editor, 0, kColumnParameter));

    ChooseAction(editor, 0, label);
    QCOMPARE(table->item(0, kColumnAction)->text(), label);
    QCOMPARE(editor->RowKeyword(0), keyword);
    // Choosing an action on the empty row appends a new empty row.
    QCOMPARE(table->rowCount(), 2);  // a new empty row below
    QVERIFY(editor->IsModified());
    QVERIFY(Editable(table, 0, kColumnVariable));
    QCOMPARE(Editable(table, 0, kColumnParameter), parameter);

    QWidget* cell = OpenCellEditor(editor, 0, kColumnParameter);
    QCOMPARE(cell != nullptr, parameter);
    if (!cell) return;
    auto* edit = qobject_cast<QLineEdit*>(cell);
    if (!edit) edit = cell->findChild<QLineEdit*>();
    QVERIFY(edit);
    // Every parameter editor limits its text to 254 characters.
    QCOMPARE(edit->maxLength(), 254);
    QCOMPARE(cell->findChild<QToolButton*>() != nullptr, browse);
    QTest::keyClicks(edit, "12 ab");
    // For Pause the validator refuses " ab" and keeps "12".
    QCOMPARE(edit->text(), digits ? QString("12") : QString("12 ab"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(table->item(0, kColumnParameter)->text(), digits ? QString("12") : QString("12 ab"));

    if (browse) {
      // A path with a space, to show the browse result is taken as it stands.
      editor->browsed = "/var/sounds/greeting one.wav";
      QWidget* again = OpenCellEditor(editor, 0, kColumnParameter);
      QVERIFY(again);
      // Clicking the button calls BrowseForFile, and its result becomes the cell's text.
      QTest::mouseClick(again->findChild<QToolButton*>(), Qt::LeftButton);
      QTRY_COMPARE(table->item(0, kColumnParameter)->text(), editor->browsed);
    }
  }

  void EditedTextIsNormalisedAndNoParameterActionsEmptyIt() {
    Write("normal", "[incoming_*]\r\nset_var={x}=abc\r\n");
    ScriptedEditor* editor = Open("normal");
    QTableWidget* table = editor->Table();
    TypeInCell(editor, 0, kColumnVariable, "  my   var ");
    // Leading, trailing and repeated spaces are reduced in the cell.
    QCOMPARE(table->item(0, kColumnVariable)->text(), QStringLiteral("my var"));
    TypeInCell(editor, 0, kColumnParameter, "   a    b  c ");
    QCOMPARE(table->item(0, kColumnParameter)->text(), QStringLiteral("a b c"));
    editor->name_answer = "normal";
    QVERIFY(editor->SaveAs());
    QCOMPARE(SectionLines(ReadText(DataFile("normal")), "incoming_*"),
             QStringList({"set_var={myvar}=a b c"}));

    // Switching to an action without a parameter empties the parameter and locks it, while the
    // variable stays.
    ChooseAction(editor, 0, "Hang up the call");
    QCOMPARE(table->item(0, kColumnParameter)->text(), QString());
    QVERIFY(!Editable(table, 0, kColumnParameter));
    QVERIFY(editor->Save());
    QCOMPARE(SectionLines(ReadText(DataFile("normal")), "incoming_*"),
             QStringList({"hangup={myvar}="}));
  }

  void KeyMenuAddsSituationsAndDeleteRemovesThem() {
    Write("menu", "[incoming_*]\r\npickup={}=\r\n[incoming_*1]\r\nstop={}=\r\n"
                  "[incoming_*3]\r\n[outgoing_*]\r\n");
    ScriptedEditor* editor = Open("menu");
    QTreeWidget* tree = editor->Tree();
    QTreeWidgetItem* incoming = editor->IncomingRoot();

    QList<bool> enabled;
    // Records each menu entry's enabled state, then picks key 2.
    editor->key_choice = [&enabled](QMenu* menu) {
      enabled.clear();
      for (QAction* action : menu->actions()) enabled << action->isEnabled();
      return 2;
    };
    RightClick(tree, incoming);
    QCOMPARE(editor->menus, 1);
    // The pattern shows ten entries in key order with *1 and *3 disabled, since those keys are
    // already used.
    QCOMPARE(enabled, QList<bool>({true, false, true, false, true, true, true, true, true, true}));
    QTreeWidgetItem* two = ChildWithText(incoming, "*2");
    QVERIFY(two);
    // *2 is placed between *1 and *3 rather than at the end.
    QCOMPARE(incoming->indexOfChild(two), 1);  // in key order
    QCOMPARE(tree->currentItem(), two);
    QVERIFY(editor->IsModified());
    // A new situation shows only the empty row.
    QCOMPARE(editor->Table()->rowCount(), 1);

    // A used key is refused even when asked for directly.
    QVERIFY(!editor->AddSituation(incoming, 1));
    QCOMPARE(editor->beeps, 1);

    // Below *2: *25, with an action.
    editor->key_choice = [](QMenu*) { return 5; };
    RightClick(tree, two);
    QTreeWidgetItem* twoFive = ChildWithText(two, "*25");
    QVERIFY(twoFive);
    ChooseAction(editor, 0, "Pause");
    TypeInCell(editor, 0, kColumnParameter, "7");

    // Outgoing calls take keys only with Shift and Ctrl held.
    RightClick(tree, editor->OutgoingRoot());
    // Without Shift and Ctrl the outgoing root only beeps; menus stays 2, so no menu was shown.
    QCOMPARE(editor->beeps, 2);
    QCOMPARE(editor->menus, 2);
    editor->shift_ctrl = true;
    editor->key_choice = [](QMenu*) { return 0; };
    RightClick(tree, editor->OutgoingRoot());
    QVERIFY(ChildWithText(editor->OutgoingRoot(), "*0"));

    QVERIFY(editor->Save());
    // Sections follow tree order: each root, then its situations by key, with children after their
    // parents.
    QCOMPARE(QString::fromStdString(ReadText(DataFile("menu"))),
             QString("[incoming_*]\r\npickup={}=\r\n\r\n[incoming_*1]\r\nstop={}=\r\n\r\n"
                     "[incoming_*2]\r\n\r\n[incoming_*25]\r\npause={}=7\r\n\r\n"
                     "[incoming_*3]\r\n\r\n[outgoing_*]\r\n\r\n[outgoing_*0]\r\n\r\n"));

    // Delete with the tree focused: *2 goes with *25; a root only beeps.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(two).center());
    QCOMPARE(tree->currentItem(), two);
    editor->DeleteAction()->trigger();
    QVERIFY(!ChildWithText(incoming, "*2"));
    // The selection moves to the parent, whose statements fill the table again.
    QCOMPARE(tree->currentItem(), incoming);
    QCOMPARE(Column(editor->Table(), kColumnAction), QStringList({"Pick up the call", ""}));
    // A root cannot be deleted: the second Delete beeps and both top-level items remain.
    editor->DeleteAction()->trigger();
    QCOMPARE(editor->beeps, 3);
    QCOMPARE(tree->topLevelItemCount(), 2);

    // Delete with the table focused: the row, never the empty last row.
    QTableWidget* table = editor->Table();
    // The click focuses the table and makes the pickup row current, so Delete acts on rows.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(0, kColumnAction)).center());
    editor->DeleteAction()->trigger();
    QCOMPARE(Column(table, kColumnAction), QStringList({""}));
    // Only the empty row is left, so Delete beeps and the row count stays 1.
    editor->DeleteAction()->trigger();
    QCOMPARE(editor->beeps, 4);
    QCOMPARE(table->rowCount(), 1);

    QVERIFY(editor->Save());
    QCOMPARE(QString::fromStdString(ReadText(DataFile("menu"))),
             QString("[incoming_*]\r\n\r\n[incoming_*1]\r\nstop={}=\r\n\r\n"
                     "[incoming_*3]\r\n\r\n[outgoing_*]\r\n\r\n[outgoing_*0]\r\n\r\n"));
  }

  void NewMovesToTheEmptyRow() {
    Write("insert", "[incoming_*]\r\npickup={}=\r\nhangup={}=\r\n");
    ScriptedEditor* editor = Open("insert");
    editor->Table()->setCurrentCell(0, kColumnParameter);
    editor->NewAction()->trigger();
    // New jumps to the empty last row, here row 2 after two statements, in the action column.
    QCOMPARE(editor->Table()->currentRow(), 2);
    QCOMPARE(editor->Table()->currentColumn(), static_cast<int>(kColumnAction));
    QCOMPARE(editor->NewAction()->shortcut(), QKeySequence(Qt::Key_Insert));
    QCOMPARE(editor->DeleteAction()->shortcut(), QKeySequence(Qt::Key_Delete));
  }

  void InsertAndDeleteKeys() {
    Write("keys", "[incoming_*]\r\npickup={}=\r\nhangup={}=\r\n");
    ScriptedEditor* editor = Open("keys");
    QTableWidget* table = editor->Table();
    editor->activateWindow();
    // The shortcuts fire only in the active window, so the test waits for activation.
    QVERIFY(QTest::qWaitForWindowActive(editor));
    table->setFocus();
    table->setCurrentCell(0, kColumnVariable);
    // Delete on the table removes the current row (pickup), whatever column is current.
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(Column(table, kColumnAction), QStringList({"Hang up the call", ""}));
    // Insert moves to the empty row, now row 1.
    QTest::keyClick(table, Qt::Key_Insert);
    QCOMPARE(table->currentRow(), 1);

    // Inside a cell editor the keys edit the text.
    QWidget* cell = OpenCellEditor(editor, 0, kColumnVariable);
    auto* edit = qobject_cast<QLineEdit*>(cell);
    QVERIFY(edit);
    edit->setFocus();
    QTest::keyClicks(edit, "abc");
    QTest::keyClick(edit, Qt::Key_Home);
    // Inside the line edit, Home then Delete removes the "a": the text loses a character and no
    // row goes, so the row count stays 2.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(table->item(0, kColumnVariable)->text(), QStringLiteral("bc"));
    QCOMPARE(table->rowCount(), 2);

    // The tree focused: Delete removes the situation, not a row.
    editor->key_choice = [](QMenu*) { return 9; };
    RightClick(editor->Tree(), editor->IncomingRoot());
    QVERIFY(ChildWithText(editor->IncomingRoot(), "*9"));
    editor->Tree()->setFocus();
    // With the tree focused, Delete removes *9 and leaves the table's rows as they were.
    QTest::keyClick(editor->Tree(), Qt::Key_Delete);
    QCOMPARE(editor->IncomingRoot()->childCount(), 0);
    QCOMPARE(Column(table, kColumnVariable), QStringList({"bc", ""}));
  }

  void SwitchingFilesSavesOrAsks() {
    Write("first", "[incoming_*]\r\npickup={}=\r\n");
    Write("second", "[incoming_*]\r\nhangup={}=\r\n");
    ScriptedEditor* editor = Open("first");
    // Checked because init stored 1 for the autosave setting.
    QVERIFY(editor->AutosaveAction()->isChecked());
    QVERIFY(SwitchEntry(editor, "first"));
    QAction* second = SwitchEntry(editor, "second");
    QVERIFY(second);

    // Autosave on: saved without a question.
    ChooseAction(editor, 1, "Stop all operations and exit");
    second->trigger();
    QCOMPARE(editor->questions, 0);
    QCOMPARE(SectionLines(ReadText(DataFile("first")), "incoming_*"),
             QStringList({"pickup={}=", "stop={}="}));
    QCOMPARE(editor->BehaviourName(), QStringLiteral("second"));
    QCOMPARE(editor->windowTitle(), QStringLiteral("Action Editor -- second :: Tarvolin"));
    QCOMPARE(Column(editor->Table(), kColumnAction), QStringList({"Hang up the call", ""}));

    // Autosave off: asked; Cancel discards.
    editor->AutosaveAction()->trigger();
    // With 7 as the default, this check passes only when 0 is actually stored.
    QCOMPARE(GetDword(kSettingEditAutosave, 7), 0u);
    QVERIFY(!editor->AutosaveAction()->isChecked());
    ChooseAction(editor, 1, "Pick up the call");
    editor->answer = false;
    // The answer is No: the edits to "second" are discarded and the switch still happens.
    SwitchEntry(editor, "first")->trigger();
    QCOMPARE(editor->questions, 1);
    QCOMPARE(SectionLines(ReadText(DataFile("second")), "incoming_*"), QStringList({"hangup={}="}));
    QCOMPARE(editor->BehaviourName(), QStringLiteral("first"));

    // OK saves.
    ChooseAction(editor, 2, "Pick up the call");
    editor->answer = true;
    SwitchEntry(editor, "second")->trigger();
    QCOMPARE(editor->questions, 2);
    QCOMPARE(SectionLines(ReadText(DataFile("first")), "incoming_*"),
             QStringList({"pickup={}=", "stop={}=", "pickup={}="}));

    // Nothing changed: no question.
    SwitchEntry(editor, "first")->trigger();
    QCOMPARE(editor->questions, 2);

    // Closing the window with changes asks as well.
    ChooseAction(editor, 3, "Hang up the call");
    // With autosave off, closing asks too; the answer is still Yes, so the file is saved.
    editor->close();
    QCOMPARE(editor->questions, 3);
    QCOMPARE(SectionLines(ReadText(DataFile("first")), "incoming_*"),
             QStringList({"pickup={}=", "stop={}=", "pickup={}=", "hangup={}="}));
    // Runs the deferred deletion so the closed window is gone before the next Open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The switch is remembered.
    ScriptedEditor* again = Open("first");
    // The autosave setting persists into a newly opened editor.
    QVERIFY(!again->AutosaveAction()->isChecked());
    again->AutosaveAction()->trigger();
    QCOMPARE(GetDword(kSettingEditAutosave, 7), 1u);
  }

  void OpeningWithoutANameTakesTheLastFile() {
    Write("last", "[incoming_*]\r\nstop={}=\r\n");
    ScriptedEditor* editor = Open("last");
    editor->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::string stored;
    QVERIFY(GetString(kSettingEditFile, &stored, 300));
    QCOMPARE(stored, std::string("last"));
    // Opened without a name, the editor loads the file stored as last edited.
    editor = Open("");
    QCOMPARE(editor->BehaviourName(), QStringLiteral("last"));
    QCOMPARE(Column(editor->Table(), kColumnAction),
             QStringList({"Stop all operations and exit", ""}));
    // Opened again with a name: the open window loads it.
    Write("other", "[incoming_*]\r\npickup={}=\r\n");
    // Asked for a name while an editor is open, the existing window loads the file instead of a
    // second window opening.
    QCOMPARE(OpenActionEditor("other"), editor);
    QCOMPARE(editor->BehaviourName(), QStringLiteral("other"));
  }

  void SaveAsChecksTheName() {
    ScriptedEditor* editor = Open("");
    ChooseAction(editor, 0, "Pick up the call");
    editor->name_answer = "COM1x";
    // The name is refused with one message, no file is written, and the changes stay unsaved.
    QVERIFY(!editor->SaveAs());
    QCOMPARE(editor->messages.size(), 1);
    QVERIFY(!FileExists(DataFile("COM1x")));
    QVERIFY(editor->IsModified());
    editor->name_answer = std::nullopt;  // cancelled
    // A cancelled name question fails the same way but shows no message.
    QVERIFY(!editor->SaveAs());
    QVERIFY(editor->IsModified());

    editor->name_answer = "Common";
    QVERIFY(editor->SaveAs());
    // Still one message: the accepted name added none.
    QCOMPARE(editor->messages.size(), 1);
    QCOMPARE(editor->FilePath().toStdString(), DataFile("Common"));
    QCOMPARE(editor->windowTitle(), QStringLiteral("Action Editor -- Common :: Tarvolin"));
    QCOMPARE(SectionLines(ReadText(DataFile("Common")), "incoming_*"), QStringList({"pickup={}="}));
  }

  void SaveWithoutAFileNamesOne() {
    // Untitled: Save asks for a name.
    ScriptedEditor* editor = Open("");
    ChooseAction(editor, 0, "Pick up the call");
    editor->name_answer = "named now";
    QVERIFY(editor->Save());
    QCOMPARE(editor->FilePath().toStdString(), DataFile("named now"));
    // A name without a file (a port's behaviour not written yet): saved under that name.
    RemoveFile(DataFile("fresh"));
    editor->name_answer = std::nullopt;
    editor->LoadBehaviour("fresh");
    QVERIFY(editor->FilePath().isEmpty());
    ChooseAction(editor, 0, "Hang up the call");
    // Save writes under the loaded name without asking; name_answer is nullopt, so a question
    // would have cancelled.
    QVERIFY(editor->Save());
    QCOMPARE(SectionLines(ReadText(DataFile("fresh")), "incoming_*"), QStringList({"hangup={}="}));
  }

  void AWriteFailureIsReportedAndTheChangesStay() {
    const std::string blocked = DataFile("blocked");
    // A directory stands where the file would go, so writing it fails.
    QVERIFY(MakeDirectories(blocked + "/inside"));
    ScriptedEditor* editor = Open("blocked");
    QVERIFY(editor->FilePath().isEmpty());
    ChooseAction(editor, 0, "Pick up the call");
    QVERIFY(!editor->Save());
    QCOMPARE(editor->messages.size(), 1);
    const QString message = editor->messages.front();
    // The message is the title "Error", then the text, the path and a reason after it.
    QVERIFY2(message.startsWith("Error: File write error.\n\n" + QString::fromStdString(blocked) +
                                "\n\n"),
             qPrintable(message));
    // Something nonempty follows the path, which is the reason text.
    QVERIFY(message.size() > QString("Error: File write error.\n\n\n\n").size() +
                                 static_cast<qsizetype>(blocked.size()));
    QVERIFY(editor->IsModified());
    // The failed save leaves the directory and its contents in place.
    QVERIFY(IsDirectory(blocked + "/inside"));
    const std::vector<std::string> lines = ProgramLogLines();
    // The failure is also logged, with the path at the end of the last line.
    QVERIFY(!lines.empty() &&
            QString::fromStdString(lines.back()).endsWith(QString::fromStdString(": " + blocked)));
  }

  void TheEditedFileRunsInTheInterpreter() {
    ScriptedEditor* editor = Open("runs");
    QVERIFY(editor->FilePath().isEmpty());
    ChooseAction(editor, 0, "Pick up the call");
    ChooseAction(editor, 1, "Set Variable");
    TypeInCell(editor, 1, kColumnVariable, "only_once");
    TypeInCell(editor, 1, kColumnParameter, "1");
    ChooseAction(editor, 2, "Playback WAVE vile");
    // The double space is reduced in the cell, which is why the parsed parameter has a single
    // space.
    TypeInCell(editor, 2, kColumnParameter, "{Dir}/greeting  one.wav");
    ChooseAction(editor, 3, "Record WAVE file");
    TypeInCell(editor, 3, kColumnVariable, "msg");
    TypeInCell(editor, 3, kColumnParameter, "{Dir}/records/{Phone_Number}.wav");
    ChooseAction(editor, 4, "Pause");
    TypeInCell(editor, 4, kColumnParameter, "5");
    ChooseAction(editor, 5, "Hang up the call");
    // Key 4 adds *4 and selects it, so the next action fills its table.
    editor->key_choice = [](QMenu*) { return 4; };
    RightClick(editor->Tree(), editor->IncomingRoot());
    ChooseAction(editor, 0, "Playback Text");
    TypeInCell(editor, 0, kColumnParameter, "Goodbye");
    QVERIFY(editor->Save());

    const std::string path = DataFile("runs");
    auto run = [&path](const std::string& section) {
      QStringList statements;
      auto lines = ReadBehaviourSection(path, section);
      if (!lines) return QStringList{"(no section)"};
      for (const std::string& line : *lines) {
        BehaviourStatement s;
        // Each saved line goes through the statement parser, giving action, variable and
        // parameter, or "(malformed)".
        statements << (ParseBehaviourLine(nullptr, nullptr, line, &s)
                           ? QString::fromStdString(s.action + "|" + s.variable + "|" + s.parameter)
                           : QString("(malformed)"));
      }
      return statements;
    };
    // The lookups use "Incoming_*" while the file holds "incoming_*", so section lookup ignores
    // case.
    QCOMPARE(run("Incoming_*"),
             QStringList({"pickup||", "set_var|only_once|1", "playback_wav||{Dir}/greeting one.wav",
                          "record|msg|{Dir}/records/{Phone_Number}.wav", "pause||5", "hangup||"}));
    QCOMPARE(run("Incoming_*4"), QStringList({"playback_text||Goodbye"}));
    // The outgoing root is written as an empty section and yields no statements.
    QCOMPARE(run("Outgoing_*"), QStringList());
  }
};

TARVOLIN_UI_TEST(ActionEditorTest)

#include "action_editor_test.moc"
