// The desktop module: the windows live in a shared library of their own (the only code that
// uses Qt), loaded only when a display answers, so that the program itself links no
// toolkit and a service or a run without a display loads none.
//
// The module finds the engine's functions and process-wide values in the program, which
// exports its symbols; it carries none of the engine itself. Its one C entry point returns
// the parts the engine declares and the module implements.
#pragma once

#include <cstdint>
#include <string>

#include "app/crash_dialog.h"
#include "app/desktop.h"
#include "notifications/desktop_messages.h"
#include "records/caller_log.h"

namespace tarvolin {

// The module's file, beside the program (the build tree) or in <prefix>/lib/tarvolin/ for
// a program in <prefix>/bin/.
constexpr const char* kDesktopModuleFile = "tarvolin-desktop.so";
constexpr const char* kDesktopModuleEntry = "tarvolin_desktop_module";
// Changes whenever DesktopModule or an interface it points to changes.
constexpr uint32_t kDesktopModuleVersion = 2;

// What the module provides. The objects belong to the module and live as long as the
// process.
struct DesktopModule {
  uint32_t version = kDesktopModuleVersion;
  // The desktop run (windows, tray icon); it installs the program-log view, the device
  // notices and the popups while its loop runs.
  DesktopUi* desktop = nullptr;
  // Tells an open Caller Log window that a call was logged.
  CallerLogObserver* callerLogObserver = nullptr;
  // The Crash Report dialog, for the reporter process only (it makes the toolkit's
  // application object); ended with closeCrashDialog.
  CrashDialogPresenter* (*openCrashDialog)() = nullptr;
  void (*closeCrashDialog)(CrashDialogPresenter* presenter) = nullptr;
  // Raises a desktop notification for each new message.
  notify::DesktopMessageNotifier* messageNotifier = nullptr;
};

// The entry point's type: the parts for the version the program was built with, or
// nullptr when the module was built for another.
extern "C" {
using DesktopModuleEntry = const DesktopModule* (*)(uint32_t version);
}

// Where the module file is looked for: beside the program when it lies there, else
// <prefix>/lib/tarvolin/<file> for a program in <prefix>/bin/.
std::string DesktopModulePath(const std::string& file = kDesktopModuleFile);

// Loads the module and returns its parts; nullptr, with *why saying what went wrong, when
// it is missing, does not load or is of another version. Load it once per process.
const DesktopModule* LoadDesktopModule(std::string* why, const std::string& file = kDesktopModuleFile);

// The line a desktop run logs when it starts without a desktop ("" when it has one or none
// was wanted): no display, or why the module could not be had.
void SetNoDesktopReason(const std::string& line);
std::string NoDesktopReason();

}  // namespace tarvolin
