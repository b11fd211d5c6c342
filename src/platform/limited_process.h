// Running a helper program with a time limit: an argument vector (never a shell), an
// environment of its own, a working folder, and its output handed back line by line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvolin {

struct LimitedRun {
  std::vector<std::string> argv;         // argv[0] is the program's path (not searched in PATH)
  std::vector<std::string> environment;  // "NAME=value" entries: the child's whole environment
  std::string working_folder;            // "" keeps the caller's
  int time_limit_ms = 30000;
};

struct LimitedRunResult {
  bool started = false;
  bool timed_out = false;   // ended by the time limit (SIGTERM, then SIGKILL after 2 s)
  bool stopped = false;     // ended because the calling thread was asked to stop
  int exit_status = -1;     // the exit code, or -1
  int signal = 0;           // the signal that ended it, or 0
  std::string error;        // why it could not be started
};

// Starts the program in a process group of its own with standard input from /dev/null and
// standard output and error into one pipe, hands each output line (without its line end) to
// onLine as it comes, and waits for its end. At the time limit, or when the calling thread is
// asked to stop, the whole group is ended. Returns the result; started is false when the
// program could not be run.
LimitedRunResult RunLimited(const LimitedRun& run, const std::function<void(const std::string&)>& onLine);

// The host name of this machine ("localhost" when it cannot be read).
std::string HostName();

}  // namespace tarvolin
