// The tarvolin program: wires the parts the engine reaches through its hooks (the behaviour
// interpreter, the caller log, the phone book and the desktop) and runs the chosen mode.
#include "app/startup.h"
#include "behaviour/behaviour_script.h"
#include "app/crash_dialog.h"
#include "crash/crash_handler.h"
#include "devices/device_hooks.h"
#include "records/caller_log.h"
#include "records/phone_book.h"
#include "ui/caller_log_refresh.h"
#include "ui/crash_report_dialog.h"
#include "ui/desktop.h"

int main(int argc, char** argv) {
  // The crash reporter: the program started again by its own fatal-signal handler.
  if (tarvolin::IsCrashReportCommand(argc, argv)) {
    tarvolin::ui::CrashReportPresenter crash_dialog;
    tarvolin::SetCrashDialogPresenter(&crash_dialog);
    const int rc = tarvolin::RunCrashReporter(argc, argv);
    tarvolin::SetCrashDialogPresenter(nullptr);
    return rc;
  }
  tarvolin::InstallCrashHandler(argc, argv);
  tarvolin::RunTestFaultIfAsked(argc, argv);
  tarvolin::BehaviourInterpreter interpreter;
  tarvolin::CallerLogWriter caller_log;
  tarvolin::ui::CallerLogRefresher caller_log_refresh;
  tarvolin::PhoneBookLookup phone_book;
  tarvolin::SetBehaviourRunner(&interpreter);
  caller_log.SetObserver(&caller_log_refresh);
  tarvolin::SetCallLogSink(&caller_log);
  tarvolin::SetCallerNameLookup(&phone_book);
  tarvolin::ui::QtDesktop desktop;
  tarvolin::SetDesktopUi(&desktop);
  const int rc = tarvolin::RunTarvolin(argc, argv);
  // Every device has stopped by now.
  tarvolin::SetDesktopUi(nullptr);
  tarvolin::SetCallerNameLookup(nullptr);
  tarvolin::SetCallLogSink(nullptr);
  tarvolin::SetBehaviourRunner(nullptr);
  tarvolin::RemoveCrashHandler();
  return rc;
}
