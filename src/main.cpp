// The tarvolin program: wires the parts the engine reaches through its hooks (the behaviour
// interpreter, the caller log, the phone book, the notifications and, when a display
// answers, the desktop module) and runs the chosen mode.
#include <cstdio>
#include <string>

#include "app/crash_dialog.h"
#include "app/desktop_module.h"
#include "app/startup.h"
#include "app/web_view.h"
#include "behaviour/behaviour_script.h"
#include "core/program_log.h"
#include "crash/crash_handler.h"
#include "devices/device_hooks.h"
#include "notifications/notifier.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "records/caller_log.h"
#include "records/phone_book.h"
#include "screening/call_screening.h"
#ifdef TARVOLIN_TEST_HOOKS
#include "fault_injection/test_fault.h"
#endif

namespace {

#ifdef TARVOLIN_TEST_HOOKS
// The test program loads the desktop built with its picture taker.
constexpr const char* kModuleFile = "tarvolin-desktop-test.so";
#else
constexpr const char* kModuleFile = tarvolin::kDesktopModuleFile;
#endif

// The desktop module, loaded only when a display answers; nullptr otherwise, with *why the
// line to log.
const tarvolin::DesktopModule* LoadDesktopIfDisplay(std::string* why) {
  if (!tarvolin::HasDesktop()) {
    *why = "No display: Tarvolin runs without windows.";
    return nullptr;
  }
  std::string error;
  const tarvolin::DesktopModule* desktop = tarvolin::LoadDesktopModule(&error, kModuleFile);
  if (!desktop) *why = "Tarvolin runs without windows: " + error + ".";
  return desktop;
}

// Whether the command line may run windows: "/run", or a start with no mode switch (it runs
// the desktop when no instance is running).
bool WantsDesktop(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  const tarvolin::StartMode mode = tarvolin::ChooseMode(command_line);
  return mode == tarvolin::StartMode::kDesktop || mode == tarvolin::StartMode::kHandOver;
}

int RunReporter(int argc, char** argv) {
#ifdef TARVOLIN_TEST_HOOKS
  tarvolin::RunReporterTestFaultIfAsked();
#endif
  std::string why;
  const tarvolin::DesktopModule* desktop = LoadDesktopIfDisplay(&why);
  // Without a display the reporter says nothing of the dialog; a module that would not load
  // is worth a word.
  if (!desktop && tarvolin::HasDesktop()) std::fprintf(stderr, "Tarvolin: no Crash Report dialog. %s\n", why.c_str());
  tarvolin::CrashDialogPresenter* crash_dialog = desktop ? desktop->openCrashDialog() : nullptr;
  tarvolin::SetCrashDialogPresenter(crash_dialog);
  const int rc = tarvolin::RunCrashReporter(argc, argv);
  tarvolin::SetCrashDialogPresenter(nullptr);
  if (crash_dialog) desktop->closeCrashDialog(crash_dialog);
  return rc;
}

// The parts that run while the engine runs: the notifications and, unless the settings turn
// it off, the web view.
class EngineRunParts : public tarvolin::EngineParts {
 public:
  explicit EngineRunParts(tarvolin::notify::Notifier* notifier) : notifier_(notifier) {}
  void StartParts() override {
    notifier_->Start();
    StartWebView();
  }
  void StopParts() override {
    tarvolin::SetDeviceNoticeListener(nullptr);
    web_.Stop();
    notifier_->Stop();
  }

 private:
  void StartWebView() {
    if (!tarvolin::WebViewEnabled()) return;
    std::string error;
    if (!web_.Start(&error)) {
      tarvolin::LogError("The web view cannot start: %s.", error.c_str());
      notifier_->PostAlert("", "The web view cannot start: " + error + ".");
      return;
    }
    tarvolin::SetDeviceNoticeListener(&web_);
  }

  tarvolin::notify::Notifier* notifier_;
  tarvolin::WebView web_;
};

}  // namespace

int main(int argc, char** argv) {
  tarvolin::UseOneMallocArena();
  // The crash reporter: the program started again by its own fatal-signal handler.
  if (tarvolin::IsCrashReportCommand(argc, argv)) return RunReporter(argc, argv);
  tarvolin::InstallCrashHandler(argc, argv);
#ifdef TARVOLIN_TEST_HOOKS
  tarvolin::RunTestFaultIfAsked(argc, argv);
#endif
  const tarvolin::DesktopModule* desktop = nullptr;
  if (WantsDesktop(argc, argv)) {
    std::string why;
    desktop = LoadDesktopIfDisplay(&why);
    tarvolin::SetNoDesktopReason(why);
  }
  tarvolin::BehaviourInterpreter interpreter;
  tarvolin::CallerLogWriter caller_log;
  tarvolin::PhoneBookLookup phone_book;
  tarvolin::CallScreening screening;
  tarvolin::SetBehaviourRunner(&interpreter);
  if (desktop) caller_log.SetObserver(desktop->callerLogObserver);
  // The caller log gets every call first, then the notifications.
  tarvolin::notify::Notifier notifier(&caller_log);
  EngineRunParts engine_parts(&notifier);
  if (desktop) notifier.SetDesktopNotifier(desktop->messageNotifier);
  tarvolin::SetCallLogSink(&notifier);
  tarvolin::SetLineStateSink(&notifier);
  tarvolin::SetEngineParts(&engine_parts);
  tarvolin::SetCallerNameLookup(&phone_book);
  tarvolin::SetCallScreen(&screening);
  if (desktop) tarvolin::SetDesktopUi(desktop->desktop);
  const int rc = tarvolin::RunTarvolin(argc, argv);
  // Every device has stopped by now.
  tarvolin::SetDesktopUi(nullptr);
  tarvolin::SetCallScreen(nullptr);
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
