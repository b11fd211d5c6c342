/*
 * Turns SIGINT, SIGTERM and SIGHUP into reads from a signalfd: blocked, they stay pending instead
 * of running default actions. The non-blocking descriptor lets ReadTerminationSignal return 0 at
 * once when nothing is pending.
 */
#include "platform/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace tarvolin {

int OpenTerminationSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int ReadTerminationSignal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    ssize_t n = read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    // A short read, or EAGAIN from the non-blocking descriptor, gives 0.
    return 0;
  }
}

}  // namespace tarvolin
