#include "platform/limited_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/threads.h"

namespace tarvolin {

namespace {

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  for (const std::string& t : texts) ptrs.push_back(const_cast<char*>(t.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

// Waits for the child's end without blocking longer than ms; true when it was reaped.
bool Reap(pid_t pid, int ms, int* status) {
  for (int waited = 0;; waited += 20) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (waited >= ms) return false;
    usleep(20000);
  }
}

}  // namespace

LimitedRunResult RunLimited(const LimitedRun& run, const std::function<void(const std::string&)>& onLine) {
  LimitedRunResult result;
  if (run.argv.empty() || run.argv[0].empty()) {
    result.error = "no program named";
    return result;
  }
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (!run.working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.working_folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so the time limit ends whatever the program started; no signals
  // blocked (this process blocks some for its watcher thread).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  auto argv = Pointers(run.argv);
  auto envp = Pointers(run.environment);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.error = std::strerror(rc);
    return result;
  }
  result.started = true;
  const uint32_t start = TickCount();
  std::string pending;
  auto flush_lines = [&](bool all) {
    size_t at;
    while ((at = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      onLine(line);
      pending.erase(0, at + 1);
    }
    // A line without an end is handed on once it is long, or at the end of the output.
    if ((all && !pending.empty()) || pending.size() > 4096) {
      onLine(pending);
      pending.clear();
    }
  };
  bool ended_early = false;
  for (;;) {
    const uint32_t elapsed = TickCount() - start;
    if (elapsed >= static_cast<uint32_t>(run.time_limit_ms)) {
      result.timed_out = true;
      ended_early = true;
      break;
    }
    int w = WaitForDescriptor(fds[0], POLLIN, static_cast<int>(run.time_limit_ms - elapsed));
    if (w < 0) {
      result.stopped = KeepRunning() == 0;
      if (result.stopped) {
        ended_early = true;
        break;
      }
      continue;
    }
    if (w == 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed the pipe
    pending.append(buf, static_cast<size_t>(n));
    flush_lines(false);
  }
  int status = 0;
  bool reaped = false;
  if (ended_early) {
    kill(-pid, SIGTERM);
    reaped = Reap(pid, 2000, &status);
    if (!reaped) {
      kill(-pid, SIGKILL);
      reaped = Reap(pid, 5000, &status);
    }
  } else {
    // The output ended: the program is ending, or it closed its output and runs on.
    const uint32_t elapsed = TickCount() - start;
    const int left = run.time_limit_ms > static_cast<int>(elapsed) ? run.time_limit_ms - static_cast<int>(elapsed) : 0;
    reaped = Reap(pid, left, &status);
    if (!reaped) {
      result.timed_out = true;
      kill(-pid, SIGTERM);
      reaped = Reap(pid, 2000, &status);
      if (!reaped) {
        kill(-pid, SIGKILL);
        reaped = Reap(pid, 5000, &status);
      }
    }
  }
  // Whatever the group left running after its leader ended is ended too.
  if (ended_early || result.timed_out) kill(-pid, SIGKILL);
  close(fds[0]);
  flush_lines(true);
  if (reaped) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

}  // namespace tarvolin
