/*
 * Runs a function in a forked child that has dropped to another uid, with the gid set to the same
 * number and supplementary groups cleared, and returns the child's exit code. Only root may switch
 * users.
 */
#include "support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvolin::testing {

bool CanRunAsOtherUser() { return geteuid() == 0; }

int RunAsUser(uid_t uid, const std::function<int()>& body) {
  // Flushing first keeps buffered output from being written again by the child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Exit code 126 marks a failed switch of user.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0 ||
        geteuid() != uid)
      _exit(126);
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarvolin::testing
