// Test helpers for the virtual modem: a virtual modem running on a real pseudo-terminal in
// a thread of the test, a naive "host" on the slave side, and a small reader of modem
// command set files that sends their command lines the plain way (blanks dropped, <n>
// bytes and placeholders expanded, CR at the end; success when the expected reply shows
// up, failure at once on ERROR).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/descriptor_wait.h"
#include "platform/pseudo_terminal.h"
#include "platform/threads.h"
#include "vmodem_personality.h"
#include "vmodem_runner.h"
#include "vmodem_timeline.h"

namespace tarvolin::vmodem::testing {

inline uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A virtual modem on a pseudo-terminal, run by a thread of the test until destroyed.
class VmodemOnPty {
 public:
  explicit VmodemOnPty(const Personality& personality, Timeline timeline = {}, std::string logPath = {}) {
    options_.personality = &personality;
    options_.timeline = std::move(timeline);
    options_.log_path = std::move(logPath);
    std::future<std::string> slave = ready_.get_future();
    options_.on_ready = [this](const std::string& path) {
      announced_ = true;
      ready_.set_value(path);
    };
    thread_ = std::thread([this] {
      std::string error;
      result_ = RunVirtualModem(options_, stop_.Descriptor(), &error);
      if (!announced_) ready_.set_value("");
    });
    slave_ = slave.get();
  }
  ~VmodemOnPty() {
    stop_.Set();
    thread_.join();
  }
  const std::string& slave() const { return slave_; }
  int result() const { return result_; }

 private:
  RunnerOptions options_;
  std::promise<std::string> ready_;
  bool announced_ = false;  // touched by the modem's thread only
  Event stop_;
  std::thread thread_;
  std::string slave_;
  int result_ = 0;
};

// The program's side of the line, kept simple: an open slave terminal and what it read.
class Host {
 public:
  explicit Host(const std::string& path) : fd_(OpenRawTerminal(path)) {}
  ~Host() { CloseDescriptor(fd_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void Send(const std::string& bytes) {
    size_t done = 0;
    const uint64_t start = SteadyMs();
    while (done < bytes.size() && SteadyMs() - start < 5000) {
      long n = WriteDescriptor(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) return;
      if (n == 0) {
        WaitItem w{fd_, kWaitWritable, 0};
        WaitForDescriptors(&w, 1, 50);
      }
      done += static_cast<size_t>(n > 0 ? n : 0);
    }
  }

  // Reads for up to timeoutMs; stops early once `until` (case-insensitive) or, when
  // stopOnError, "ERROR" has arrived. Returns everything read in this call.
  std::string Read(const std::string& until, int timeoutMs, bool stopOnError = true) {
    std::string got;
    const uint64_t start = SteadyMs();
    for (;;) {
      if (!until.empty() && ContainsText(got.c_str(), until.c_str())) break;
      if (stopOnError && got.find("ERROR") != std::string::npos) break;
      const uint64_t spent = SteadyMs() - start;
      if (spent >= static_cast<uint64_t>(timeoutMs)) break;
      WaitItem r{fd_, kWaitReadable, 0};
      if (WaitForDescriptors(&r, 1, static_cast<int>(timeoutMs - spent)) <= 0) continue;
      char buf[4096];
      long n = ReadDescriptor(fd_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      if (n < 0) break;
    }
    return got;
  }

  // Sends "AT..." with a CR and reads until the final result (OK, ERROR, VCON, CONNECT).
  std::string Command(const std::string& command, int timeoutMs = 2000) {
    Send(command + "\r");
    std::string got;
    const uint64_t start = SteadyMs();
    while (SteadyMs() - start < static_cast<uint64_t>(timeoutMs)) {
      got += Read("\r\n", 100, false);
      for (const char* final : {"\r\nOK\r\n", "\r\nERROR\r\n", "\r\nVCON\r\n", "\r\nCONNECT\r\n",
                                "\r\nNO CARRIER\r\n"}) {
        if (got.find(final) != std::string::npos) return got;
      }
    }
    return got;
  }

 private:
  int fd_;
};

// ---------------------------------------------------------------------------------------
// Modem command set files, read the plain way.

struct CommandSetFile {
  std::string text;
  bool ok = false;

  explicit CommandSetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    ok = static_cast<bool>(in) || !text.empty();
  }

  // Lines of a section, trimmed, empty ones dropped; has=false when the header is absent.
  std::vector<std::string> Section(const std::string& name, bool* has = nullptr) const {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false, found = false;
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
      size_t b = line.find_first_not_of(" \t");
      line = b == std::string::npos ? "" : line.substr(b);
      if (!line.empty() && line[0] == '[') {
        if (found) break;
        inside = EqualsNoCase(line, "[" + name + "]");
        found = found || inside;
        continue;
      }
      if (inside && !line.empty()) lines.push_back(line);
    }
    if (has) *has = found;
    return lines;
  }

  std::string Option(const std::string& key) const {
    for (const std::string& line : Section("Options")) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      if (EqualsNoCase(k, key)) {
        std::string v = line.substr(eq + 1);
        size_t b = v.find_first_not_of(' ');
        return b == std::string::npos ? "" : v.substr(b);
      }
    }
    return "";
  }
};

inline int BitsPerSampleOf(const std::string& codec) {
  static const std::pair<const char*, int> table[] = {
      {"Rockwell2", 2}, {"Rockwell3", 3}, {"Rockwell4", 4}, {"Zyxel2", 2}, {"Zyxel3", 3},
      {"Zyxel4", 4},    {"Zyxel3N", 30},  {"8bitPCM", 8},   {"8bitSIG", 8}, {"16bit", 16},
      {"ALAW", 8},      {"ULAW", 8},
  };
  for (const auto& [name, bits] : table) {
    if (EqualsNoCase(codec, name)) return bits;
  }
  return 0;
}

// The bytes sent for a command text: blanks dropped, <n> / <Hn> / <Bn> bytes, {vbs} and
// {vsr} expanded, a CR at the end.
inline std::string CommandBytes(const std::string& command, const std::string& codec, int rate) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '<') {
      size_t j = i + 1;
      int base = 10;
      if (j < command.size() && (command[j] == 'H' || command[j] == 'h')) base = 16, ++j;
      else if (j < command.size() && (command[j] == 'B' || command[j] == 'b')) base = 2, ++j;
      const size_t close = command.find('>', j);
      if (close != std::string::npos) {
        out.push_back(static_cast<char>(std::stoi("0" + command.substr(j, close - j), nullptr, base) & 0xFF));
        i = close;
        continue;
      }
    }
    if (c == '{') {
      const std::string rest = command.substr(i);
      if (StartsWithNoCase(rest, "{vbs}")) {
        out += std::to_string(BitsPerSampleOf(codec));
        i += 4;
        continue;
      }
      if (StartsWithNoCase(rest, "{vsr}")) {
        out += std::to_string(rate);
        i += 4;
        continue;
      }
    }
    out.push_back(c);
  }
  return out + "\r";
}

struct LineResult {
  bool ok = false;
  bool error_seen = false;
  std::string reply;
};

// Sends one command line ("command = expected", split at the last "=").
inline LineResult RunCommandLineNaively(Host& host, const std::string& line, const std::string& codec, int rate,
                                        int timeoutMs = 2000) {
  LineResult r;
  const size_t eq = line.rfind('=');
  if (eq == std::string::npos) return r;
  std::string command = line.substr(0, eq);
  std::string expected = line.substr(eq + 1);
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  command = trim(command);
  expected = trim(expected);
  host.Send(CommandBytes(command, codec, rate));
  r.reply = host.Read(expected, timeoutMs, true);
  r.ok = ContainsText(r.reply.c_str(), expected.c_str()) != nullptr;
  r.error_seen = r.reply.find("ERROR") != std::string::npos;
  if (r.error_seen) r.ok = false;
  return r;
}

inline std::string ShippedFile(const std::string& name) { return std::string(TARVOLIN_SOURCE_DIR) + "/data/" + name; }

}  // namespace tarvolin::vmodem::testing
