// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) handed to a reporter process.
//
// The handler runs on an alternate signal stack, so it also runs after a stack overflow.
// Everything it needs (the reporter's argument vector and environment, buffers for the
// numbers) is prepared at install time; on a fault it only fills in numbers, starts the
// reporter with fork and execve, allows it to trace this process, waits for it, and then
// ends the process by the signal's default action (so the exit status names the signal).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvolin {

// The fault facts the handler passes to the reporter, in this order, after the leading
// arguments: process id, faulting thread id, signal, si_code, fault address (hex "0x..."),
// access kind (kAccessRead, kAccessWrite, kAccessExecute, or kAccessUnknown).
constexpr int kFaultFactCount = 6;
constexpr int kAccessRead = 0;
constexpr int kAccessWrite = 1;
constexpr int kAccessExecute = 8;
constexpr int kAccessUnknown = -1;

// Installs the handler for the five fatal signals (keeping the previous actions) and gives
// the calling thread an alternate signal stack. The reporter runs as
//   program leading... <facts> trailing...
// with the environment of this moment. False when the handler could not be installed.
// The kernel is told to write no core file of its own (the soft RLIMIT_CORE becomes 0): a
// core, when one is wanted, is the reporter's.
// A second call replaces the reporter command.
bool InstallFatalSignalHandler(const std::string& program, const std::vector<std::string>& leading,
                               const std::vector<std::string>& trailing);
// Puts the previous actions back. The prepared command is kept (a late fault on another
// thread may still be in the handler).
void RemoveFatalSignalHandler();

// For tests: the handler faults on purpose once it has begun reporting, to show that a fault
// inside it ends the process instead of starting it again.
void SetFaultInFatalHandlerForTesting();
// For tests: the process lingers this long after the reporter has ended before it dies, as
// a slow end would, so that a restart made too early would find it still running.
void SetLingerInFatalHandlerForTesting(unsigned ms);

// An alternate signal stack for the calling thread for the life of the object (the fatal
// handler needs one on every thread that may overflow its stack). Threads started through
// WorkerThread have one already.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;
  bool Active() const { return active_; }

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
  bool active_ = false;
};

// Starts argv (argv[0] a full path) with the current environment as a new session once the
// process pid has ended, without waiting for either. False when the waiting process could
// not be started.
bool StartWhenProcessEnds(pid_t pid, const std::vector<std::string>& argv);

// Facts about the machine for a crash report.
struct MachineFacts {
  std::string machine;         // uname's machine: "x86_64", "aarch64", ...
  std::string system;          // uname's sysname: "Linux"
  std::string release;         // uname's release: "6.1.0-18-amd64"
  std::string version;         // uname's version text
  int processors = 0;          // processors online
  int cpuFamily = -1;          // "cpu family" of /proc/cpuinfo, -1 when not given
};
MachineFacts ReadMachineFacts();

// The target of /proc/<pid>/exe ("" when it cannot be read).
std::string ProcessExecutable(pid_t pid);

}  // namespace tarvolin
