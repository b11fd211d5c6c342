#include "app/startup.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "audiofile/recording_converter.h"
#include "core/program_log.h"
#include "app/desktop.h"
#include "app/desktop_module.h"
#include "app/service.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/phone_number_format.h"
#include "devices/device_manager.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace tarvolin {

std::atomic<int> QuitRequested{0};
std::atomic<int> AlreadyRunning{0};
std::atomic<int> RunningAsService{0};

namespace {

// Wakes the run loop (the tray window's Exit command).
Event& TrayWake() {
  static auto* event = new Event();
  return *event;
}

constexpr uint32_t kFirstScanMs = 10000;
// How long a service start waits for a desktop run to end before it hands over to it.
constexpr int kServiceLockWaitMs = 30000;
constexpr uint32_t kScanEveryMs = 60000;
// Longest interval TARVOLIN_SCAN_SECONDS may set: a day.
constexpr unsigned long kScanSecondsMax = 86400;

// Answers of the running instance to a hand-over: its Device Status window is open now, or
// it runs without windows.
constexpr const char* kAnswerWindowShown = "window shown";
constexpr const char* kAnswerNoWindows = "no windows";

// The port-scan interval set by TARVOLIN_SCAN_SECONDS (whole seconds, 1 to a day), or
// fallbackMs when it is not set or not such a number.
uint32_t ScanIntervalMs(uint32_t fallbackMs) {
  const char* text = std::getenv("TARVOLIN_SCAN_SECONDS");
  if (!text || *text < '0' || *text > '9') return fallbackMs;
  char* end = nullptr;
  errno = 0;
  unsigned long seconds = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > kScanSecondsMax) return fallbackMs;
  return static_cast<uint32_t>(seconds * 1000);
}

std::atomic<DesktopUi*> g_desktop{nullptr};
std::atomic<bool> g_desktop_running{false};

std::string OnInstanceCommand(const InstanceCommand& command) {
  if (command.command >= 300 && command.command <= 306 && DesktopRunning()) {
    GetDesktopUi()->PostWindowCommand(static_cast<int>(command.command));
    return kAnswerWindowShown;
  }
  if (command.command == 302) {
    Log("Another start of %s asked for the Device Status window; this run has no windows.",
        kProductName);
    return kAnswerNoWindows;
  }
  if (command.command == 39) {
    Log("Exit requested by another start of %s.", kProductName);
    QuitRequested = 1;
    PostTrayExit();
  }
  return "";
}

// A /run or /srv start that found the instance lock held (or could not tell): hands over to
// the running instance and ends, telling the user when nothing was shown.
void HandOverAndEnd(int lockError) {
  std::string answer;
  bool reached = SendToRunningInstance({302, 1}, &answer);
  if (reached && answer == kAnswerWindowShown) return;
  if (lockError == kInstanceAccessDenied) {
    Log("%s: cannot tell whether %s already runs; this start ends.", kProductName, kProductName);
  } else if (reached) {
    Log("%s already runs without windows (as the service or without a desktop); this start ends.",
        kProductName);
  } else {
    Log("%s already runs (another process holds %s) and did not take the hand-over; this "
        "start ends.", kProductName, InstanceLockPath().c_str());
  }
}

void OnSignal(int sig) {
  if (sig == SIGTERM && RunningAsService) {
    ServiceControlHandler(kControlStop);
  } else if (sig == SIGINT) {
    ConsoleControlHandler(kConsoleCtrlC);
  } else if (sig == SIGHUP) {
    ConsoleControlHandler(kConsoleClose);
  } else {
    ConsoleControlHandler(kConsoleShutdown);
  }
}

// One argument of a desktop entry's Exec key, as the Desktop Entry Specification reads it:
// quoted, '"', '`', '$' and '\\' escaped inside the quotes, '%' doubled (field codes), and
// then the string-value escapes of the file format for '\\' and control characters.
std::string DesktopExecArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default:
        // Other control characters have no escape in the format: they cannot be in a value.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) value.push_back(c);
    }
  }
  return value;
}

}  // namespace

std::string AutostartText() {
  std::string exec;
  std::string home = InstallHome();
  if (!home.empty()) exec = "env " + DesktopExecArgument("TARVOLIN_HOME=" + home) + " ";
  std::string program = ProgramPath().substr(0, 1022);
  exec += DesktopExecArgument(program);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarvolin\n"
         "Comment=Answering machine and caller-ID logger for voice modems\n"
         "Exec=" + exec + "\n"
         "Icon=tarvolin\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

std::string ConfigDir(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return fallback;
  std::string dirs = value;
  return dirs.substr(0, dirs.find(':'));  // the first, most important folder
}

}  // namespace

StartMode ChooseMode(const std::string& commandLine) {
  const char* line = commandLine.c_str();
  if (ContainsText(line, "/install")) return StartMode::kInstall;
  if (ContainsText(line, "/uninstall")) return StartMode::kUninstall;
  if (ContainsText(line, "/run")) return StartMode::kDesktop;
  if (ContainsText(line, "/srv")) return StartMode::kService;
  if (ContainsText(line, "/HOMEURL")) return StartMode::kHomePage;
  return StartMode::kHandOver;
}

std::string SystemAutostartPath() {
  return ConfigDir("XDG_CONFIG_DIRS", "/etc/xdg") + "/autostart/tarvolin.desktop";
}

std::string UserAutostartPath() {
  const char* home = std::getenv("HOME");
  return ConfigDir("XDG_CONFIG_HOME", std::string(home ? home : "") + "/.config") +
         "/autostart/tarvolin.desktop";
}

int SetAutorun(int on) {
  for (const std::string& path : {SystemAutostartPath(), UserAutostartPath()}) {
    if (on) {
      MakeDirectories(path.substr(0, path.find_last_of('/')), 0755);
      // The session of every user reads the system-wide entry.
      if (WriteWholeFile(path, AutostartText(), 0644)) return 1;
    } else {
      if (!FileExists(path) || RemoveFile(path)) {
        // Also drop a user entry left from an earlier fallback.
        if (path == SystemAutostartPath() && FileExists(UserAutostartPath()))
          RemoveFile(UserAutostartPath());
        return 1;
      }
    }
  }
  return 0;
}

std::string ServiceSwitchMarkPath() { return RunDirectory() + "service-switch"; }

bool MarkSwitchToService() { return WriteWholeFile(ServiceSwitchMarkPath(), "switch\n"); }

void SetDesktopUi(DesktopUi* ui) { g_desktop = ui; }
DesktopUi* GetDesktopUi() { return g_desktop; }
bool DesktopRunning() { return g_desktop_running; }
uint32_t FirstPortScanDelayMs() { return ScanIntervalMs(kFirstScanMs); }
uint32_t PortScanRepeatMs() { return ScanIntervalMs(kScanEveryMs); }

void PostTrayExit() {
  TrayWake().Set();
  if (DesktopRunning()) GetDesktopUi()->WakeDesktopLoop();
}

void RunTrayLoop() {
  const uint32_t scan_every = ScanIntervalMs(kScanEveryMs);
  uint32_t next_scan = TickCount() + ScanIntervalMs(kFirstScanMs);
  while (!QuitRequested) {
    int32_t wait = static_cast<int32_t>(next_scan - TickCount());
    if (wait <= 0) {
      StartPortScan();
      next_scan = TickCount() + scan_every;
      continue;
    }
    if (TrayWake().Wait(wait) < 0) break;
    TrayWake().Reset();
  }
}

namespace {
std::atomic<EngineParts*> g_engine_parts{nullptr};
}  // namespace

void SetEngineParts(EngineParts* parts) { g_engine_parts = parts; }

namespace {

// Takes the data directory's lock for this engine. The service waits a while for another
// engine to end (a desktop run that hands the lines over to it ends soon after); a desktop
// run ends at once. false when another engine keeps the folder (logged).
bool TakeDataDirectory(DataDirectoryLock* dataLock, bool wait) {
  const std::string folder = GetDataDirectory();
  int error = dataLock->Acquire(folder);
  bool told = false;
  for (int waited = 0; wait && error == kInstanceAlreadyExists && waited < kServiceLockWaitMs && !QuitRequested;
       waited += 500) {
    if (!told) Log("%s: %s; waiting for it to end.", kProductName, dataLock->FailureText().c_str());
    told = true;
    SleepMs(500);
    error = dataLock->Acquire(folder);
  }
  if (error == kInstanceAlreadyExists) {
    LogError("%s: %s; two engines on one data directory would fight over the lines, the caller log and "
             "the notifications: this start ends.", kProductName, dataLock->FailureText().c_str());
    return false;
  }
  if (error != kInstanceFree)
    LogWarning("%s: %s; running without the check for another engine on it.", kProductName,
               dataLock->FailureText().c_str());
  return true;
}

}  // namespace

bool StartEngine(DataDirectoryLock* dataLock, bool waitForDataDirectory) {
  // The log opens first, so that a store problem met while reading the data directory is
  // reported where the user sees it.
  OpenProgramLog(true);  // no windows in this build: every line also goes to stderr
  if (!TakeDataDirectory(dataLock, waitForDataDirectory)) return false;
  StartPortScan(3000);
  std::string empty;
  FormatPhoneNumber(empty);
  Log("%s %s started; settings \"%s\", data \"%s\"", kProductName, kProductVersion,
      SettingsStorePath().c_str(), GetDataDirectory().c_str());
  // The private temporary folder is chosen now, so that a squatted one is reported at start.
  if (PrivateTempDirectory().empty()) LogError("%s: no private temporary folder can be had", kProductName);
  if (std::string notice = TakePrivateTempNotice(); !notice.empty())
    LogWarning("%s: %s", kProductName, notice.c_str());
  if (EngineParts* parts = g_engine_parts.load()) parts->StartParts();
  return true;
}

void StopEngine() {
  QuitRequested = 1;
  PostTrayExit();
  // No scan may start a device behind the stop of all devices.
  WaitPortScanEnd();
  StopAllDevices();
  if (EngineParts* parts = g_engine_parts.load()) parts->StopParts();
  Log("%s stopped", kProductName);
}

bool RunDesktop(const InstanceLock& lock) {
  // Decided before the listener starts, so that a second start that comes at once already
  // gets its window.
  DesktopUi* ui = GetDesktopUi();
  const bool windows = ui && ui->CanRun();
  if (ui && !windows) Log("No display: %s runs without windows.", kProductName);
  if (!ui && !NoDesktopReason().empty()) Log("%s", NoDesktopReason().c_str());
  g_desktop_running = windows;
  InstanceListener listener;
  listener.Start(lock, OnInstanceCommand);
  DataDirectoryLock data_lock;
  if (!StartEngine(&data_lock, false)) {
    g_desktop_running = false;
    listener.Stop();
    return false;
  }
  if (windows) {
    ui->RunDesktopLoop();
  } else {
    RunTrayLoop();
  }
  g_desktop_running = false;
  QuitRequested = 1;
  listener.Stop();
  StopEngine();
  ServiceControlHandler(kControlStop);
  return true;
}

namespace {

bool RunService(const InstanceLock& lock) {
  // The service takes commands too: "/uninstall" asks it to end.
  InstanceListener listener;
  listener.Start(lock, OnInstanceCommand);
  DataDirectoryLock data_lock;
  if (!StartEngine(&data_lock, true)) {
    listener.Stop();
    return false;
  }
  ServiceMain();
  QuitRequested = 1;
  listener.Stop();
  StopEngine();
  return true;
}

}  // namespace

int RunTarvolin(int argc, char** argv) {
  // Recordings, caller log, phone book, speech and crash files are for this user and its
  // group only, whatever made them.
  umask(027);
  // Signals are taken by one watcher thread; block them before any other thread exists.
  StartSignalWatcher(OnSignal);
  // Every mode may have something to say: without windows, lines also go to stderr (or the
  // journal).
  OpenProgramLog(true);
  RunningAsService = 0;
  InitDeviceTable();
  InitRecordingConverter();
  QuitRequested = 0;
  AlreadyRunning = 0;

  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line.push_back(' ');
    command_line += argv[i];
  }

  InstanceLock lock;
  int error = lock.Acquire();
  const StartMode mode = ChooseMode(command_line);
  if (mode == StartMode::kService && error == kInstanceAlreadyExists &&
      FileExists(ServiceSwitchMarkPath())) {
    // A desktop run that switches over to the service installs and starts it, then ends:
    // give it time to let go of the lock.
    RemoveFile(ServiceSwitchMarkPath());
    for (int waited = 0; waited < kServiceLockWaitMs && error == kInstanceAlreadyExists &&
                         !QuitRequested;
         waited += 500) {
      SleepMs(500);
      error = lock.Acquire();
    }
  }
  AlreadyRunning = (error == kInstanceAlreadyExists || error == kInstanceAccessDenied) ? 1 : 0;
  const bool runs = mode == StartMode::kDesktop || mode == StartMode::kService ||
                    mode == StartMode::kHandOver;
  if (error == kInstanceNotTrusted && runs) {
    // Another user could hold, replace or fake this lock: neither "already runs" nor a run
    // without the check would be safe. The service ends with a failure, so systemd retries.
    LogError("%s: %s; this start ends.", kProductName, lock.FailureText().c_str());
    CloseProgramLog();
    return 1;
  }
  if (error == kInstanceAccessDenied) {
    // Counted as another instance running; the user learns why this start does not run.
    Log("%s: %s", kProductName, lock.FailureText().c_str());
  } else if (error != kInstanceFree && error != kInstanceAlreadyExists && runs) {
    LogWarning("%s: %s; running without the single-instance check.", kProductName,
               lock.FailureText().c_str());
  }

  int exit_code = 0;
  switch (mode) {
    case StartMode::kInstall: {
      int stage = 0;
      int rc = InstallService(&stage);
      CreateSettingsKey();
      if (rc != 0 || stage != 0) {
        std::fprintf(stderr, "%s: the service could not be installed (stage %d, error %d); "
                     "it starts at logon instead.\n", kProductName, stage, rc);
        SetAutorun(1);
        RemoveService(&stage);
      }
      break;
    }
    case StartMode::kUninstall: {
      SetAutorun(0);
      int stage = 0;
      RemoveService(&stage);
      DeleteSettingsKey();
      lock.Release();
      SendToRunningInstance({39, 0});
      if (AlreadyRunning) {
        for (int attempt = 0; attempt < 300; ++attempt) {
          InstanceLock again;
          if (again.Acquire() == kInstanceFree) break;
          again.Release();
          SleepMs(500);
        }
      }
      break;
    }
    case StartMode::kDesktop:
    case StartMode::kService:
      // Two instances would share the modems and the hand-over socket: a start that finds
      // the lock held leaves everything to the running one.
      if (AlreadyRunning) {
        HandOverAndEnd(error);
      } else if (!(mode == StartMode::kDesktop ? RunDesktop(lock) : RunService(lock))) {
        exit_code = 1;
      }
      break;
    case StartMode::kHomePage:
      if (!StartDetached({"xdg-open", kHomePageUrl}))
        std::fprintf(stderr, "%s: could not start xdg-open for %s\n", kProductName, kHomePageUrl);
      break;
    case StartMode::kHandOver:
      if (SendToRunningInstance({302, 1})) break;
      if (!AlreadyRunning) {
        if (!RunDesktop(lock)) exit_code = 1;
      } else if (error == kInstanceAccessDenied) {
        Log("%s: cannot tell whether %s already runs; this start ends.", kProductName, kProductName);
      }
      break;
  }

  lock.Release();
  WaitPortScanEnd();
  WaitForConversions();
  CloseProgramLog();
  return exit_code;
}

}  // namespace tarvolin
