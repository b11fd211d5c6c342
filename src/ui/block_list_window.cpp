/*
 * Builds the Block List window, where two list widgets mirror the blocked and permitted screening
 * files and a text field with Block, Permit and Remove buttons edits them. Every edit goes through
 * Put or RemoveSelected, which change the files through the shared ScreenList objects from Lists
 * and then call Reload. Reload refreshes both lists and today's count of blocked calls. A timer
 * also runs Reload every two seconds, so changes made by other programs show up. DataReady unpacks
 * the zero-separated request built by RequestData and passes it to Put.
 */
#include "ui/block_list_window.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "records/caller_log.h"
#include "screening/call_screening.h"
#include "screening/screen_list.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

constexpr int kPollMs = 2000;
// Item data role that holds the bare pattern, because the shown text may also carry a comment;
// RemoveSelected reads it back.
constexpr int kPatternRole = Qt::UserRole + 1;

// true gives the blocked list and false the permitted one; the static locals are built on the
// first call and shared by every window.
ScreenList& Lists(bool block) {
  // One view of each file for the window's life; each re-reads its file when it changed.
  static ScreenList blocked(GetDataDirectory(kBlockListFileName));
  static ScreenList permitted(GetDataDirectory(kPermitListFileName));
  return block ? blocked : permitted;
}

// Each entry shows as its pattern plus an optional comment, so "1900*" with comment "spam" shows
// as "1900*  # spam".
void Fill(QListWidget* list, const std::vector<ScreenEntry>& entries) {
  QStringList wanted;
  for (const ScreenEntry& e : entries)
    wanted << QString::fromStdString(e.pattern + (e.comment.empty() ? "" : "  # " + e.comment));
  QStringList shown;
  for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
  // Returning early when nothing changed keeps the two-second poll from clearing the list, which
  // would drop the user's selection.
  if (shown == wanted) return;
  list->clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto* item = new QListWidgetItem(wanted[static_cast<int>(i)], list);
    item->setData(kPatternRole, QString::fromStdString(entries[i].pattern));
  }
}

}  // namespace

BlockListWindow::BlockListWindow()
    : ProgramWindow(kTemplateBlockList, QString::fromUtf8(TemplateTitle(kTemplateBlockList))) {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* entry = new QHBoxLayout;
  number_ = new QLineEdit(central);
  number_->setPlaceholderText(tr("Number, prefix (1900*), P or O"));
  auto* block = new QPushButton(tr("&Block"), central);
  auto* permit = new QPushButton(tr("&Permit"), central);
  auto* remove = new QPushButton(tr("&Remove"), central);
  entry->addWidget(number_, 1);
  entry->addWidget(block);
  entry->addWidget(permit);
  entry->addWidget(remove);
  layout->addLayout(entry);
  auto* lists = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  blocked_ = new QListWidget(central);
  permitted_ = new QListWidget(central);
  blocked_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  permitted_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  left->addWidget(new QLabel(tr("Blocked"), central));
  left->addWidget(blocked_);
  right->addWidget(new QLabel(tr("Always permitted"), central));
  right->addWidget(permitted_);
  lists->addLayout(left);
  lists->addLayout(right);
  layout->addLayout(lists, 1);
  today_ = new QLabel(central);
  layout->addWidget(today_);
  setCentralWidget(central);

  // The field is cleared only when Put succeeds, so a rejected entry stays in the field for
  // correction.
  connect(block, &QPushButton::clicked, this, [this] { if (Put(true, number_->text(), {})) number_->clear(); });
  connect(permit, &QPushButton::clicked, this, [this] { if (Put(false, number_->text(), {})) number_->clear(); });
  connect(remove, &QPushButton::clicked, this, &BlockListWindow::RemoveSelected);
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  connect(poll_, &QTimer::timeout, this, &BlockListWindow::Reload);
  poll_->start();
  Reload();
}

BlockListWindow::~BlockListWindow() = default;

// For example, block, "555" and "Shop" give the bytes block, 0, 555, 0, Shop.
QByteArray BlockListWindow::RequestData(bool block, const std::string& number, const std::string& name) {
  QByteArray data(block ? "block" : "permit");
  data.append('\0');
  data.append(number.data(), static_cast<qsizetype>(number.size()));
  data.append('\0');
  data.append(name.data(), static_cast<qsizetype>(name.size()));
  return data;
}

void BlockListWindow::DataReady(const QByteArray& data) {
  const QList<QByteArray> parts = data.split('\0');
  if (parts.size() < 2) return;
  // Any first part other than "block" means permit; the name, if present, becomes the entry's
  // comment.
  const bool block = parts[0] == "block";
  Put(block, QString::fromUtf8(parts[1]), parts.size() > 2 ? QString::fromUtf8(parts[2]) : QString());
}

bool BlockListWindow::Put(bool block, const QString& text, const QString& comment) {
  std::string error;
  bool removed = false;
  const std::string number = text.toStdString();
  // Taking the number off the other list first keeps it from being on both. The && skips Add when
  // that removal fails. A number missing from the other list is not an error, since removed is
  // ignored.
  const bool ok = Lists(!block).Remove(number, &removed, &error) &&
                  Lists(block).Add(number, comment.toStdString(), &error);
  if (!ok) {
    Log("Block List: %s", error.c_str());
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
  }
  // Reload runs even after a failure, so the lists show what actually reached the files.
  Reload();
  return ok;
}

void BlockListWindow::RemoveSelected() {
  QStringList patterns;
  for (QListWidget* list : {blocked_, permitted_})
    for (QListWidgetItem* item : list->selectedItems()) patterns << item->data(kPatternRole).toString();
  // The field's text is used only when no entry is selected and the field is not blank.
  if (patterns.isEmpty() && !number_->text().trimmed().isEmpty()) patterns << number_->text();
  std::string error;
  for (const QString& p : patterns) {
    bool removed = false;
    // Each pattern comes off both lists. The first failure stops the loop, and patterns removed
    // before it stay removed.
    if (!Lists(true).Remove(p.toStdString(), &removed, &error) || !Lists(false).Remove(p.toStdString(), &removed, &error)) {
      Log("Block List: %s", error.c_str());
      QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
      break;
    }
  }
  Reload();
}

void BlockListWindow::Reload() {
  Fill(blocked_, Lists(true).Entries());
  Fill(permitted_, Lists(false).Entries());
  const std::map<std::string, int> days = BlockedCallsPerDay(GetDataDirectory(kCallerLogFileName));
  // The per-day counts are keyed by "yyyy-MM-dd" strings; a day with no entry counts as 0.
  const auto today = days.find(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
  today_->setText(tr("Calls blocked today: %1").arg(today == days.end() ? 0 : today->second));
}

}  // namespace tarvolin::ui
