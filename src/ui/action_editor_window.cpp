/*
 * Implements the behaviour editor window. A tree of call situations (an incoming and an outgoing
 * root, with child situations keyed by digits) sits above a table showing the statements of the
 * chosen situation. Each tree item keeps its direction, key and raw entry lines in item data. The
 * table shows one item's entries as rows, and StoreTable writes the rows back into that item
 * before another item is shown or the tree is taken for saving. Every cell edit passes through
 * ActionCellDelegate to CommitCell. LoadBehaviour, Save, SaveAs and OfferToSave move whole trees
 * between files and the editor, with modified_ recording unsaved changes.
 */
#include "ui/action_editor_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "behaviour/behaviour_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "ui/app_icons.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

// Data of the action cell of a table row.
constexpr int kKeywordRole = Qt::UserRole;         // QString: the action as written
// A row that still holds its raw line is written back byte for byte; CommitCell clears it on the
// first real change, after which StoreTable rebuilds the line with MakeEntry.
constexpr int kRawRole = Qt::UserRole + 1;         // QByteArray: the line as read, until edited
constexpr int kMalformedRole = Qt::UserRole + 2;   // bool: the line is no statement at all
// Data of a tree item.
constexpr int kDirectionRole = Qt::UserRole;       // QString
constexpr int kKeyRole = Qt::UserRole + 1;         // QString
// These entry lines are what saving uses; edits in the table reach them only through StoreTable.
constexpr int kEntriesRole = Qt::UserRole + 2;     // QByteArrayList

// The capacity given to GetString when the last edited behaviour name is read back in
// LoadBehaviour.
constexpr uint32_t kNameCapacity = 262;

// Behaviour files are 8-bit text: shown as UTF-8 when they are, else byte for byte.
QString FromFileText(const std::string& bytes) {
  // The round trip decides: bytes that decode as UTF-8 and encode back to the same bytes are taken
  // as UTF-8, and any other byte string is read as Latin-1, one character per byte.
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (text.toUtf8() != QByteArray::fromStdString(bytes))
    text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

// Always encodes as UTF-8, whichever way FromFileText read the text.
std::string ToFileText(const QString& text) { return text.toUtf8().toStdString(); }

// The marking for actions the editor does not know and for lines that are no statement.
QString Unknown(const QString& text) { return QStringLiteral("??? ") + text; }

// The action table: the columns keep their 20/10/70 proportion, but the action column is
// never narrower than the longest action's name and the variable column than its heading
// and the variables shown.
class ActionTable : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;

  // The floors come from the viewport width: at 500 pixels the action column gets at least 100 and
  // the variable column at least 50, widened to the widest action label or variable text plus
  // padding. The parameter column takes the rest through stretchLastSection.
  void FitColumns() {
    const int width = viewport()->width();
    const QFontMetrics metrics(font());
    // The padding is the focus frame margin on both sides plus 12 pixels.
    const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12;
    int action = horizontalHeader()->sectionSizeHint(kColumnAction);
    for (const EditorAction& entry : EditorActions())
      action = std::max(action, metrics.horizontalAdvance(QString::fromUtf8(entry.label)) + padding);
    int variable = horizontalHeader()->sectionSizeHint(kColumnVariable);
    for (int row = 0; row < rowCount(); ++row)
      if (const QTableWidgetItem* cell = item(row, kColumnVariable))
        variable = std::max(variable, metrics.horizontalAdvance(cell->text()) + padding);
    setColumnWidth(kColumnAction, std::max(width * 20 / 100, action));
    setColumnWidth(kColumnVariable, std::max(width * 10 / 100, variable));
  }

 protected:
  // The proportional floors depend on the width, so the columns are fitted again on every resize.
  void resizeEvent(QResizeEvent* event) override {
    QTableWidget::resizeEvent(event);
    FitColumns();
  }
};

// The parameter editor of file actions: the text stays editable, the button chooses a file
// and stores it at once.
class FileCellEditor : public QWidget {
 public:
  // A line edit with a "..." button beside it. The focus proxy sends focus to the text, and the
  // filled background keeps the cell's own text from showing through.
  FileCellEditor(QWidget* parent, ActionEditorWindow* window, const QModelIndex& index)
      : QWidget(parent), edit_(new QLineEdit(this)), window_(window), index_(index) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_->setMaxLength(kEditorFieldMax);
    layout->addWidget(edit_, 1);
    auto* browse = new QToolButton(this);
    browse->setText(QStringLiteral("..."));
    browse->setToolTip(QObject::tr("Choose a file"));
    layout->addWidget(browse);
    setFocusProxy(edit_);
    setAutoFillBackground(true);
    QObject::connect(browse, &QToolButton::clicked, this, [this] { Browse(); });
  }

  QLineEdit* Edit() const { return edit_; }

 private:
  void Browse() {
    // The file dialog runs its own event loop, in which the view may destroy this editor. Only
    // these guarded copies are used after it returns, never the members. The choice goes straight
    // to CommitCell, so it is stored even when the editor is gone, as long as the window and the
    // row still exist.
    QPointer<ActionEditorWindow> window = window_;
    QPointer<QLineEdit> edit = edit_;
    const QPersistentModelIndex index = index_;
    const QString file = window->BrowseForFile(edit_->text(), window->RowKeyword(index.row()));
    // The dialog may have ended the editing (and this editor) meanwhile.
    if (file.isEmpty() || !window || !index.isValid()) return;
    if (edit) edit->setText(file);
    window->CommitCell(index.row(), kColumnParameter, file);
  }

  QLineEdit* edit_;
  QPointer<ActionEditorWindow> window_;
  QPersistentModelIndex index_;
};

// Which editor a cell takes, and where the edited value goes: every edit ends in
// ActionEditorWindow::CommitCell.
class ActionCellDelegate : public QStyledItemDelegate {
 public:
  ActionCellDelegate(ActionEditorWindow* window) : QStyledItemDelegate(window), window_(window) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    (void)option;
    const int row = index.row();
    // The action column always gets a combo box listing every editor action label, with its
    // keyword as item data. Choosing an entry commits and closes at once.
    if (index.column() == kColumnAction) {
      auto* combo = new QComboBox(parent);
      for (const EditorAction& action : EditorActions())
        combo->addItem(QString::fromUtf8(action.label), QString::fromUtf8(action.keyword));
      auto* self = const_cast<ActionCellDelegate*>(this);
      connect(combo, &QComboBox::activated, self, [self, combo] {
        emit self->commitData(combo);
        emit self->closeEditor(combo);
      });
      return combo;
    }
    // Flags 0 means an empty, unknown or malformed row, which gets no editor in the variable or
    // parameter column.
    const unsigned flags = window_->RowFlags(row);
    if (flags == 0) return nullptr;
    if (index.column() == kColumnParameter) {
      // Actions without a parameter get no parameter editor, and file actions get the browse
      // editor, in which Return commits.
      if (flags & kParameterNone) return nullptr;
      if (flags & kParameterBrowse) {
        auto* editor = new FileCellEditor(parent, window_, index);
        ConnectReturn(editor->Edit(), editor);
        return editor;
      }
    }
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(kEditorFieldMax);
    // Digit parameters accept only 0-9, and empty text as well, because the pattern is "[0-9]*".
    if (index.column() == kColumnParameter && (flags & kParameterDigits)) {
      edit->setValidator(
          new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    return edit;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // A new or unknown action shows no choice, so that leaving the cell changes nothing.
      combo->setCurrentIndex(FindEditorAction(ToFileText(window_->RowKeyword(index.row()))));
    } else if (auto* edit = LineEditOf(editor)) {
      edit->setText(index.data(Qt::DisplayRole).toString());
    }
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    (void)model;
    // Only a current choice is committed, so a combo left with no choice keeps the action as it
    // was.
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      if (combo->currentIndex() >= 0)
        window_->CommitCell(index.row(), kColumnAction, combo->currentData().toString());
    } else if (auto* edit = LineEditOf(editor)) {
      // The text goes to CommitCell, which normalises it and ignores cells that are not editable;
      // the model is never written directly.
      window_->CommitCell(index.row(), index.column(), edit->text());
    }
  }

  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override {
    (void)index;
    editor->setGeometry(option.rect);
  }

 private:
  // The inner line edit of a file editor, so that setEditorData and setModelData treat both kinds
  // of editor alike.
  static QLineEdit* LineEditOf(QWidget* editor) {
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) return edit;
    if (auto* file = dynamic_cast<FileCellEditor*>(editor)) return file->Edit();
    return nullptr;
  }

  void ConnectReturn(QLineEdit* edit, QWidget* editor) const {
    auto* self = const_cast<ActionCellDelegate*>(this);
    // Return in the inner line edit commits and closes the whole file editor, the widget that the
    // view holds as the editor.
    connect(edit, &QLineEdit::returnPressed, self, [self, editor] {
      emit self->commitData(editor);
      emit self->closeEditor(editor);
    });
  }

  ActionEditorWindow* window_;
};

// Roots are named by their direction and children by their whole key. Direction, key and the entry
// lines are copied into item data, and child items are built recursively.
QTreeWidgetItem* MakeTreeItem(const Situation& situation, bool root) {
  auto* item = new QTreeWidgetItem;
  if (root) {
    item->setText(0, situation.direction == kDirectionIncoming ? QObject::tr("Incoming calls")
                                                               : QObject::tr("Outgoing calls"));
  } else {
    item->setText(0, FromFileText(situation.key));
  }
  item->setData(0, kDirectionRole, QString::fromStdString(situation.direction));
  item->setData(0, kKeyRole, FromFileText(situation.key));
  QByteArrayList entries;
  for (const std::string& entry : situation.entries) entries << QByteArray::fromStdString(entry);
  item->setData(0, kEntriesRole, QVariant::fromValue(entries));
  for (const Situation& child : situation.children) item->addChild(MakeTreeItem(child, false));
  return item;
}

Situation SituationOf(const QTreeWidgetItem* item) {
  Situation s;
  s.direction = item->data(0, kDirectionRole).toString().toStdString();
  s.key = ToFileText(item->data(0, kKeyRole).toString());
  // The key character is the last character of the key: "12" gives '2', and the empty key of a
  // root gives '*'.
  s.key_char = s.key.empty() ? '*' : s.key.back();
  for (const QByteArray& entry : item->data(0, kEntriesRole).value<QByteArrayList>())
    s.entries.push_back(entry.toStdString());
  for (int i = 0; i < item->childCount(); ++i) s.children.push_back(SituationOf(item->child(i)));
  return s;
}

QChar KeyCharOf(const QTreeWidgetItem* item) {
  const QString key = item->data(0, kKeyRole).toString();
  // Applies the same rule as SituationOf without building a Situation; AddSituation and
  // ShowKeyMenu use it to sort children and find used digits.
  return key.isEmpty() ? QChar('*') : key.back();
}

}  // namespace

ActionEditorWindow* OpenActionEditor(const QString& name) {
  return qobject_cast<ActionEditorWindow*>(
      OpenWindow(kTemplateActionEditor, true, QByteArray::fromStdString(ToFileText(name))));
}

ActionEditorWindow::ActionEditorWindow()
    : ProgramWindow(kTemplateActionEditor, QString::fromUtf8(TemplateTitle(kTemplateActionEditor))) {
  setWindowIcon(MakeIcon(Picture::kProgram));

  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);

  table_ = new ActionTable(0, 3);
  table_->setWordWrap(false);  // an action name keeps to one line
  table_->setHorizontalHeaderLabels({tr("Action"), tr("Variable"), tr("Parameter of Action")});
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Any key press on a cell starts editing, besides double clicks and F2.
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  table_->setItemDelegate(new ActionCellDelegate(this));
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // The variable column is as wide as its widest text, so a changed variable fits the columns
    // again.
    if (item->column() == kColumnVariable) static_cast<ActionTable*>(table_)->FitColumns();
  });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(tree_);
  splitter->addWidget(table_);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(3, 0, 0, 0);
  layout->addWidget(splitter);
  setCentralWidget(central);

  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
            // DeleteSelected sets shown_ to null when the shown item or one of its ancestors is
            // deleted, so a deleted item is never stored into.
            if (previous && previous == shown_) StoreTable(previous);
            ShowSection(current);
          });
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (QTreeWidgetItem* item = tree_->itemAt(pos))
      ShowKeyMenu(item, tree_->viewport()->mapToGlobal(pos));
  });
  // last_pane_ decides which pane Delete acts on. A press or focus in the tree or the table, or in
  // an editor inside the table, selects that pane.
  connect(tree_, &QTreeWidget::itemPressed, this, [this] { last_pane_ = tree_; });
  connect(table_, &QTableWidget::cellPressed, this, [this] { last_pane_ = table_; });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now) return;
    if (now == tree_) last_pane_ = tree_;
    if (now == table_ || table_->isAncestorOf(now)) last_pane_ = table_;
  });
  last_pane_ = tree_;

  BuildMenus();
  FinishMenus();
  resize(600, 480);
  // The window starts with an empty tree, so both roots exist before any file is loaded.
  ShowTree(EmptyBehaviourTree());
}

ActionEditorWindow::~ActionEditorWindow() = default;

void ActionEditorWindow::BuildMenus() {
  QMenu* file = FileMenu();
  save_ = file->addAction(tr("&Save"));
  save_->setShortcut(QKeySequence::Save);
  connect(save_, &QAction::triggered, this, [this] { Save(); });
  save_as_ = file->addAction(tr("Save &As..."));
  connect(save_as_, &QAction::triggered, this, [this] { SaveAs(); });
  file->addSeparator();
  autosave_ = file->addAction(tr("Save a&utomatically"));
  autosave_->setCheckable(true);
  autosave_->setChecked(Autosave());
  connect(autosave_, &QAction::toggled, this, [this](bool on) { SetAutosave(on); });
  switch_menu_ = file->addMenu(tr("S&witch to"));
  // The menu is filled again each time it opens, so behaviour files added since then appear.
  connect(switch_menu_, &QMenu::aboutToShow, this, &ActionEditorWindow::FillSwitchMenu);
  FillSwitchMenu();

  QMenu* item = menuBar()->addMenu(tr("&Item"));
  new_entry_ = item->addAction(tr("&New"));
  new_entry_->setShortcut(QKeySequence(Qt::Key_Insert));
  connect(new_entry_, &QAction::triggered, this, &ActionEditorWindow::NewEntry);
  delete_ = item->addAction(tr("&Delete"));
  delete_->setShortcut(QKeySequence(Qt::Key_Delete));
  connect(delete_, &QAction::triggered, this, &ActionEditorWindow::DeleteSelected);
}

void ActionEditorWindow::FillSwitchMenu() {
  switch_menu_->clear();
  auto add = [this](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const QString text = FromFileText(name);
      QAction* action = switch_menu_->addAction(text);
      connect(action, &QAction::triggered, this, [this, text] { LoadBehaviour(text); });
    }
  };
  const std::vector<std::string> program = BehaviourNamesIn(GetProgramDirectory());
  const std::vector<std::string> data = BehaviourNamesIn(GetDataDirectory());
  add(program);
  // Program directory names come first and data directory names after them, with a separator only
  // when both lists have names.
  if (!program.empty() && !data.empty()) switch_menu_->addSeparator();
  add(data);
}

// Automatic saving is on (1) while the setting is absent.
bool ActionEditorWindow::Autosave() const { return GetDword(kSettingEditAutosave, 1) != 0; }

void ActionEditorWindow::SetAutosave(bool on) {
  SetDword(kSettingEditAutosave, on ? 1 : 0);
  // The blocker keeps setChecked from emitting toggled, which would call SetAutosave again.
  QSignalBlocker block(autosave_);
  autosave_->setChecked(on);
}

void ActionEditorWindow::DataReady(const QByteArray& data) {
  QByteArray name = data;
  const qsizetype zero = name.indexOf('\0');
  // The name ends at the first zero byte, so zero padding after it is dropped.
  if (zero >= 0) name.truncate(zero);
  LoadBehaviour(FromFileText(name.toStdString()));
}

void ActionEditorWindow::LoadBehaviour(const QString& name) {
  // Pending changes are stored and offered first, before the shown tree is replaced.
  OfferToSave();
  std::string text = ToFileText(name);
  // A given name is remembered in the settings; an empty name falls back to the name remembered
  // last, and to none if the setting cannot be read.
  if (!text.empty()) {
    SetString(kSettingEditFile, text);
  } else if (!GetString(kSettingEditFile, &text, kNameCapacity)) {
    text.clear();
  }
  name_ = FromFileText(text);
  SetBaseTitle(QString::fromUtf8(TemplateTitle(kTemplateActionEditor)) + QStringLiteral(" -- ") +
               (name_.isEmpty() ? tr("Untitled") : name_));

  path_.clear();
  BehaviourTree tree = EmptyBehaviourTree();
  std::string found;
  // path_ is set only when a file is found and loads. Otherwise an empty tree is shown, and Save
  // later puts the file in the data directory under the name.
  if (!text.empty() && FindSupportFile(text, "bhv", &found)) {
    std::string error;
    if (LoadBehaviourTree(found, &tree, &error)) {
      path_ = FromFileText(found);
    } else {
      // Not remembered, so that saving cannot replace a file that was never shown.
      Log("%s: %s", error.c_str(), found.c_str());
    }
  }
  ShowTree(tree);
  modified_ = false;
}

void ActionEditorWindow::ShowTree(const BehaviourTree& tree) {
  // shown_ is cleared first, so the change of current item below does not store the table into
  // items that were just cleared.
  shown_ = nullptr;
  {
    QSignalBlocker block(tree_);
    tree_->clear();
    tree_->addTopLevelItem(MakeTreeItem(tree.incoming, true));
    tree_->addTopLevelItem(MakeTreeItem(tree.outgoing, true));
    tree_->expandAll();
  }
  // The incoming root is always shown first, and the tree always holds exactly these two roots in
  // this order, which IncomingRoot and OutgoingRoot depend on.
  tree_->setCurrentItem(tree_->topLevelItem(0));
  ShowSection(tree_->topLevelItem(0));
}

QTreeWidgetItem* ActionEditorWindow::IncomingRoot() const { return tree_->topLevelItem(0); }
QTreeWidgetItem* ActionEditorWindow::OutgoingRoot() const { return tree_->topLevelItem(1); }

// The table is rebuilt from the item's stored entries only, so callers must have stored the
// previous table already. A null item gives just the blank row.
void ActionEditorWindow::ShowSection(QTreeWidgetItem* item) {
  shown_ = item;
  table_->setRowCount(0);
  if (item) {
    for (const QByteArray& entry : item->data(0, kEntriesRole).value<QByteArrayList>())
      AddRow(entry);
  }
  EnsureEmptyLastRow();
  static_cast<ActionTable*>(table_)->FitColumns();
}

void ActionEditorWindow::AddRow(const QByteArray& raw) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  for (int column = 0; column < 3; ++column) table_->setItem(row, column, new QTableWidgetItem);
  QTableWidgetItem* action = table_->item(row, kColumnAction);
  // A null raw line makes a blank new row that keeps no raw line.
  if (raw.isNull()) {
    SetRow(row, QString(), QString(), QString());
    return;
  }
  action->setData(kRawRole, raw);
  BehaviourStatement statement;
  // A line that parses keeps its raw bytes and shows its fields. A line that does not parse is
  // marked malformed with empty fields.
  if (ParseBehaviourLine(nullptr, nullptr, raw.toStdString(), &statement)) {
    SetRow(row, FromFileText(statement.action), FromFileText(statement.variable),
           FromFileText(statement.parameter));
  } else {
    action->setData(kMalformedRole, true);
    SetRow(row, QString(), QString(), QString());
  }
}

void ActionEditorWindow::SetRow(int row, const QString& keyword, const QString& variable,
                                const QString& parameter) {
  table_->item(row, kColumnAction)->setData(kKeywordRole, keyword);
  table_->item(row, kColumnVariable)->setText(variable);
  table_->item(row, kColumnParameter)->setText(parameter);
  RefreshRow(row);
}

void ActionEditorWindow::RefreshRow(int row) {
  QTableWidgetItem* action = table_->item(row, kColumnAction);
  const QString keyword = action->data(kKeywordRole).toString();
  const int known = FindEditorAction(ToFileText(keyword));
  QString shown;
  if (action->data(kMalformedRole).toBool()) {
    shown = Unknown(FromFileText(action->data(kRawRole).toByteArray().toStdString()));
  } else if (known >= 0) {
    shown = QString::fromUtf8(EditorActions()[static_cast<size_t>(known)].label);
  } else if (!keyword.isEmpty() || !action->data(kRawRole).isNull()) {
    shown = Unknown(keyword);
  }
  action->setText(shown);

  const unsigned flags = RowFlags(row);
  const Qt::ItemFlags editable = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  const Qt::ItemFlags fixed = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  action->setFlags(editable);
  table_->item(row, kColumnVariable)->setFlags(flags ? editable : fixed);
  table_->item(row, kColumnParameter)
      ->setFlags(flags && !(flags & kParameterNone) ? editable : fixed);
}

QString ActionEditorWindow::RowKeyword(int row) const {
  // Out-of-range and malformed rows give an empty keyword.
  QTableWidgetItem* action = row >= 0 && row < table_->rowCount() ? table_->item(row, 0) : nullptr;
  if (!action || action->data(kMalformedRole).toBool()) return {};
  return action->data(kKeywordRole).toString();
}

// Callers read 0 as "no known action": out-of-range rows, malformed rows and unknown keywords all
// give it.
unsigned ActionEditorWindow::RowFlags(int row) const {
  QTableWidgetItem* action = row >= 0 && row < table_->rowCount() ? table_->item(row, 0) : nullptr;
  if (!action || action->data(kMalformedRole).toBool()) return 0;
  const int known = FindEditorAction(ToFileText(action->data(kKeywordRole).toString()));
  return known < 0 ? 0 : EditorActions()[static_cast<size_t>(known)].flags;
}

bool ActionEditorWindow::RowIsEmpty(int row) const {
  QTableWidgetItem* action = table_->item(row, kColumnAction);
  // A malformed row is never empty, even though all its fields are blank.
  return !action->data(kMalformedRole).toBool() && action->data(kKeywordRole).toString().isEmpty() &&
         table_->item(row, kColumnVariable)->text().isEmpty() &&
         table_->item(row, kColumnParameter)->text().isEmpty();
}

void ActionEditorWindow::EnsureEmptyLastRow() {
  const int rows = table_->rowCount();
  // Keeps one blank row at the bottom. A row is added when the table has no rows, when the last
  // row has content, or when the last row came from the file, even if its fields are empty.
  if (rows == 0 || !RowIsEmpty(rows - 1) || !table_->item(rows - 1, 0)->data(kRawRole).isNull())
    AddRow(QByteArray());
}

void ActionEditorWindow::CommitCell(int row, int column, const QString& value) {
  // Column indexes 0 to 2 are the action, variable and parameter columns; anything out of range is
  // ignored.
  if (row < 0 || row >= table_->rowCount() || column < 0 || column > 2) return;
  QTableWidgetItem* action = table_->item(row, kColumnAction);
  QTableWidgetItem* cell = table_->item(row, column);
  const QString before = action->data(kKeywordRole).toString();
  const bool malformed = action->data(kMalformedRole).toBool();
  bool changed = false;
  if (column == kColumnAction) {
    const int chosen = FindEditorAction(ToFileText(value));
    // Choosing the action a row already has keeps its spelling ("playback" stays).
    if (malformed || chosen < 0 || chosen != FindEditorAction(ToFileText(before))) {
      action->setData(kKeywordRole, value);
      action->setData(kMalformedRole, false);
      changed = true;
    }
    const unsigned flags = chosen < 0 ? 0 : EditorActions()[static_cast<size_t>(chosen)].flags;
    // Choosing an action that takes no parameter clears any parameter text, and that counts as a
    // change.
    if ((flags & kParameterNone) && !table_->item(row, kColumnParameter)->text().isEmpty()) {
      table_->item(row, kColumnParameter)->setText(QString());
      changed = true;
    }
  } else {
    // Browse commits through here directly, so editability is checked here and not left to the
    // delegate.
    if (!(cell->flags() & Qt::ItemIsEditable)) return;
    // The text is cut to kEditorFieldMax characters and normalised before it is compared, so
    // typing the same normalised text is no change.
    const QString text =
        FromFileText(NormaliseEntryField(ToFileText(value.left(kEditorFieldMax))));
    if (text != cell->text()) {
      cell->setText(text);
      changed = true;
    }
  }
  if (!changed) return;
  // Any change drops the raw line so that the row is rebuilt on storing. Editing the blank last
  // row adds a new blank row below it.
  action->setData(kRawRole, QVariant());
  RefreshRow(row);
  modified_ = true;
  EnsureEmptyLastRow();
}

// Rows are stored in table order. Malformed and unedited rows keep their raw bytes, blank rows are
// left out, and edited rows are rebuilt by MakeEntry; a row that MakeEntry refuses is left out.
void ActionEditorWindow::StoreTable(QTreeWidgetItem* item) {
  if (!item) return;
  QByteArrayList entries;
  for (int row = 0; row < table_->rowCount(); ++row) {
    QTableWidgetItem* action = table_->item(row, kColumnAction);
    const QByteArray raw = action->data(kRawRole).toByteArray();
    if (action->data(kMalformedRole).toBool()) {
      entries << raw;  // kept as it was: the interpreter reports it and goes on
      continue;
    }
    if (RowIsEmpty(row)) continue;
    if (!action->data(kRawRole).isNull()) {
      entries << raw;
      continue;
    }
    std::optional<std::string> entry =
        MakeEntry(ToFileText(action->data(kKeywordRole).toString()),
                  ToFileText(table_->item(row, kColumnVariable)->text()),
                  ToFileText(table_->item(row, kColumnParameter)->text()));
    if (entry) entries << QByteArray::fromStdString(*entry);
  }
  item->setData(0, kEntriesRole, QVariant::fromValue(entries));
}

BehaviourTree ActionEditorWindow::CurrentTree() {
  // The shown section is stored first, so its table edits are part of the tree.
  if (shown_) StoreTable(shown_);
  BehaviourTree tree = EmptyBehaviourTree();
  if (IncomingRoot()) tree.incoming = SituationOf(IncomingRoot());
  if (OutgoingRoot()) tree.outgoing = SituationOf(OutgoingRoot());
  return tree;
}

// The digit must be 0-9, and a digit the parent already has beeps and adds nothing. New children
// go before the first sibling with a greater key character: with children 1, 3 and 7, adding 5
// gives position 2. The key is the parent's key plus the digit, so under "12" the digit 4 gives
// "124".
bool ActionEditorWindow::AddSituation(QTreeWidgetItem* parent, int digit) {
  if (!parent || digit < 0 || digit > 9) return false;
  const QChar keyChar('0' + digit);
  int position = parent->childCount();
  for (int i = 0; i < parent->childCount(); ++i) {
    const QChar other = KeyCharOf(parent->child(i));
    if (other == keyChar) {
      Beep();
      return false;
    }
    if (other > keyChar && position == parent->childCount()) position = i;
  }
  Situation situation;
  situation.direction = parent->data(0, kDirectionRole).toString().toStdString();
  situation.key = ToFileText(parent->data(0, kKeyRole).toString()) + static_cast<char>('0' + digit);
  situation.key_char = static_cast<char>('0' + digit);
  QTreeWidgetItem* child = MakeTreeItem(situation, false);
  parent->insertChild(position, child);
  parent->setExpanded(true);
  modified_ = true;
  // Making the child current switches the table to it through currentItemChanged, after the shown
  // section has been stored.
  tree_->setCurrentItem(child);
  return true;
}

void ActionEditorWindow::ShowKeyMenu(QTreeWidgetItem* item, const QPoint& globalPos) {
  if (!item) return;
  // Situations can be added to the outgoing section only while Shift and Ctrl are both held;
  // otherwise the window beeps.
  if (item->data(0, kDirectionRole).toString() == QLatin1String(kDirectionOutgoing) &&
      !ShiftAndCtrlHeld()) {
    Beep();
    return;
  }
  QMenu menu(this);
  for (int digit = 0; digit <= 9; ++digit) {
    QAction* action = menu.addAction(QString::number(digit));
    action->setData(digit);
    // Digits that already have a child are shown but disabled.
    for (int i = 0; i < item->childCount(); ++i)
      if (KeyCharOf(item->child(i)) == QChar('0' + digit)) action->setEnabled(false);
  }
  const int digit = ChooseKey(&menu, globalPos);
  if (digit >= 0) AddSituation(item, digit);
}

void ActionEditorWindow::NewEntry() {
  EnsureEmptyLastRow();
  const int last = table_->rowCount() - 1;
  table_->setCurrentCell(last, kColumnAction);
  table_->scrollToBottom();
  table_->setFocus();
  last_pane_ = table_;
}

void ActionEditorWindow::DeleteSelected() {
  if (last_pane_ == table_) {
    const int row = table_->currentRow();
    // The blank last row cannot be deleted, and neither can an unselected row.
    if (row < 0 || row == table_->rowCount() - 1) {
      Beep();
      return;
    }
    table_->removeRow(row);
    modified_ = true;
    EnsureEmptyLastRow();
    return;
  }
  QTreeWidgetItem* item = tree_->currentItem();
  if (!item) return;
  QTreeWidgetItem* parent = item->parent();
  // Roots cannot be deleted.
  if (!parent) {
    Beep();
    return;
  }
  // If the deleted item is the shown one or an ancestor of it, the table belongs to a deleted item
  // and must not be stored.
  for (QTreeWidgetItem* p = shown_; p; p = p->parent()) {
    if (p == item) {
      shown_ = nullptr;
      break;
    }
  }
  {
    // Signals are blocked so that the deletion emits no currentItemChanged carrying the deleted
    // item.
    QSignalBlocker block(tree_);
    delete item;
  }
  modified_ = true;
  tree_->setCurrentItem(parent);
  if (!shown_) ShowSection(tree_->currentItem());
}

bool ActionEditorWindow::WriteTo(const QString& path) {
  const BehaviourTree tree = CurrentTree();
  std::string error;
  const std::string file = ToFileText(path);
  if (SaveBehaviourTree(file, tree, &error)) return true;
  // A failed write is logged and reported with the error text.
  Log("%s: %s", error.c_str(), file.c_str());
  ShowMessage(tr("Error"), tr("File write error.") + QStringLiteral("\n\n") + path +
                               QStringLiteral("\n\n") + FromFileText(error));
  return false;
}

bool ActionEditorWindow::Save() {
  if (shown_) StoreTable(shown_);
  QString path = path_;
  // A name without a file is written even when nothing was modified; an empty or invalid name goes
  // to SaveAs instead. A file with nothing modified is not written again.
  if (path.isEmpty()) {
    // A name without a file (an unknown behaviour set for a port) gets its file in the data
    // directory, where the port finds it.
    if (name_.isEmpty() || !IsValidBehaviourName(ToFileText(name_))) return SaveAs();
    path = FromFileText(GetDataDirectory((ToFileText(name_) + ".bhv").c_str()));
  } else if (!modified_) {
    return true;
  }
  // A failed write keeps the changes marked, so that they are offered again.
  if (!WriteTo(path)) return false;
  path_ = path;
  modified_ = false;
  return true;
}

bool ActionEditorWindow::SaveAs() {
  if (shown_) StoreTable(shown_);
  const std::optional<QString> name = AskName(name_);
  if (!name) return false;
  if (!IsValidBehaviourName(ToFileText(*name))) {
    ShowMessage(tr("Save As"), tr("\"%1\" cannot be the name of a behaviour file.").arg(*name));
    return false;
  }
  // The file always goes to the data directory as "<name>.bhv".
  const QString path = FromFileText(GetDataDirectory((ToFileText(*name) + ".bhv").c_str()));
  if (!WriteTo(path)) return false;
  // modified_ is cleared before loading, so that LoadBehaviour's offer to save does not ask again.
  // Loading by name makes path_, the title and the remembered name follow the new file.
  modified_ = false;
  LoadBehaviour(*name);
  return true;
}

void ActionEditorWindow::OfferToSave() {
  if (shown_) StoreTable(shown_);
  if (!modified_) return;
  if (Autosave() || AskSaveChanges()) Save();
  // modified_ is cleared whatever the answer and whatever Save gave, so the same changes are not
  // offered a second time.
  modified_ = false;
}

void ActionEditorWindow::closeEvent(QCloseEvent* event) {
  // The changes are offered before the base class closes the window.
  OfferToSave();
  ProgramWindow::closeEvent(event);
}

bool ActionEditorWindow::AskSaveChanges() {
  return QMessageBox::question(this, tr("Confirm"),
                               tr("Would you like to save changes?\nPress OK to save shanges.\n"
                                  "Press Cancel to discard changes."),
                               QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

void ActionEditorWindow::ShowMessage(const QString& title, const QString& text) {
  QMessageBox::warning(this, title, text);
}

std::optional<QString> ActionEditorWindow::AskName(const QString& current) {
  bool ok = false;
  const QString name = QInputDialog::getText(this, tr("Save As"), tr("Type the name below:"),
                                             QLineEdit::Normal, current, &ok);
  if (!ok) return std::nullopt;
  return name;
}

int ActionEditorWindow::ChooseKey(QMenu* menu, const QPoint& globalPos) {
  QAction* chosen = menu->exec(globalPos);
  // The chosen action's data is the digit; a dismissed menu gives -1.
  return chosen ? chosen->data().toInt() : -1;
}

bool ActionEditorWindow::ShiftAndCtrlHeld() const {
  // The modifiers are read at the moment of the call, not from the event that opened the menu.
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  return (held & Qt::ShiftModifier) && (held & Qt::ControlModifier);
}

void ActionEditorWindow::Beep() { QApplication::beep(); }

// The dialog title is the action's label and the dialog starts in the folder of the current text.
// "playback_tfile" opens text files, "record" asks for a WAVE file name to save to without
// confirming overwrites, and every other action opens WAVE files. Keywords are compared without
// regard to case.
QString ActionEditorWindow::BrowseForFile(const QString& current, const QString& keyword) {
  const int known = FindEditorAction(ToFileText(keyword));
  const QString title =
      known < 0 ? tr("Choose a file") : QString::fromUtf8(EditorActions()[static_cast<size_t>(known)].label);
  const QString start = QFileInfo(current).absolutePath();
  if (keyword.compare(QLatin1String("playback_tfile"), Qt::CaseInsensitive) == 0) {
    return QFileDialog::getOpenFileName(this, title, start,
                                        tr("Text files (*.txt);;All files (*)"));
  }
  const QString filter = tr("WAVE files (*.wav);;All files (*)");
  if (keyword.compare(QLatin1String("record"), Qt::CaseInsensitive) == 0) {
    return QFileDialog::getSaveFileName(this, title, start, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  }
  return QFileDialog::getOpenFileName(this, title, start, filter);
}

}  // namespace tarvolin::ui
