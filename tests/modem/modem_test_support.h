// Helpers of the modem tests: a private installation (TARVOLIN_HOME with a settings store),
// program-log queries, a device whose command sections are set by the test, and a
// pseudo-terminal whose master side the test reads and writes as the modem.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/modem_device.h"
#include "modem/modem_port.h"
#include "support/temp_home.h"

namespace tarvolin::test {

// A temporary installation for one test (TARVOLIN_HOME with an empty settings store) and a
// fresh program log. Removed at the end.
class TempHome {
 public:
  TempHome() {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  ~TempHome() { CloseProgramLog(); }
  const std::string& Dir() const { return home_.path(); }
  bool Ready() const { return !home_.path().empty(); }

 private:
  ::tarvolin::testing::TempHome home_;
};

// Log lines containing the fragment.
inline std::vector<std::string> LogLinesWith(const std::string& fragment) {
  std::vector<std::string> found;
  for (const std::string& line : ProgramLogLines())
    if (line.find(fragment) != std::string::npos) found.push_back(line);
  return found;
}
inline bool LogHas(const std::string& fragment) { return !LogLinesWith(fragment).empty(); }
inline std::string LogText() {
  std::string all;
  for (const std::string& line : ProgramLogLines()) all += line + "\n";
  return all;
}

// A ModemDevice whose command sections a test can set without a command set file.
class TestModemDevice : public ModemDevice {
 public:
  // The device and its line log under the same name.
  void SetName(const std::string& name) {
    ModemDevice::SetName(name);
    Line().SetName(name);
  }
  void SetSection(CommandSection section, std::vector<std::string> lines) {
    Line().SetCommands(section, std::move(lines));
  }
  void AttachPort(std::unique_ptr<ModemPort> port) { Line().AttachPort(std::move(port)); }
  std::unique_ptr<ModemPort> DetachPort() { return Line().DetachPort(); }
};

// A pseudo-terminal pair; the test plays the modem on the master side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      const char* name = ptsname(master_);
      if (name) slave_path_ = name;
      // Keep the slave open here so the master never sees a hang-up between the tests'
      // opens and closes of the slave.
      keep_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  }
  ~PseudoTerminal() {
    StopResponder();
    if (keep_ >= 0) close(keep_);
    if (master_ >= 0) close(master_);
  }
  bool Ready() const { return master_ >= 0 && !slave_path_.empty(); }
  const std::string& SlavePath() const { return slave_path_; }

  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
    tcdrain(master_);
  }
  // Everything the program wrote that arrives within waitMs.
  std::string Receive(int waitMs) {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, waitMs) == 1 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      waitMs = 20;
    }
    return out;
  }

  // Answers every command line (up to its carriage return) with reply(command); the bytes
  // received are kept in Received().
  void StartResponder(std::function<std::string(const std::string&)> reply) {
    StopResponder();
    stop_ = false;
    responder_ = std::thread([this, reply = std::move(reply)] {
      std::string line;
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) != 1 || !(p.revents & POLLIN)) continue;
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
          {
            std::lock_guard<std::mutex> guard(received_lock_);
            received_.push_back(buf[i]);
          }
          if (buf[i] == '\r') {
            std::string answer = reply(line);
            if (!answer.empty()) Send(answer);
            line.clear();
          } else {
            line.push_back(buf[i]);
          }
        }
      }
    });
  }
  void StopResponder() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
  }
  std::string Received() {
    std::lock_guard<std::mutex> guard(received_lock_);
    return received_;
  }

 private:
  int master_ = -1;
  int keep_ = -1;
  std::string slave_path_;
  std::thread responder_;
  std::atomic<bool> stop_{false};
  std::mutex received_lock_;
  std::string received_;
};

// A tarvolin-vmodem process on a pseudo-terminal reached through a link; timeline lines can
// be added while it runs (they count from the moment they arrive).
class VirtualModem {
 public:
  VirtualModem() = default;
  ~VirtualModem() { Stop(); }
  // Starts the modem and waits until its terminal exists; false when it does not start.
  // extra: further options ("--speed", "4", "--log", path).
  bool Start(const std::string& personality, const std::string& link, const std::string& timelineFile = "",
             const std::vector<std::string>& extra = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::string program = std::string(TARVOLIN_BIN_DIR) + "/tarvolin-vmodem";
      std::vector<std::string> args = {program, "--personality", personality, "--link", link, "--stdin"};
      if (!timelineFile.empty()) {
        args.push_back("--timeline");
        args.push_back(timelineFile);
      }
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ < 0) return false;
    // The first line of its output is the terminal's path: the modem is ready then.
    std::string line;
    pollfd p{stdout_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) == 1) {
      char buf[256];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    return line.find('\n') != std::string::npos;
  }
  // Adds a timeline line, e.g. "at 0 ring".
  void Command(const std::string& line) {
    std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(stdin_, text.data(), text.size());
  }
  pid_t Pid() const { return pid_; }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    stdin_ = stdout_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Port settings for COM1 on a device file.
inline PortSettings SettingsFor(const std::string& devicePath, int port = 1) {
  PortSettings s;
  s.port_name = "COM" + std::to_string(port);
  s.enabled = 1;
  s.device = devicePath;
  return s;
}

// A line owner that keeps every event the line reports.
class RecordingLineSink : public LineEventSink {
 public:
  void OnLineEvent(const LineEvent& event) override { events_.push_back(event); }
  bool HasCallerNumber() const override { return false; }
  size_t Count(LineEventType type) const {
    size_t n = 0;
    for (const LineEvent& e : events_) n += e.type == type;
    return n;
  }

 protected:
  std::vector<LineEvent> events_;
};

}  // namespace tarvolin::test
