#include "app/startup.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "audiofile/recording_converter.h"
#include "core/program_log.h"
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
constexpr uint32_t kScanEveryMs = 60000;

// TARVOLIN_SCAN_SECONDS (a whole number of seconds, 1 or more) replaces both the first repeat
// and the interval of the port scan; tests and the demo use it to see a port come back soon.
uint32_t ScanIntervalMs(uint32_t usual) {
  const char* value = std::getenv("TARVOLIN_SCAN_SECONDS");
  if (!value || !*value) return usual;
  char* end = nullptr;
  unsigned long seconds = std::strtoul(value, &end, 10);
  if (*end || seconds < 1 || seconds > 86400) return usual;
  return static_cast<uint32_t>(seconds * 1000);
}

void OnInstanceCommand(const InstanceCommand& command) {
  if (command.command == 302) {
    Log("Another start of %s asked for the Device Status window; this run has no windows.",
        kProductName);
  } else if (command.command == 39) {
    Log("Exit requested by another start of %s.", kProductName);
    QuitRequested = 1;
    PostTrayExit();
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

std::string AutostartText() {
  std::string exec;
  std::string home = InstallHome();
  if (!home.empty()) exec = "env \"TARVOLIN_HOME=" + home + "\" ";
  std::string program = ProgramPath().substr(0, 1022);
  exec += "\"" + program + "\"";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarvolin\n"
         "Comment=Answering machine and caller-ID logger for voice modems\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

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
      MakeDirectories(path.substr(0, path.find_last_of('/')));
      if (WriteWholeFile(path, AutostartText())) return 1;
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

void PostTrayExit() { TrayWake().Set(); }

void RunTrayLoop() {
  const uint32_t every = ScanIntervalMs(kScanEveryMs);
  uint32_t next_scan = TickCount() + ScanIntervalMs(kFirstScanMs);
  while (!QuitRequested) {
    int32_t wait = static_cast<int32_t>(next_scan - TickCount());
    if (wait <= 0) {
      StartPortScan();
      next_scan = TickCount() + every;
      continue;
    }
    if (TrayWake().Wait(wait) < 0) break;
    TrayWake().Reset();
  }
}

void StartEngine() {
  StartPortScan(3000);
  // The log opens first, so that a store problem met while reading the data directory is
  // reported where the user sees it.
  OpenProgramLog(true);  // no windows in this build: every line also goes to stderr
  GetDataDirectory();
  std::string empty;
  FormatPhoneNumber(empty);
  Log("%s %s started; settings \"%s\", data \"%s\"", kProductName, kProductVersion,
      SettingsStorePath().c_str(), GetDataDirectory().c_str());
}

void StopEngine() {
  QuitRequested = 1;
  PostTrayExit();
  // No scan may start a device behind the stop of all devices.
  WaitPortScanEnd();
  StopAllDevices();
  Log("%s stopped", kProductName);
}

void RunDesktop() {
  InstanceListener listener;
  listener.Start(OnInstanceCommand);
  StartEngine();
  RunTrayLoop();
  QuitRequested = 1;
  listener.Stop();
  StopEngine();
  ServiceControlHandler(kControlStop);
}

int RunTarvolin(int argc, char** argv) {
  // Signals are taken by one watcher thread; block them before any other thread exists.
  StartSignalWatcher(OnSignal);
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
  AlreadyRunning = (error == kInstanceAlreadyExists || error == kInstanceAccessDenied) ? 1 : 0;

  switch (ChooseMode(command_line)) {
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
      RunDesktop();
      break;
    case StartMode::kService:
      StartEngine();
      ServiceMain();
      QuitRequested = 1;
      StopEngine();
      break;
    case StartMode::kHomePage:
      if (!StartDetached({"xdg-open", kHomePageUrl}))
        std::fprintf(stderr, "%s: could not start xdg-open for %s\n", kProductName, kHomePageUrl);
      break;
    case StartMode::kHandOver:
      if (SendToRunningInstance({302, 1})) break;
      if (!AlreadyRunning) RunDesktop();
      break;
  }

  lock.Release();
  WaitPortScanEnd();
  WaitForConversions();
  CloseProgramLog();
  return 0;
}

}  // namespace tarvolin
