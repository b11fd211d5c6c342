#include "app/service.h"

#include <cerrno>
#include <cstdio>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "app/startup.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_manager.h"

namespace tarvolin {

namespace {

std::atomic<int> service_state{0};

// A path as one systemd word: quoted, with '%' and the quoting characters escaped.
std::string SystemdQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '%') {
      out += "%%";
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string ServiceUnitPath() {
  std::string home = InstallHome();
  return home.empty() ? "/etc/systemd/system/tarvolin.service" : home + "/systemd/tarvolin.service";
}

std::string ServiceUnitText(const std::string& programPath) {
  std::string text =
      "[Unit]\n"
      "Description=Tarvolin answering machine, call recorder and caller-ID logger\n"
      "After=local-fs.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" + SystemdQuoted(programPath) + " /srv\n";
  std::string home = InstallHome();
  if (!home.empty()) text += "Environment=" + SystemdQuoted("TARVOLIN_HOME=" + home) + "\n";
  text +=
      "KillSignal=SIGTERM\n"
      "TimeoutStopSec=150\n"
      "Restart=on-failure\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

int InstallService(int* stage) {
  *stage = kStageNone;
  ServiceManagerRunner& manager = ServiceManager();
  if (!manager.Available()) {
    *stage = kStageOpenManagerToCreate;
    return ENOSYS;
  }
  const std::string unit = ServiceUnitPath();
  if (FileExists(unit)) {
    *stage = kStageCreate;
    return EEXIST;
  }
  size_t slash = unit.find_last_of('/');
  MakeDirectories(unit.substr(0, slash));
  if (!WriteWholeFile(unit, ServiceUnitText(ProgramPath()))) {
    *stage = kStageCreate;
    return errno ? errno : EIO;
  }
  int rc = 0;
  if (!InstallHome().empty()) rc = manager.Systemctl({"link", unit});
  if (rc == 0) rc = manager.Systemctl({"daemon-reload"});
  if (rc == 0) rc = manager.Systemctl({"enable", kServiceUnit});
  if (rc != 0) {
    *stage = kStageCreate;
    return rc;
  }
  rc = manager.Systemctl({"start", kServiceUnit});
  if (rc != 0) {
    *stage = kStageStart;
    return rc;
  }
  return 0;
}

int RemoveService(int* stage) {
  *stage = kStageNone;
  ServiceManagerRunner& manager = ServiceManager();
  const std::string unit = ServiceUnitPath();
  if (!FileExists(unit)) return 0;  // no such service: nothing to remove
  if (!manager.Available()) {
    *stage = kStageOpenManagerToRemove;
    return ENOSYS;
  }
  int rc = manager.Systemctl({"stop", kServiceUnit});
  if (rc != 0) {
    *stage = kStageStop;
    return rc;
  }
  manager.Systemctl({"disable", kServiceUnit});
  if (!RemoveFile(unit)) {
    *stage = kStageDelete;
    return errno ? errno : EIO;
  }
  manager.Systemctl({"daemon-reload"});
  return 0;
}

int CreateSettingsKey() {
  std::string error;
  if (CreateSettingsStore(&error)) return 1;
  std::fprintf(stderr,
               "Error: Could not create registry key.\nYou will need administrator rights in order "
               "to complete this action.\n(%s: %s)\n",
               SettingsStorePath().c_str(), error.c_str());
  return 0;
}

void DeleteSettingsKey() { DeleteSettingsStore(); }

void ServiceMain() {
  RunningAsService = 1;
  service_state = kServiceRunning;
  NotifyServiceManager("READY=1");
  Log("%s: running as a service", kServiceName);
  RunTrayLoop();
  ServiceControlHandler(kControlStop);
}

void ServiceControlHandler(int control) {
  if (control == kControlStop || control == kControlShutdown) {
    QuitRequested = 1;
    service_state = kServiceStopped;
  }
  if (RunningAsService && service_state == kServiceStopped) NotifyServiceManager("STOPPING=1");
  if (QuitRequested) PostTrayExit();
}

int ConsoleControlHandler(int event) {
  switch (event) {
    case kConsoleCtrlC:
    case kConsoleBreak:
    case kConsoleClose:
    case kConsoleShutdown:
      QuitRequested = 1;
      PostTrayExit();
      break;
    case kConsoleLogoff:
      PostTrayExit();
      break;
    default:
      break;
  }
  return 0;
}

int ServiceState() { return service_state; }

}  // namespace tarvolin
