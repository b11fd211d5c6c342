// The General page: the command each tray gesture runs ("tray1" to "tray4", the selected
// row in "set_tray_sel") and the start-up mode (a service, or a program of the user's
// session), whose change re-installs the program.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <functional>

#include "ui/settings_page.h"

namespace tarvolin::ui {

// Switches the start-up mode: to the service (autostart entry removed, service installed
// and started) or to the user's session (service removed, autostart entry written). False,
// with the reason in *error, when it failed; what was changed is then put back.
bool SwitchStartupMode(bool toService, QString* error);
// Whether the program starts as the service (it runs as one, or the service is installed).
bool StartsAsService();

class SettingsGeneralPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsGeneralPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;

  QListWidget* Gestures() { return gestures_; }
  QComboBox* Commands() { return commands_; }
  QRadioButton* ServiceMode() { return service_; }
  QRadioButton* UserMode() { return user_; }

  // What a confirmed switch runs (SwitchStartupMode, then the end of this desktop run when
  // the service takes over); tests replace it.
  static void SetSwitchHook(std::function<bool(bool toService, QString* error)> hook);

 private:
  void OnGestureSelected();
  void OnCommandChosen(int index);

  QListWidget* gestures_;
  QComboBox* commands_;
  QRadioButton* service_;
  QRadioButton* user_;
  bool loaded_service_ = false;
};

}  // namespace tarvolin::ui
