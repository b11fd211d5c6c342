/*
 * Writes and registers the systemd unit that runs the program as a sandboxed service, removes it
 * again, and reacts to stop and console events. InstallService writes the text ServiceUnitText
 * builds, then runs systemctl link (install-home case only), daemon-reload, enable and start in
 * that order, stopping at the first failure and reporting its stage. service_state is shared by
 * ServiceMain, ServiceControlHandler and ServiceState, while QuitRequested and PostTrayExit end
 * the tray loop that ServiceMain runs.
 */
#include "app/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "app/startup.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_manager.h"

namespace tarvolin {

namespace {

// 0 until ServiceMain runs; written by the handlers and read by ServiceState, hence atomic.
std::atomic<int> service_state{0};

// The user the service of an unpackaged installation runs as: the owner of TARVOLIN_HOME
// when that is not root, else the system user "tarvolin" when the machine has one; "" for
// root.
std::string ServiceUserName(const std::string& home) {
  if (!home.empty()) {
    const std::string owner = FileOwnerName(home);
    // A home owned by root gives "", so the unit gets no User= and the service runs as root.
    return owner == "root" ? std::string() : owner;
  }
  return UserExists("tarvolin") ? "tarvolin" : "";
}

// The prefixes end in '/', so "/home/u" matches while "/homely" does not.
bool UnderHomeFolders(const std::string& path) {
  for (const char* top : {"/home/", "/root/", "/run/user/"})
    if (path.compare(0, std::strlen(top), top) == 0) return true;
  return false;
}

}  // namespace

// With commandLine, a%b$c becomes "a%%b$$c" in quotes; without it the '$' stays single.
std::string SystemdQuoted(const std::string& text, bool commandLine) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '%': out += "%%"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '$':
        // Command lines expand $VARIABLES; "$$" is a plain '$'.
        out += commandLine ? "$$" : "$";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          // A control character with no named escape, such as 0x01, becomes \x01; the buffer holds
          // those four characters and the terminator.
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string ServiceUnitPath() {
  std::string home = InstallHome();
  return home.empty() ? "/etc/systemd/system/tarvolin.service" : home + "/systemd/tarvolin.service";
}

std::string ServiceUnitText(const std::string& programPath) {
  const std::string home = InstallHome();
  const std::string user = ServiceUserName(home);
  std::string text =
      "[Unit]\n"
      "Description=Tarvolin answering machine, call recorder and caller-ID logger\n"
      "After=local-fs.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" + SystemdQuoted(programPath, true) + " /srv\n";
  // Not a command line, so a '$' in the home path is left single.
  if (!home.empty()) text += "Environment=" + SystemdQuoted("TARVOLIN_HOME=" + home, false) + "\n";
  text +=
      "KillSignal=SIGTERM\n"
      "TimeoutStopSec=150\n"
      "Restart=on-failure\n";
  if (!user.empty()) {
    text += "User=" + user + "\n";
    // Only the system user gets its own group; the owner of the home runs with the default group.
    if (user == "tarvolin") text += "Group=tarvolin\n";
    // dialout gives access to the serial devices that DeviceAllow opens.
    text += "SupplementaryGroups=dialout\n";
  }
  text +=
      "RuntimeDirectory=tarvolin\n"
      "RuntimeDirectoryMode=0750\n"
      "UMask=0027\n";
  // Without an install home, state goes to the StateDirectory and /etc/tarvolin; the '-' prefix
  // lets a missing path be skipped instead of failing the start.
  if (home.empty()) {
    text +=
        "StateDirectory=tarvolin\n"
        "StateDirectoryMode=0750\n"
        "ReadWritePaths=-/run/lock -/etc/tarvolin\n";
  } else {
    text += "ReadWritePaths=-/run/lock " + SystemdQuoted(home, false) + "\n";
  }
  // Appending "/" makes the home itself match; an empty home gives "/", which matches no prefix. A
  // match loosens ProtectHome to read-only instead of hiding home folders.
  const bool needs_home = UnderHomeFolders(home + "/") || UnderHomeFolders(programPath);
  text += std::string("ProtectHome=") + (needs_home ? "read-only" : "yes") + "\n";
  text +=
      "NoNewPrivileges=yes\n"
      "CapabilityBoundingSet=\n"
      "AmbientCapabilities=\n"
      "ProtectSystem=strict\n"
      "PrivateTmp=yes\n"
      "PrivateIPC=yes\n"
      "PrivateMounts=yes\n"
      "DevicePolicy=closed\n"
      "DeviceAllow=char-ttyS rw\n"
      "DeviceAllow=char-ttyUSB rw\n"
      "DeviceAllow=char-ttyACM rw\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RemoveIPC=yes\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=ptrace process_vm_readv\n"
      "SystemCallFilter=~@privileged @resources\n"
      "SystemCallErrorNumber=EPERM\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

// *stage starts at kStageNone, so a success returns 0 with stage 0.
int InstallService(int* stage) {
  *stage = kStageNone;
  ServiceManagerRunner& manager = ServiceManager();
  if (!manager.Available()) {
    *stage = kStageOpenManagerToCreate;
    return ENOSYS;
  }
  const std::string unit = ServiceUnitPath();
  // An existing unit is never overwritten; that counts as a create-stage failure with EEXIST.
  if (FileExists(unit)) {
    *stage = kStageCreate;
    return EEXIST;
  }
  size_t slash = unit.find_last_of('/');
  // Its result is not checked; a missing directory shows up as a failed write.
  MakeDirectories(unit.substr(0, slash), 0755);
  // Unit files are read by systemctl for every user (systemctl status, cat).
  if (!WriteWholeFile(unit, ServiceUnitText(ProgramPath()), 0644)) {
    *stage = kStageCreate;
    // errno may be 0 after a failed write, so EIO keeps the return from ever reading as success.
    return errno ? errno : EIO;
  }
  int rc = 0;
  // Only a unit under the install home needs linking; /etc/systemd/system is already searched.
  if (!InstallHome().empty()) rc = manager.Systemctl({"link", unit});
  if (rc == 0) rc = manager.Systemctl({"daemon-reload"});
  if (rc == 0) rc = manager.Systemctl({"enable", kServiceUnit});
  if (rc != 0) {
    *stage = kStageCreate;
    return rc;
  }
  // A failed start leaves the unit written, linked and enabled, and reports kStageStart.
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
  // Removing an absent unit succeeds with stage kStageNone.
  if (!FileExists(unit)) return 0;  // no such service: nothing to remove
  if (!manager.Available()) {
    *stage = kStageOpenManagerToRemove;
    return ENOSYS;
  }
  // A failed stop returns before anything is disabled or deleted; the results of disable and the
  // final daemon-reload are ignored.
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
  // Returns 1 or 0 rather than bool, with the error already printed to stderr.
  return 0;
}

void DeleteSettingsKey() { DeleteSettingsStore(); }

// READY=1 goes out before the loop, as Type=notify requires. When the loop returns, handling it as
// a stop sends STOPPING=1.
void ServiceMain() {
  RunningAsService = 1;
  service_state = kServiceRunning;
  NotifyServiceManager("READY=1");
  Log("%s: running as a service", kServiceName);
  RunTrayLoop();
  ServiceControlHandler(kControlStop);
}

// Other codes change no state, but still resend STOPPING=1 once stopped and repost the exit once a
// quit was requested.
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
      // Logoff ends the tray loop without setting QuitRequested.
      PostTrayExit();
      break;
    default:
      break;
  }
  // Every event returns 0.
  return 0;
}

int ServiceState() { return service_state; }

}  // namespace tarvolin
