// The Qt desktop: the application object, the window table's kinds, the tray icon and the
// bridges through which the engine's threads reach the windows.
#pragma once

#include <mutex>
#include <vector>

#include "app/desktop.h"

namespace tarvolin::ui {

class QtDesktop : public DesktopUi {
 public:
  bool CanRun() override;
  void RunDesktopLoop() override;
  void WakeDesktopLoop() override;
  void PostWindowCommand(int command) override;

 private:
  // Window commands that came before the GUI was up; run once it is.
  std::mutex pending_lock_;
  std::vector<int> pending_;
  bool gui_up_ = false;
};

// What the desktop sets up around its windows, also used by tests that make their own
// application: the window kinds and the engine's hooks into the GUI. Undo with
// StopDesktopServices before the application goes.
void StartDesktopServices();
void StopDesktopServices();

class ProgramWindow;
// Opens the Program Log hidden, at the place and size it had when it last closed (unless
// Shift is held); it exists for the whole run and is shown by its window command.
ProgramWindow* OpenProgramLogAtStart();

}  // namespace tarvolin::ui
