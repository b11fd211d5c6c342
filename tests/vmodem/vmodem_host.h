// Test helpers for the virtual modem: a virtual modem running on a real pseudo-terminal in
// a thread of the test, a naive "host" on the slave side, and the program's reader of
// modem command set files with a plain sender of their command lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/profile_file.h"
#include "core/text.h"
#include "modem/command_set.h"
#include "platform/descriptor_wait.h"
#include "platform/paths.h"
#include "platform/pseudo_terminal.h"
#include "platform/threads.h"
#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"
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
  int result() const { return result_.load(); }

 private:
  RunnerOptions options_;
  std::promise<std::string> ready_;
  bool announced_ = false;  // touched by the modem's thread only
  Event stop_;
  std::thread thread_;
  std::string slave_;
  std::atomic<int> result_{0};  // written by the modem's thread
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
// Modem command set files, read by the program's own reader and sent as the program
// encodes them; the reply check stays plain (success when the expected reply shows up,
// failure at once on ERROR), so that a refusal is seen without the command engine's waits.

struct CommandSetFile {
  std::string text;
  bool ok = false;

  explicit CommandSetFile(const std::string& path) { ok = ReadWholeFile(path, &text); }

  // The section's cleaned lines; has=false when the header is absent.
  std::vector<std::string> Section(const std::string& name, bool* has = nullptr) const {
    std::optional<std::vector<std::string>> lines = SectionFromText(text, name);
    if (has) *has = lines.has_value();
    return lines ? *lines : std::vector<std::string>{};
  }

  // A key of the "Options" section, as the port reads it.
  std::string Option(const std::string& key) const { return ProfileStringFromText(text, "Options", key, "", 31); }
  int SampleRate() const { return ProfileIntFromText(text, "Options", "Sample_Rate", 0); }
};

struct LineResult {
  bool ok = false;
  bool error_seen = false;
  std::string reply;
};

// Sends one command line ("command = expected", split at the last "=").
inline LineResult RunCommandLineNaively(Host& host, const std::string& line, const std::string& codec, int rate,
                                        int timeoutMs = 2000) {
  LineResult r;
  CommandLine parts;
  if (!SplitCommandLine(line, &parts)) return r;
  // The voice-format id comes from the modem's +VSM=? list in the program; the virtual
  // modem's default list has 8-bit unsigned PCM at 1. The speed placeholder uses 115200.
  std::string command = parts.command;
  if (const char* vsm = ContainsText(command.c_str(), "{vsm}"))
    command.replace(static_cast<size_t>(vsm - command.c_str()), 5, "1");
  host.Send(EncodeCommand(command, rate, codec, 115200));
  r.reply = host.Read(parts.reply, timeoutMs, true);
  r.ok = ContainsText(r.reply.c_str(), parts.reply.c_str()) != nullptr;
  r.error_seen = r.reply.find("ERROR") != std::string::npos;
  if (r.error_seen) r.ok = false;
  return r;
}

// Voice data as the modem sent it (DLE shielded, events mixed in) decoded with a codec into
// PCM; the DLE codes in it go to *codes when given.
inline std::vector<int16_t> DecodeModemVoice(const std::string& codec, const std::string& shielded,
                                             std::string* codes = nullptr) {
  UnshieldedStream s = RemoveDleShielding(reinterpret_cast<const uint8_t*>(shielded.data()), shielded.size());
  if (codes) codes->assign(s.codes.begin(), s.codes.end());
  std::vector<int16_t> pcm;
  VoiceCodecPtr decoder = MakeVoiceCodec(codec.c_str(), false);
  if (!decoder) return pcm;
  std::vector<uint8_t> out(65536);
  size_t offset = 0;
  while (offset < s.data.size()) {
    uint32_t in = static_cast<uint32_t>(std::min<size_t>(s.data.size() - offset, 4096));
    uint32_t produced = static_cast<uint32_t>(out.size());
    if (DecodeVoice(decoder.get(), s.data.data() + offset, &in, out.data(), &produced) < 1 || in == 0) break;
    for (uint32_t k = 0; k + 1 < produced; k += 2) pcm.push_back(static_cast<int16_t>(out[k] | (out[k + 1] << 8)));
    offset += in;
  }
  return pcm;
}

// The peak amplitude of the 425 Hz component (the line's busy and dial tone) in each 100 ms
// block of PCM (Goertzel).
inline std::vector<double> ToneLevels(const std::vector<int16_t>& pcm, int rate) {
  std::vector<double> levels;
  const size_t n = static_cast<size_t>(rate / 10);
  const double w = 2.0 * M_PI * 425.0 / rate;
  for (size_t start = 0; n > 0 && start + n <= pcm.size(); start += n) {
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double s0 = pcm[start + i] + 2.0 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    levels.push_back(2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n));
  }
  return levels;
}

// The share of 100 ms blocks with 425 Hz tone in them (peak amplitude above 1500), and how
// often the tone came or went from one block to the next.
struct ToneShape {
  double on = 0;
  int switches = 0;
};

inline ToneShape ShapeOf(const std::vector<int16_t>& pcm, int rate) {
  const std::vector<double> levels = ToneLevels(pcm, rate);
  ToneShape shape;
  if (levels.empty()) return shape;
  int on = 0;
  bool last = levels[0] > 1500;
  for (double l : levels) {
    const bool now = l > 1500;
    on += now;
    if (now != last) ++shape.switches;
    last = now;
  }
  shape.on = static_cast<double>(on) / static_cast<double>(levels.size());
  return shape;
}

inline std::string ShippedFile(const std::string& name) { return std::string(TARVOLIN_SOURCE_DIR) + "/data/" + name; }

}  // namespace tarvolin::vmodem::testing
