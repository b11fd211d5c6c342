// The tarvolin program: wires the parts the engine reaches through its hooks (the behaviour
// interpreter, the caller log, the phone book, the notifications and the desktop) and runs
// the chosen mode.
#include "app/startup.h"
#include "behaviour/behaviour_script.h"
#include "app/crash_dialog.h"
#include "crash/crash_handler.h"
#include "devices/device_hooks.h"
#include "notifications/notifier.h"
#include "records/caller_log.h"
#include "records/phone_book.h"
#include "ui/caller_log_refresh.h"
#include "ui/crash_report_dialog.h"
#include "ui/desktop.h"
#include "ui/message_notification.h"

namespace {

// The notifications run while the engine runs.
class NotificationParts : public tarvolin::EngineParts {
 public:
  explicit NotificationParts(tarvolin::notify::Notifier* notifier) : notifier_(notifier) {}
  void StartParts() override { notifier_->Start(); }
  void StopParts() override { notifier_->Stop(); }

 private:
  tarvolin::notify::Notifier* notifier_;
};

}  // namespace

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
  // The caller log gets every call first, then the notifications.
  tarvolin::notify::Notifier notifier(&caller_log);
  NotificationParts notification_parts(&notifier);
  tarvolin::ui::DesktopMessageBridge desktop_messages;
  notifier.SetDesktopNotifier(&desktop_messages);
  tarvolin::SetCallLogSink(&notifier);
  tarvolin::SetLineStateSink(&notifier);
  tarvolin::SetEngineParts(&notification_parts);
  tarvolin::SetCallerNameLookup(&phone_book);
  tarvolin::ui::QtDesktop desktop;
  tarvolin::SetDesktopUi(&desktop);
  const int rc = tarvolin::RunTarvolin(argc, argv);
  // Every device has stopped by now.
  tarvolin::SetDesktopUi(nullptr);
  tarvolin::SetCallerNameLookup(nullptr);
  tarvolin::SetEngineParts(nullptr);
  tarvolin::SetLineStateSink(nullptr);
  tarvolin::SetCallLogSink(nullptr);
  notifier.Stop();
  notifier.SetDesktopNotifier(nullptr);
  tarvolin::SetBehaviourRunner(nullptr);
  tarvolin::RemoveCrashHandler();
  return rc;
}
