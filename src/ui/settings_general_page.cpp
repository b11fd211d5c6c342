/*
 * Edits the tray gestures and the start-up mode. Each gesture row carries its command id in its
 * item data. Picking a row shows that command in the combo box, and choosing a command writes it
 * back to the row, so Save just copies the four rows to "tray1" to "tray4". On Save the start-up
 * radios are compared with the mode seen at Load. A change is confirmed, then carried out by the
 * switch hook or by SwitchStartupMode, and the radios are put back when it is declined or fails.
 */
#include "ui/settings_general_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "app/desktop.h"
#include "app/service.h"
#include "app/startup.h"
#include "platform/paths.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "ui/settings_dialogs.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

// The text offered in the combo box and the command id stored for it; id 0 is Ignore, which is
// also what a gesture reads as when its setting is missing.
struct CommandChoice {
  const char* text;
  int command;
};

// The commands a gesture can run, in the order offered.
constexpr CommandChoice kCommandChoices[] = {
    {"<<  Ignore  >>", 0},        {"Show menu", kCommandShowTrayMenu},
    {"Settings", kCommandSettings}, {"About", kCommandAbout},
    {"Program Log", kCommandProgramLog}, {"Action Editor", kCommandActionEditor},
    {"Phone Book", kCommandPhoneBook}, {"Device Status", kCommandDeviceStatus},
    {"Caller Log", kCommandCallerLog},
};

constexpr const char* kGestureNames[] = {"Left click", "Right click", "Left double click",
                                         "Right double click"};

// Empty until SetSwitchHook fills it; while it is empty, Save runs SwitchStartupMode itself.
std::function<bool(bool, QString*)>& SwitchHook() {
  static std::function<bool(bool, QString*)> hook;
  return hook;
}

QString StageText(int stage, int code) {
  return QObject::tr("The step %1 failed with the error %2.").arg(stage).arg(code);
}

}  // namespace

// Also true for a desktop run when the service unit file exists, so the page shows service mode
// even outside the service.
bool StartsAsService() { return RunningAsService != 0 || FileExists(ServiceUnitPath()); }

bool SwitchStartupMode(bool toService, QString* error) {
  int stage = 0;
  if (toService) {
    // The autostart entry is removed before installing, so the session does not also start the
    // program once the service runs.
    SetAutorun(0);
    MarkSwitchToService();
    const int rc = InstallService(&stage);
    // Success needs both a zero result and no failing stage.
    if (rc == 0 && stage == 0) {
      Log("%s: the program now starts as the service.", kProductName);
      return true;
    }
    // Leave the program as it was: no half-installed service, the autostart entry back.
    RemoveFile(ServiceSwitchMarkPath());
    int removeStage = 0;
    // When the create step failed with EEXIST the existing service is left in place; any other
    // failure removes whatever was installed.
    if (stage != kStageCreate || rc != EEXIST) RemoveService(&removeStage);
    SetAutorun(1);
    Log("%s: the service could not be installed (stage %d, error %d).", kProductName, stage, rc);
    *error = QObject::tr("The service could not be installed.\n") + StageText(stage, rc);
    return false;
  }
  const int rc = RemoveService(&stage);
  if (rc != 0 || stage != 0) {
    Log("%s: the service could not be removed (stage %d, error %d).", kProductName, stage, rc);
    *error = QObject::tr("The service could not be removed.\n") + StageText(stage, rc);
    return false;
  }
  if (!SetAutorun(1)) {
    *error = QObject::tr("The autostart entry could not be written.");
    return false;
  }
  Log("%s: the program now starts with the user's session.", kProductName);
  return true;
}

void SettingsGeneralPage::SetSwitchHook(std::function<bool(bool, QString*)> hook) {
  SwitchHook() = std::move(hook);
}

SettingsGeneralPage::SettingsGeneralPage(QWidget* parent)
    : SettingsPage(kTemplateSetGeneral, tr("General"), parent) {
  auto* layout = new QVBoxLayout(this);

  auto* tray = new QGroupBox(tr("Tray icon"), this);
  auto* trayLayout = new QHBoxLayout(tray);
  gestures_ = new QListWidget(tray);
  for (int i = 0; i < 4; ++i) {
    auto* item = new QListWidgetItem(tr(kGestureNames[i]), gestures_);
    // Each row starts at command 0 until Load fills it.
    item->setData(Qt::UserRole, 0);
  }
  commands_ = new QComboBox(tray);
  for (const CommandChoice& c : kCommandChoices) commands_->addItem(tr(c.text), c.command);
  auto* commandLabel = new QLabel(tr("&Action:"), tray);
  commandLabel->setBuddy(commands_);
  auto* right = new QVBoxLayout;
  right->addWidget(commandLabel);
  right->addWidget(commands_);
  right->addStretch(1);
  trayLayout->addWidget(gestures_, 1);
  trayLayout->addLayout(right, 1);
  layout->addWidget(tray);

  auto* startup = new QGroupBox(tr("Start-up options"), this);
  auto* startupLayout = new QVBoxLayout(startup);
  service_ = new QRadioButton(tr("Run as a &service"), startup);
  user_ = new QRadioButton(tr("Run under current &user"), startup);
  startupLayout->addWidget(service_);
  startupLayout->addWidget(user_);
  layout->addWidget(startup);
  layout->addStretch(1);

  connect(gestures_, &QListWidget::currentRowChanged, this, &SettingsGeneralPage::OnGestureSelected);
  // activated fires only on a user choice, so the setCurrentIndex in OnGestureSelected does not
  // write back into the row.
  connect(commands_, &QComboBox::activated, this, &SettingsGeneralPage::OnCommandChosen);
}

void SettingsGeneralPage::Load() {
  for (int i = 0; i < 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "tray%d", i + 1);
    gestures_->item(i)->setData(Qt::UserRole, static_cast<int>(GetDword(name, 0)));
  }
  uint32_t row = GetDword("set_tray_sel", 0);
  // A stored row beyond 3 selects the first gesture.
  gestures_->setCurrentRow(row < 4 ? static_cast<int>(row) : 0);
  // Called directly because setCurrentRow emits no signal when the row is already current.
  OnGestureSelected();

  // Remembered so that Save can tell whether the user changed the mode.
  loaded_service_ = StartsAsService();
  (loaded_service_ ? service_ : user_)->setChecked(true);
  // Without a service manager there is no service to run as.
  service_->setEnabled(ServiceManager().Available() || loaded_service_);
}

void SettingsGeneralPage::OnGestureSelected() {
  QListWidgetItem* item = gestures_->currentItem();
  if (!item) return;
  int index = commands_->findData(item->data(Qt::UserRole).toInt());
  // A command id not in the list, say 99, shows as Ignore, but the row keeps 99 until the user
  // chooses another command.
  commands_->setCurrentIndex(index < 0 ? 0 : index);
}

void SettingsGeneralPage::OnCommandChosen(int index) {
  QListWidgetItem* item = gestures_->currentItem();
  if (item && index >= 0) item->setData(Qt::UserRole, commands_->itemData(index));
}

void SettingsGeneralPage::Save() {
  for (int i = 0; i < 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "tray%d", i + 1);
    SetDword(name, static_cast<uint32_t>(gestures_->item(i)->data(Qt::UserRole).toInt()));
  }
  // With no current row (-1), 0 is stored.
  SetDword("set_tray_sel", static_cast<uint32_t>(std::max(0, gestures_->currentRow())));

  // Neither radio checked gives no choice to act on.
  if (service_->isChecked() == user_->isChecked()) return;
  const bool toService = service_->isChecked();
  // With the mode unchanged, only the gestures are saved.
  if (toService == loaded_service_) return;
  SettingsDialogs& dialogs = SettingsDialogHooks();
  if (!dialogs.confirm(this, tr("Confirm"),
                       tr("You have changed startup option.\nThe program now will restart.\n"
                          "Press Ok to continue."))) {
    (loaded_service_ ? service_ : user_)->setChecked(true);
    return;
  }
  QString error;
  bool switched = false;
  if (SwitchHook()) {
    // The hook replaces the whole switch, including the quit below, so a run using it keeps going.
    switched = SwitchHook()(toService, &error);
  } else {
    switched = SwitchStartupMode(toService, &error);
    // The service runs the program from now on: this desktop run ends.
    if (switched && toService) {
      // The quit flag is set and the desktop loop woken so that it sees the flag now rather than
      // on its next wake.
      QuitRequested = 1;
      if (DesktopUi* ui = GetDesktopUi()) ui->WakeDesktopLoop();
    }
  }
  if (!switched) {
    dialogs.error(this, tr("Error"), error);
    (loaded_service_ ? service_ : user_)->setChecked(true);
    return;
  }
  // Updated only on success, so a second Apply does not switch again.
  loaded_service_ = toService;
}

}  // namespace tarvolin::ui
