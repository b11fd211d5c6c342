// A line without a modem for the behaviour tests: it records every operation a script asks
// of it, makes the files a recording would make, and moves the tick count instead of
// sleeping when it is told to wait for events.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/program_log.h"
#include "devices/device.h"
#include "platform/threads.h"
#include "support/voice_signal.h"

namespace tarvolin::testing {

// Writes a 16-bit mono 8000 Hz WAVE file holding the samples.
inline void WriteWaveSamples(const std::string& path, const std::vector<int16_t>& samples) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string header = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16);
  header += std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) + std::string("\x02\x00\x10\x00", 4);
  header += "data" + le32(data);
  std::ofstream out(path, std::ios::binary);
  out << header;
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

// A silent line of the given length (its data are zeros).
inline void WriteSilentWave(const std::string& path, int seconds) {
  WriteWaveSamples(path, std::vector<int16_t>(static_cast<size_t>(seconds) * 8000, 0));
}

// A caller speaking for the given length.
inline void WriteSpokenWave(const std::string& path, int seconds) {
  WriteWaveSamples(path, test::SpeechLikeSignal(8000, seconds));
}

class BehaviourTestDevice : public Device {
 public:
  explicit BehaviourTestDevice(const char* name = "COM1") { SetName(name); ChangeState(kStateReady, 0xFFFF); }
  ~BehaviourTestDevice() override { StopTimerThread(); }

  int Open(const char*) override { return 1; }
  void Close() override {}
  int Initialize() override { return 1; }
  int Pickup() override {
    ops.push_back("pickup");
    ChangeState(kStateLineTaken, 0);
    return 1;
  }
  int Hangup() override {
    ops.push_back("hangup");
    ChangeState(0, kStateLineTaken);
    return 1;
  }
  int Dial() override { return 1; }
  int Play(const char* path) override {
    ops.push_back(std::string("play ") + path);
    ++plays[path];
    if (on_play) on_play(this, path);
    return play_result;
  }
  int Record(const char* path) override {
    ops.push_back(std::string("record ") + path);
    if (record_seconds > 0) {
      if (record_voice) {
        WriteSpokenWave(path, record_seconds);
      } else {
        WriteSilentWave(path, record_seconds);
      }
    }
    return record_seconds;
  }
  int WaitEvents(int timeoutMs) override {
    ++waits;
    AdvanceTickCountForTesting(static_cast<uint32_t>(timeoutMs));
    if (on_wait) on_wait(this);
    return 0;
  }
  int StopVoice(int, int) override {
    ops.push_back("stop_voice");
    return 1;
  }
  void ClearLineCounters() override {}

  // An incoming call that has rung once just now.
  void Ring() {
    ChangeState(kStateHasRung, 0);
    OnRing();
  }

  std::vector<std::string> ops;
  std::map<std::string, int> plays;
  int play_result = 1;
  int record_seconds = 30;
  bool record_voice = true;  // the caller speaks; false: the line is silent
  int waits = 0;
  std::function<void(BehaviourTestDevice*, const std::string&)> on_play;
  std::function<void(BehaviourTestDevice*)> on_wait;
};

// Program-log lines that contain text.
inline std::vector<std::string> LogLinesWith(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : ProgramLogLines())
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// The message part of a log line (after its time prefix).
inline bool LogHasLine(const std::string& message) {
  for (const std::string& line : ProgramLogLines()) {
    if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
      return true;
  }
  return false;
}

}  // namespace tarvolin::testing
