// The web view on a socket that systemd bound before the program started (socket
// activation, tarvolin.socket): the test plays systemd's part. It holds a listening socket
// and starts the program with it as descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the
// program; after each stop the socket must still listen, with nothing left in its queue,
// for the next start. Without activation, a port another program holds is named as such.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "platform/paths.h"

namespace tarvolin {
namespace {

using namespace integration;
using tarvolin::testing::WaitForText;

// A listening TCP socket as PID 1 makes one for ListenStream=: inherited by children.
class SystemdSocket {
 public:
  explicit SystemdSocket(uint32_t address) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof(in);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&in), length) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
      ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(in.sin_port);
  }
  ~SystemdSocket() {
    if (fd_ >= 0) close(fd_);
  }
  SystemdSocket(const SystemdSocket&) = delete;
  SystemdSocket& operator=(const SystemdSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  bool Listening() const {
    int value = 0;
    socklen_t length = sizeof(value);
    return getsockopt(fd_, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
  }
  // Connections waiting to be accepted (systemd would start the service for them).
  bool HasWaiting() const {
    pollfd item{fd_, POLLIN, 0};
    return poll(&item, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The program in service mode started the way systemd starts an activated service.
bool StartActivated(ChildProcess* program, const SystemdSocket& socket, const std::string& log) {
  const std::string fd = std::to_string(socket.fd());
  const std::string moved = socket.fd() == 3 ? "" : " 3<&" + fd + " " + fd + "<&-";
  const std::string script = "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\" /srv" + moved;
  return program->Start({"/bin/sh", "-c", script, ProgramBinary("tarvolin")}, log);
}

// The status line of the answer to GET / at 127.0.0.1:port; "" without an answer in 20 s.
std::string StatusLine(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(static_cast<uint16_t>(port));
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[512];
      ssize_t got = 0;
      while (reply.find("\r\n") == std::string::npos && (got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

bool SetPasswordWithTarvolinctl(const TempHome& home) {
  ChildProcess ctl;
  int status = -1;
  return ctl.Start({"/bin/sh", "-c", "echo 'correct horse battery' | \"$0\" web-password", ProgramBinary("tarvolinctl")},
                   home.File("tarvolinctl.out")) &&
         ctl.Wait(kEventMs, &status) && status == 0;
}

int StopProgram(ChildProcess* program) {
  int status = -1;
  return program->Signal(SIGTERM) && program->Wait(kStopMs, &status) ? status : -1;
}

class SocketActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
    // Were the socket not served, the program would listen on a port of its own instead.
    SetDword("Web_Port", 0);
  }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  TempHome home_;
};

TEST_F(SocketActivation, TheProgramServesTheSocketSystemdBoundAndLeavesItListeningForTheNextStart) {
  ASSERT_TRUE(SetPasswordWithTarvolinctl(home_)) << ReadText(home_.File("tarvolinctl.out"));
  SystemdSocket bound(INADDR_LOOPBACK);
  ASSERT_GE(bound.fd(), 0);
  const std::string listens =
      "The web view listens on http://127.0.0.1:" + std::to_string(bound.port()) + "/ (the socket of tarvolin.socket";
  // A stop while the engine waits for the first browser, and one while the server runs.
  for (const bool browser : {false, true}) {
    SCOPED_TRACE(browser ? "stopped while serving" : "stopped before the first browser");
    const std::string log = home_.File(browser ? "served.log" : "waiting.log");
    ChildProcess program;
    ASSERT_TRUE(StartActivated(&program, bound, log));
    ASSERT_TRUE(WaitForText(log, listens, kUpMs)) << ReadText(log);
    if (browser) {
      EXPECT_EQ(StatusLine(bound.port()).substr(0, 9), "HTTP/1.1 ") << ReadText(log);
    }
    EXPECT_EQ(StopProgram(&program), 0) << ReadText(log);
    EXPECT_TRUE(bound.Listening()) << ReadText(log);
    EXPECT_FALSE(bound.HasWaiting()) << "a connection left for systemd to start the service again with";
  }
  // The socket as the stops left it serves the next start.
  ChildProcess again;
  const std::string log = home_.File("again.log");
  ASSERT_TRUE(StartActivated(&again, bound, log));
  ASSERT_TRUE(WaitForText(log, listens, kUpMs)) << ReadText(log);
  EXPECT_EQ(StatusLine(bound.port()).substr(0, 9), "HTTP/1.1 ") << ReadText(log);
  EXPECT_EQ(StopProgram(&again), 0) << ReadText(log);
  EXPECT_TRUE(bound.Listening());
}

TEST_F(SocketActivation, WithoutAPasswordASocketForEveryAddressIsNotServed) {
  SystemdSocket bound(INADDR_ANY);
  ASSERT_GE(bound.fd(), 0);
  const std::string log = home_.File("tarvolin.log");
  ChildProcess program;
  ASSERT_TRUE(StartActivated(&program, bound, log));
  EXPECT_TRUE(WaitForText(log, "until a password is set the web view serves this computer only; it serves nothing", kUpMs))
      << ReadText(log);
  EXPECT_EQ(ReadText(log).find("The web view listens on"), std::string::npos) << ReadText(log);
  EXPECT_EQ(StopProgram(&program), 0) << ReadText(log);
  EXPECT_TRUE(bound.Listening());
}

TEST_F(SocketActivation, WithoutASocketAPortAnotherProgramHoldsIsNamedAndTheEngineRunsOn) {
  ASSERT_TRUE(SetPasswordWithTarvolinctl(home_)) << ReadText(home_.File("tarvolinctl.out"));
  SystemdSocket squatter(INADDR_LOOPBACK);  // another user's program, first on the port
  ASSERT_GE(squatter.fd(), 0);
  SetString("Web_Address", "127.0.0.1");
  SetDword("Web_Port", static_cast<uint32_t>(squatter.port()));
  // The owner hears of it through the notifications as well: here the hook.
  const std::string heard = home_.File("alert.env");
  const std::string hook = home_.File("hook.sh");
  ASSERT_TRUE(WriteWholeFile(hook, "#!/bin/sh\nenv > " + heard + ".part && mv " + heard + ".part " + heard + "\n"));
  ASSERT_EQ(chmod(hook.c_str(), 0700), 0);
  SetString("Notify_Hook_Program", hook);
  Program program(home_);
  ASSERT_TRUE(program.Start());
  EXPECT_TRUE(program.WaitForLog("The web view cannot start: cannot listen on 127.0.0.1 port " +
                                     std::to_string(squatter.port()) + ": Address already in use (another program holds the port",
                                 kUpMs))
      << program.Log();
  EXPECT_TRUE(program.WaitForLog("Port scan:", kUpMs)) << program.Log();
  EXPECT_TRUE(WaitForText(heard, "TARVOLIN_EVENT=alert", kUpMs)) << program.Log();
  EXPECT_NE(ReadText(heard).find("TARVOLIN_ALERT=The web view cannot start: cannot listen on 127.0.0.1 port " +
                                 std::to_string(squatter.port())),
            std::string::npos)
      << ReadText(heard);
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

}  // namespace
}  // namespace tarvolin
