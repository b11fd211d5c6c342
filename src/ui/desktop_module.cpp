// The desktop module's entry point: the one C function the program looks up after loading
// tarvolin-desktop.so, returning the parts of the desktop the engine declares.
#include "app/desktop_module.h"
#include "ui/caller_log_refresh.h"
#include "ui/crash_report_dialog.h"
#include "ui/desktop.h"
#include "ui/message_notification.h"

namespace tarvolin::ui {
namespace {

CrashDialogPresenter* OpenCrashDialog() { return new CrashReportPresenter(); }

void CloseCrashDialog(CrashDialogPresenter* presenter) { delete presenter; }

}  // namespace
}  // namespace tarvolin::ui

extern "C" __attribute__((visibility("default"))) const tarvolin::DesktopModule* tarvolin_desktop_module(
    uint32_t version) {
  static tarvolin::ui::QtDesktop desktop;
  static tarvolin::ui::CallerLogRefresher caller_log_refresh;
  static tarvolin::ui::DesktopMessageBridge message_notifications;
  static const tarvolin::DesktopModule parts = {tarvolin::kDesktopModuleVersion, &desktop, &caller_log_refresh,
                                                tarvolin::ui::OpenCrashDialog, tarvolin::ui::CloseCrashDialog,
                                                &message_notifications};
  return version == tarvolin::kDesktopModuleVersion ? &parts : nullptr;
}
