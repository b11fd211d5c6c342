// A device without a modem for the device tests: its operations succeed at once and it
// records what was asked of it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/device_hooks.h"

namespace tarvolin::testing {

class TestDevice : public Device {
 public:
  ~TestDevice() override {
    StopTimerThread();
    if (destroyed) *destroyed = true;
  }
  int Open(const char* portName) override {
    SetName(portName);
    if (fail_open) return 0;
    ChangeState(kStateReady, 0xFFFF);
    return 1;
  }
  void Close() override { ChangeState(kStateBreak, kStateReady); }
  int Initialize() override {
    StopVoice(1, 1);
    ResetCall();
    ++initializations;
    if (on_initialize) on_initialize();
    return 1;
  }
  int Pickup() override { ChangeState(kStateLineTaken, 0); return 1; }
  int Hangup() override { ChangeState(0, kStateLineTaken); return 1; }
  int Dial() override { return 1; }
  int Play(const char*) override { return 1; }
  int Record(const char*) override { return 1; }
  // Like a modem's read: returns as soon as something happened (what on_wait did, or the
  // modem going away), else after the time-out or a stop request.
  int WaitEvents(int timeoutMs) override {
    const uint16_t before = GetState();
    const uint32_t start = TickCount();
    if (on_wait) on_wait(this);
    if (ignore_stop) {
      // A worker stuck in a call that does not look at its stop request.
      is_stuck = true;
      while (!release_stuck) usleep(1000);
      return 0;
    }
    if (GetState() != before) return 1;
    while (!end_worker) {
      const uint32_t spent = TickCount() - start;
      if (spent >= static_cast<uint32_t>(timeoutMs)) return 0;
      if (!SleepMs(std::min<uint32_t>(timeoutMs - spent, 10))) return 0;
    }
    Close();
    return 0;
  }
  int StopVoice(int, int) override { ++voice_stops; return 1; }
  void ClearLineCounters() override {}

  bool fail_open = false;
  bool ignore_stop = false;
  std::atomic<bool> release_stuck{false};
  std::atomic<bool> is_stuck{false};
  std::atomic<int> initializations{0};
  std::atomic<int> voice_stops{0};
  std::function<void(TestDevice*)> on_wait;
  std::function<void()> on_initialize;
  // Set when the device is destroyed; the test keeps its own reference to the flag.
  std::shared_ptr<std::atomic<bool>> destroyed;
  // When set, the worker ends at its next wait (as when the modem has gone).
  std::atomic<bool> end_worker{false};
};

// Collects everything a device hands to the outside.
class Recorder : public DeviceNoticeSink, public CallLogSink, public CallerNameLookup {
 public:
  Recorder() {
    SetDeviceNoticeSink(this);
    SetCallLogSink(this);
    SetCallerNameLookup(this);
  }
  ~Recorder() override {
    SetDeviceNoticeSink(nullptr);
    SetCallLogSink(nullptr);
    SetCallerNameLookup(nullptr);
  }
  void OnDeviceNotice(const DeviceNotice& n) override {
    std::lock_guard<std::mutex> g(lock);
    notices.push_back(n);
  }
  void AppendCallerLogEntry(const CallRecord& call) override {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
  }
  void LookupCallerName(const std::string& number, std::string* name) override {
    std::lock_guard<std::mutex> g(lock);
    ++lookups;
    if (number == book_number) *name = book_name;
  }
  int Count(uint32_t code) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const auto& x : notices) n += x.code == code;
    return n;
  }
  std::vector<DeviceNotice> Notices(uint32_t code) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<DeviceNotice> out;
    for (const auto& x : notices)
      if (x.code == code) out.push_back(x);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    notices.clear();
  }

  std::mutex lock;
  std::vector<DeviceNotice> notices;
  std::vector<CallRecord> calls;
  int lookups = 0;
  std::string book_number, book_name;
};

// Collects what the line-state hook hears (installed while it lives).
class LineStateRecorder : public LineStateSink {
 public:
  struct Heard {
    std::string device;
    uint16_t state;
    std::string number, name;
  };
  LineStateRecorder() { SetLineStateSink(this); }
  ~LineStateRecorder() override { SetLineStateSink(nullptr); }
  void OnLineState(const std::string& deviceName, uint16_t state, const std::string& number,
                   const std::string& name) override {
    std::lock_guard<std::mutex> g(lock);
    heard.push_back({deviceName, state, number, name});
  }
  std::vector<Heard> All() {
    std::lock_guard<std::mutex> g(lock);
    return heard;
  }

  std::mutex lock;
  std::vector<Heard> heard;
};

}  // namespace tarvolin::testing
