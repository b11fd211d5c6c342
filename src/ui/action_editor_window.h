// The Action Editor window: a behaviour file as a tree of call situations (upper half) and
// the actions of the selected situation as a table with in-place editing (lower half). The
// questions and messages it shows go through virtual hooks, so that a test can answer them.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <optional>

#include "ui/behaviour_tree.h"
#include "ui/program_window.h"

class QAction;
class QMenu;
class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvolin::ui {

// The longest text a variable or parameter cell takes.
inline constexpr int kEditorFieldMax = 254;

// The settings the editor keeps: the last edited behaviour name and the autosave switch.
inline constexpr const char* kSettingEditFile = "edit_fn";
inline constexpr const char* kSettingEditAutosave = "edit_autosave";

// Columns of the action table.
enum ActionColumn : int { kColumnAction = 0, kColumnVariable = 1, kColumnParameter = 2 };

class ActionEditorWindow;

// Opens the editor (or brings the open one forward) on the behaviour of that name; an empty
// name opens the file edited last. The settings pages' "Edit" buttons use it.
ActionEditorWindow* OpenActionEditor(const QString& name);

class ActionEditorWindow : public ProgramWindow {
  Q_OBJECT

 public:
  ActionEditorWindow();
  ~ActionEditorWindow() override;

  // The data is a behaviour name (a trailing zero byte is allowed); empty means the last
  // edited file.
  void DataReady(const QByteArray& data) override;

  // Offers to save unsaved changes, then loads the behaviour of that name (empty: the one
  // stored in edit_fn), looked up beside the program first, then in the data directory.
  void LoadBehaviour(const QString& name);

  // File > Save: writes the file when it was changed. A file that was not found is written
  // into the data directory under its name, or named through Save As when it has none.
  bool Save();
  // File > Save As: asks for a name, writes "<data directory>/<name>.bhv" and loads it.
  bool SaveAs();
  // Before another file is loaded and when the window closes: saves (autosave on) or asks.
  void OfferToSave();

  bool Autosave() const;
  void SetAutosave(bool on);
  bool IsModified() const { return modified_; }
  QString BehaviourName() const { return name_; }
  // The file the editor saves to; empty when none was found.
  QString FilePath() const { return path_; }

  // The tree as it would be written now (the table stored into its situation first).
  BehaviourTree CurrentTree();

  // Adds the situation "<parent's key><digit>"; false (and a beep) when it exists.
  bool AddSituation(QTreeWidgetItem* parent, int digit);
  // The right click on a tree item: the menu of keys 0 to 9, the used ones disabled. Items
  // of outgoing calls take it only while Shift and Ctrl are held; otherwise it beeps.
  void ShowKeyMenu(QTreeWidgetItem* item, const QPoint& globalPos);
  // Item > New: to the empty last row of the table.
  void NewEntry();
  // Item > Delete: the selected row when the table was last focused, else the selected tree
  // item with its children. Roots and the empty last row cannot be deleted (beep).
  void DeleteSelected();

  QTreeWidget* Tree() const { return tree_; }
  QTableWidget* Table() const { return table_; }
  QTreeWidgetItem* IncomingRoot() const;
  QTreeWidgetItem* OutgoingRoot() const;
  QAction* SaveAction() const { return save_; }
  QAction* SaveAsAction() const { return save_as_; }
  QAction* AutosaveAction() const { return autosave_; }
  QAction* NewAction() const { return new_entry_; }
  QAction* DeleteAction() const { return delete_; }
  QMenu* SwitchMenu() const { return switch_menu_; }
  // Rebuilds the Switch to menu: the behaviour files beside the program, then those of the
  // data directory.
  void FillSwitchMenu();

  // Called by the cell editors when an edit ends: the keyword chosen for the action cell,
  // or the text of the variable or parameter cell.
  void CommitCell(int row, int column, const QString& value);
  // The action keyword of a row ("" for a new row).
  QString RowKeyword(int row) const;
  // The parameter flags of a row's action, 0 when the action is unknown.
  unsigned RowFlags(int row) const;
  // A file chosen for a parameter cell; empty when none was chosen.
  // keyword is the row's action ("record" chooses a file to create).
  virtual QString BrowseForFile(const QString& current, const QString& keyword);

 protected:
  // "Would you like to save changes?..." (OK: true).
  virtual bool AskSaveChanges();
  // A message box with the title and text.
  virtual void ShowMessage(const QString& title, const QString& text);
  // The Save As input; nothing when cancelled.
  virtual std::optional<QString> AskName(const QString& current);
  // Shows the key menu and returns the digit chosen, -1 for none.
  virtual int ChooseKey(QMenu* menu, const QPoint& globalPos);
  virtual bool ShiftAndCtrlHeld() const;
  virtual void Beep();

  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void ShowTree(const BehaviourTree& tree);
  void ShowSection(QTreeWidgetItem* item);
  void StoreTable(QTreeWidgetItem* item);
  void AddRow(const QByteArray& raw);
  void SetRow(int row, const QString& keyword, const QString& variable, const QString& parameter);
  void RefreshRow(int row);
  void EnsureEmptyLastRow();
  bool RowIsEmpty(int row) const;
  bool WriteTo(const QString& path);

  QTreeWidget* tree_ = nullptr;
  QTableWidget* table_ = nullptr;
  QAction* save_ = nullptr;
  QAction* save_as_ = nullptr;
  QAction* autosave_ = nullptr;
  QAction* new_entry_ = nullptr;
  QAction* delete_ = nullptr;
  QMenu* switch_menu_ = nullptr;
  QTreeWidgetItem* shown_ = nullptr;  // the situation the table shows
  QWidget* last_pane_ = nullptr;      // the tree or the table, whichever had the focus last
  QString name_;
  QString path_;
  bool modified_ = false;
};

}  // namespace tarvolin::ui
