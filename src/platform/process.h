// Starting other programs (always with an argument vector, never through a shell) and
// waiting for signals.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvolin {

// Runs argv[0] (searched in PATH) with the arguments and waits for it; returns its exit
// status, or -1 when it could not be started. Its standard output goes to *output when
// given, else it is discarded together with standard error.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// For the life of the object no file that this process or a program it starts writes can
// grow beyond maxBytes: a write past the limit fails (EFBIG) instead of ending the writer by
// SIGXFSZ, which is ignored meanwhile. The previous limit and signal action come back at
// the end. Only for a process that starts nothing else meanwhile on other threads.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t maxBytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Active() const { return active_; }

 private:
  struct rlimit previous_ {};
  struct sigaction previous_action_ {};
  bool active_ = false;
};

// Starts a program without waiting for it (its own process group); false when it could
// not be started.
bool StartDetached(const std::vector<std::string>& argv);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread started after
// it, and hands each of them to handler on a thread of its own. Call once, early.
void StartSignalWatcher(std::function<void(int signal)> handler);

// Whether windows can be shown: a toolkit platform is named (QT_QPA_PLATFORM, e.g. offscreen),
// or the display of the session answers.
bool HasDesktop();

// Tells systemd (when it started this process) the service state: "READY=1", "STOPPING=1".
// False when there is no service manager to tell or the state could not be sent.
bool NotifyServiceManager(const char* state);
// Whether the machine runs systemd.
bool SystemdRunning();

}  // namespace tarvolin
