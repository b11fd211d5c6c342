// Real servers for the notification tests, started by the tests on free ports of 127.0.0.1:
// Debian's Mosquitto broker with a mosquitto_sub subscriber, and an aiosmtpd mail sink.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "integration/program_harness.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin::notify_test {

using integration::WaitUntil;
using testing::ChildProcess;
using testing::ReadText;
using testing::WriteTestFile;

// A port of 127.0.0.1 that nothing listens on now.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// mosquitto on 127.0.0.1:port, keeping what durable subscribers missed across its restarts.
class Broker {
 public:
  Broker(const std::string& folder, int port) : folder_(folder), port_(port) {}
  bool Start() {
    WriteTestFile(folder_ + "/mosquitto.conf",
                  "listener " + std::to_string(port_) + " 127.0.0.1\n"
                  "allow_anonymous true\n"
                  "user root\n"
                  "persistence true\n"
                  "persistence_location " + folder_ + "/\n"
                  "autosave_interval 1\n");
    if (!process_.Start({"/usr/sbin/mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/mosquitto.out"))
      return false;
    return WaitUntil([&] { return Listening(port_); }, 10000);
  }
  bool Stop() {
    int status = -1;
    return process_.Signal(SIGTERM) && process_.Wait(10000, &status);
  }
  int port() const { return port_; }

 private:
  std::string folder_;
  int port_;
  ChildProcess process_;
};

// mosquitto_sub -v on topics, durable (-c, QoS 1), its output in a file.
class Subscriber {
 public:
  Subscriber(const std::string& file, int port) : file_(file), port_(port) {}
  bool Start(const std::vector<std::string>& topics) {
    std::vector<std::string> argv = {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port_),
                                     "-v", "-q", "1", "-c", "-i", "tarvolin-test-subscriber"};
    for (const std::string& t : topics) {
      argv.push_back("-t");
      argv.push_back(t);
    }
    argv.push_back("-t");
    argv.push_back("probe/#");
    if (!process_.Start(argv, file_)) return false;
    // Ready once a probe comes through.
    return WaitUntil(
        [&] {
          testing::ChildProcess pub;
          int status = -1;
          pub.Start({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-t", "probe/x", "-m",
                     "ping"},
                    file_ + ".pub");
          pub.Wait(5000, &status);
          return ReadText(file_).find("probe/x ping") != std::string::npos;
        },
        15000);
  }
  std::string Output() const { return ReadText(file_); }
  bool Stop() {
    int status = -1;
    return process_.Signal(SIGTERM) && process_.Wait(5000, &status);
  }

 private:
  std::string file_;
  int port_;
  ChildProcess process_;
};

// The aiosmtpd sink of tests/notifications/smtp_sink.py.
class MailSink {
 public:
  MailSink(const std::string& folder, int port) : folder_(folder), port_(port) {}
  // reject: every recipient is refused; auth: AUTH is offered without TLS (auth.log notes
  // each login).
  bool Start(bool reject = false, bool auth = false) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARVOLIN_SOURCE_DIR) + "/tests/notifications/smtp_sink.py",
                                     "--port", std::to_string(port_), "--dir", folder_};
    if (reject) argv.push_back("--reject");
    if (auth) argv.push_back("--auth");
    if (!process_.Start(argv, folder_ + ".out")) return false;
    return WaitUntil([&] { return ReadText(folder_ + ".out").find("ready") != std::string::npos; }, 20000);
  }
  bool Stop() {
    int status = -1;
    return process_.Signal(SIGTERM) && process_.Wait(10000, &status);
  }
  // The file of mail n (1 for the first) with the suffix (".eml", ".headers", ".body").
  std::string File(int n, const std::string& suffix) const { return folder_ + "/" + std::to_string(n) + suffix; }
  const std::string& folder() const { return folder_; }
  int port() const { return port_; }

 private:
  std::string folder_;
  int port_;
  ChildProcess process_;
};

}  // namespace tarvolin::notify_test
