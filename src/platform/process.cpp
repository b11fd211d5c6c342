/*
 * Starts programs through posix_spawnp and handles process-wide signals and service-manager
 * messages. RunProgram and StartDetached both build a null-terminated pointer array from the
 * argument strings and give the child an empty signal mask, so signals that StartSignalWatcher
 * blocked are not blocked in children. RunProgram captures or discards output and waits for the
 * exit status, while StartDetached puts the child in its own process group and leaves reaping to a
 * detached thread. FileSizeLimit changes the process-wide RLIMIT_FSIZE and SIGXFSZ action while it
 * lives and restores both if it took effect.
 */
#include "platform/process.h"
#include "platform/windows.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/threads.h"

extern char** environ;

namespace tarvolin {

namespace {

// The pointers lead into argv's own strings, so the array is usable only while argv lives
// unchanged; the trailing nullptr ends the list as posix_spawnp requires.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const std::string& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int pipe_fds[2] = {-1, -1};
  // Both pipe ends are close-on-exec; the dup2 in the child gives standard output a copy without
  // that flag, so the child does not inherit the read end.
  if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child must not keep the signals this process has blocked for its watcher thread.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  auto args = ArgvPointers(argv);
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno; 0 means started.
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (output) {
    // The parent's write end must be closed before reading, or read would never see end of file
    // while this copy stays open; when the start failed, *output is left untouched.
    close(pipe_fds[1]);
    if (rc == 0) {
      output->clear();
      char buf[4096];
      for (;;) {
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 means every holder of the write end (the child and anything it started) closed it; any
        // other error also ends reading with what was gathered so far.
        if (n <= 0) break;
        output->append(buf, static_cast<size_t>(n));
      }
    }
    close(pipe_fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1, the same value as a failed start.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

FileSizeLimit::FileSizeLimit(int64_t maxBytes) {
  // A negative maxBytes or a failing getrlimit leaves the object inactive, and the destructor then
  // changes nothing.
  if (maxBytes < 0 || getrlimit(RLIMIT_FSIZE, &previous_) != 0) return;
  struct rlimit limit = previous_;
  limit.rlim_cur = static_cast<rlim_t>(maxBytes);
  // setrlimit rejects a soft limit above the hard one: with a hard limit of 1 MiB and maxBytes of
  // 10 MiB the soft limit becomes 1 MiB.
  if (previous_.rlim_max != RLIM_INFINITY && limit.rlim_cur > previous_.rlim_max) limit.rlim_cur = previous_.rlim_max;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // SIGXFSZ is ignored before the limit takes effect, so no write in between can end the process;
  // the old action is kept for the destructor.
  if (sigaction(SIGXFSZ, &ignore, &previous_action_) != 0) return;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    sigaction(SIGXFSZ, &previous_action_, nullptr);
    return;
  }
  active_ = true;
}

FileSizeLimit::~FileSizeLimit() {
  if (!active_) return;
  // The limit goes back before the signal action, so no write meets the limit while SIGXFSZ has
  // its default action again.
  setrlimit(RLIMIT_FSIZE, &previous_);
  sigaction(SIGXFSZ, &previous_action_, nullptr);
}

bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of 0 makes the child's own pid its group, so signals sent to this process's
  // group do not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  auto args = ArgvPointers(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reap it in the background so it does not stay a zombie.
  std::thread([pid] {
    SetCurrentThreadName("reaper");
    int status;
    // Only EINTR is retried; the thread ends once the child is reaped or waitpid fails otherwise.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void StartSignalWatcher(std::function<void(int signal)> handler) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // The signals must be blocked before the thread starts so that it and later threads inherit the
  // mask; they then stay pending for sigwait instead of taking their default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler = std::move(handler)] {
    SetCurrentThreadName("signals");
    for (;;) {
      int sig = 0;
      // The handler runs on this thread, one signal at a time, and the loop never ends.
      if (sigwait(&set, &sig) == 0) handler(sig);
    }
  }).detach();
}

bool HasDesktop() {
  // A platform named for the toolkit (offscreen for tests and pictures) needs no display.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Any non-empty value counts, such as offscreen; an empty one is treated as unset.
  if (platform && *platform) return true;
  return DisplayReachable();
}

// The notification protocol is one datagram to the socket systemd names in $NOTIFY_SOCKET (a
// path, or "@" for the abstract namespace). systemd keeps it stable for programs that speak it
// without libsystemd, whose compression and crypto libraries would cost the resident engine
// about 1 MB.
bool NotifyServiceManager(const char* state) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  if (!socket_name || (socket_name[0] != '/' && socket_name[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(socket_name);
  // A lone "/" or "@" is refused; a name filling sun_path exactly is allowed, because the address
  // length passed below counts bytes and needs no terminator.
  if (length < 2 || length > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socket_name, length);
  // An abstract name starts with a NUL byte in place of the "@".
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const size_t size = std::strlen(state);
  // MSG_NOSIGNAL keeps a send on a broken socket from raising SIGPIPE; with "@notify" (7 bytes)
  // the length is the header plus 7, so no trailing zero bytes become part of the abstract name.
  const ssize_t sent = sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
  // A partly sent datagram counts as failure.
  return sent == static_cast<ssize_t>(size);
}

bool SystemdRunning() {
  // systemd makes this folder early at boot; nothing else does.
  struct stat st {};
  return lstat("/run/systemd/system/", &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarvolin
