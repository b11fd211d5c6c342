/*
 * Builds the Settings window: a tree of page captions beside a stack that shows one page, with OK,
 * Cancel, Apply and Help below. Each page is added to the tree, the stack and pages_ at the same
 * index, and that index, kept in the tree item, is how a selection finds its page. All pages load
 * in the constructor and save together on Apply or OK. In the destructor they stop their work
 * before the port rescan hook, or a port scan, runs. The caption of the selected page is written
 * to "settsel" on destruction and read back on construction.
 */
#include "ui/settings_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "core/settings_store.h"
#include "devices/device_manager.h"
#include "ui/app_icons.h"
#include "ui/settings_audio_page.h"
#include "ui/settings_call_progress_page.h"
#include "ui/settings_general_page.h"
#include "ui/settings_notifications_page.h"
#include "ui/settings_popup_page.h"
#include "ui/settings_ports_page.h"
#include "ui/settings_speech_page.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

// Buffer capacity handed to GetString when the remembered page caption is read.
constexpr uint32_t kSettsselCapacity = 256;

// A function-local static, so the hook exists on first use and is shared by every Settings window;
// it is empty until SetPortRescanHook stores one.
std::function<void()>& RescanHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// Storing an empty function restores the default: the destructor then starts a port scan itself.
void SetPortRescanHook(std::function<void()> hook) { RescanHook() = std::move(hook); }

SettingsWindow::SettingsWindow()
    : ProgramWindow(kTemplateSettings, QString::fromUtf8(TemplateTitle(kTemplateSettings))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  auto* row = new QHBoxLayout;
  tree_ = new QTreeWidget(central);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  // Caps the tree at the width of 28 'x' characters in the window's font, so the page stack, added
  // with stretch 1, takes the rest.
  tree_->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 28);
  stack_ = new QStackedWidget(central);
  row->addWidget(tree_);
  row->addWidget(stack_, 1);
  outer->addLayout(row, 1);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                      QDialogButtonBox::Apply | QDialogButtonBox::Help,
                                  central);
  outer->addWidget(buttons_);
  setCentralWidget(central);

  // Pages go in depth-first order. topLevelItem(n) counts only the top-level items added so far,
  // so 0 is the General page's item, 1 Audio's and 2 Ports', and reordering these calls moves
  // children under other parents.
  auto* general = new SettingsGeneralPage(stack_);
  AddPage(general, nullptr);
  AddPage(new SettingsPopupPage(stack_), tree_->topLevelItem(0));
  AddPage(new SettingsAudioPage(stack_), nullptr);
  AddPage(new SettingsSpeechPage(stack_), tree_->topLevelItem(1));
  AddPage(new SettingsPortsPage(stack_), nullptr);
  AddPage(new SettingsCallProgressPage(stack_), tree_->topLevelItem(2));
  AddPage(new SettingsNotificationsPage(stack_), nullptr);
  tree_->expandAll();

  connect(buttons_->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
          &SettingsWindow::Accept);
  connect(buttons_->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
          &QWidget::close);
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          &SettingsWindow::Apply);
  connect(buttons_->button(QDialogButtonBox::Help), &QPushButton::clicked, this, [this] {
    // Help opens the help of the page on display, by that page's template number.
    if (SettingsPage* page = CurrentPage()) ShowHelp(page->TemplateId());
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, &SettingsWindow::OnSelectionChanged);

  // Every page loads now, not on first display, so Apply also saves pages that were never opened.
  for (SettingsPage* page : pages_) page->Load();

  std::string selected;
  // Falls back to the first top-level item when no caption was stored or the stored one matches no
  // item.
  if (!GetString("settsel", &selected, kSettsselCapacity) ||
      !SelectPage(QString::fromStdString(selected)))
    tree_->setCurrentItem(tree_->topLevelItem(0));
  // Called directly because setCurrentItem emits no change signal when the item is already
  // current, and a page must still be enabled and shown.
  OnSelectionChanged();

  FinishMenus();
  resize(sizeHint().expandedTo(QSize(720, 480)));
}

SettingsWindow::~SettingsWindow() {
  // The caption, not the index, is stored; the constructor finds it again with SelectPage.
  if (QTreeWidgetItem* item = tree_->currentItem())
    SetString("settsel", item->text(0).toStdString());
  // The pages' workers end before the ports are looked at again.
  for (SettingsPage* page : pages_) page->StopWork();
  // A stored hook takes the place of the port scan.
  if (RescanHook()) {
    RescanHook()();
  } else {
    StartPortScan(0);
  }
}

void SettingsWindow::AddPage(SettingsPage* page, QTreeWidgetItem* parent) {
  // A null parent makes a top-level item.
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  item->setText(0, page->Caption());
  // The item keeps the page's index in pages_, which OnSelectionChanged reads back; indexes stay
  // valid because pages are only appended.
  item->setData(0, Qt::UserRole, static_cast<int>(pages_.size()));
  stack_->addWidget(page);
  // Pages stay disabled until selected, so only the page on show takes input.
  page->setEnabled(false);
  pages_.push_back(page);
}

void SettingsWindow::OnSelectionChanged() {
  QTreeWidgetItem* item = tree_->currentItem();
  // With no current item nothing changes.
  if (!item) return;
  SettingsPage* page = pages_[static_cast<size_t>(item->data(0, Qt::UserRole).toInt())];
  for (SettingsPage* other : pages_)
    if (other != page) other->setEnabled(false);
  page->setEnabled(true);
  stack_->setCurrentWidget(page);
}

SettingsPage* SettingsWindow::CurrentPage() const {
  return qobject_cast<SettingsPage*>(stack_->currentWidget());
}

SettingsPage* SettingsWindow::Page(uint32_t templateId) const {
  for (SettingsPage* page : pages_)
    if (page->TemplateId() == templateId) return page;
  return nullptr;
}

bool SettingsWindow::SelectPage(const QString& caption) {
  // Exact, case-sensitive match at any depth; with two equal captions the first in tree order
  // wins.
  QList<QTreeWidgetItem*> found =
      tree_->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive, 0);
  if (found.isEmpty()) return false;
  tree_->setCurrentItem(found.first());
  return true;
}

void SettingsWindow::Apply() {
  // Saves every page, shown or not, in pages_ order.
  for (SettingsPage* page : pages_) page->Save();
}

void SettingsWindow::Accept() {
  // Saves before closing; Cancel closes without saving.
  Apply();
  close();
}

}  // namespace tarvolin::ui
