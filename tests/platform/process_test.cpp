/*
 * Tests RunProgram's exit status, captured output and -1 for a missing program, and that a signal
 * blocked in the caller is not blocked in the child. Also tests NotifyServiceManager: it sends
 * each state string as one datagram to the socket named by NOTIFY_SOCKET, either a file path or an
 * "@" abstract name, and returns false when the variable is unset, relative or names no socket.
 * NotifySocket binds the receiving end, and the test reads it without blocking.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvolin {
namespace {

TEST(RunProgram, ReturnsTheExitStatusAndTheOutput) {
  std::string out;
  // The exit status of sh, 3, is returned, and only echo's line is captured.
  EXPECT_EQ(RunProgram({"sh", "-c", "echo hello; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunProgram({"no-such-program-tarvolin"}), -1);
}

TEST(RunProgram, ChildrenDoNotInheritBlockedSignals) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // SIGTERM is blocked only around the call, and the old mask is restored before any assertion.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::string out;
  // SigBlk of /proc/self/status: bit 15 (value 0x4000) is SIGTERM.
  RunProgram({"grep", "SigBlk", "/proc/self/status"}, &out);  // not through sh, which unblocks
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_NE(out.find("SigBlk:"), std::string::npos);
  // The SigBlk value is hexadecimal, and signal n sits at bit n-1.
  unsigned long long mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGTERM - 1)), 0u) << out;
}

// A datagram socket standing in for systemd's notification socket: a file in a fresh folder,
// or a name in the abstract namespace.
class NotifySocket {
 public:
  explicit NotifySocket(bool abstract) {
    // SOCK_CLOEXEC keeps the socket out of any program the code under test starts.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (abstract) {
      name_ = "@tarvolin-notify-test-" + std::to_string(getpid());
    } else {
      char folder[] = "/tmp/tarvolin-notify-XXXXXX";
      // mkdtemp creates a fresh folder. folder_ is non-empty only in the path form, which tells
      // the destructor to remove the socket file and the folder.
      folder_ = mkdtemp(folder);
      name_ = folder_ + "/notify";
    }
    std::memcpy(address.sun_path, name_.data(), name_.size());
    // The "@" is replaced by NUL, and the length passed counts only the name's bytes, so no
    // trailing NULs become part of the abstract name.
    if (abstract) address.sun_path[0] = '\0';
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size())) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    if (!folder_.empty()) {
      unlink(name_.c_str());
      rmdir(folder_.c_str());
    }
  }
  bool bound() const { return bound_; }
  const std::string& name() const { return name_; }
  std::string Receive() {
    char buffer[256];
    // MSG_DONTWAIT returns at once, so an empty string means no datagram was waiting.
    ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::string folder_, name_;
};

TEST(NotifyServiceManager, SendsTheStateToTheSocketSystemdNames) {
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const char* saved = std::getenv("NOTIFY_SOCKET");
  const std::string keep = saved ? saved : "";
  for (bool abstract : {false, true}) {
    NotifySocket manager(abstract);
    ASSERT_TRUE(manager.bound()) << manager.name();
    setenv("NOTIFY_SOCKET", manager.name().c_str(), 1);
    EXPECT_TRUE(NotifyServiceManager("READY=1")) << manager.name();
    EXPECT_EQ(manager.Receive(), "READY=1") << manager.name();
    EXPECT_TRUE(NotifyServiceManager("STOPPING=1"));
    EXPECT_EQ(manager.Receive(), "STOPPING=1");
  }
  // No manager, a relative name, or a socket nobody listens on: nothing is sent.
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  setenv("NOTIFY_SOCKET", "relative/notify", 1);
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  setenv("NOTIFY_SOCKET", "/nonexistent-tarvolin/notify", 1);
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  // Restores NOTIFY_SOCKET as it was, or unsets it, so later tests are not sent notifications.
  if (saved) {
    setenv("NOTIFY_SOCKET", keep.c_str(), 1);
  } else {
    unsetenv("NOTIFY_SOCKET");
  }
}

}  // namespace
}  // namespace tarvolin
