// A Device stands for one telephone line: one voice modem on one serial port. It holds the
// state of the line and of the current call, runs a timer thread for delayed state changes
// and ticks, and offers the operations a behaviour script uses. ModemDevice is the one
// concrete kind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "devices/device_hooks.h"
#include "platform/threads.h"

namespace tarvolin {

// DeviceState flags.
enum DeviceStateFlag : uint16_t {
  kStateReady = 0x0001,
  kStateLocalOffHook = 0x0002,
  kStateLineTaken = 0x0004,
  kStatePlaying = 0x0008,
  kStateRecording = 0x0010,
  kStateRinging = 0x0020,
  kStateHasRung = 0x0040,
  kStateCallerIdentified = 0x0080,
  kStateCallerDigitsComplete = 0x0100,
  kStateBreak = 0x0200,
};

constexpr int kStateTimerCount = 64;
constexpr uint32_t kRingingHoldMs = 12000;   // ringing drops this long after the last ring
constexpr uint32_t kShortNumberDigitsMs = 10000;
constexpr uint32_t kLongNumberDigitsMs = 3333;
constexpr size_t kCallerTextMax = 31;        // caller number, caller name, device name
constexpr size_t kKeyEntryMax = 30;
constexpr size_t kAllKeysMax = 254;
// What stands for a key in the secret part of a call (after the '*' of remote access): never
// a touch-tone key, and not the first character of a keys field, so no outcome word.
constexpr char kMaskedKey = 'x';
constexpr size_t kCapturedKeysMax = 64;

// A delayed state change; free when all three fields are 0.
struct StateTimer {
  uint16_t clear_mask = 0;
  uint16_t set_mask = 0;
  uint32_t deadline = 0;  // tick; 0 = none
};

class Device {
 public:
  Device();
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // ---- operations of the concrete device ----
  virtual int Open(const char* portName) = 0;
  virtual void Close() = 0;
  virtual int Initialize() = 0;
  virtual int Pickup() = 0;
  virtual int Hangup() = 0;
  virtual int Dial() = 0;
  virtual int Play(const char* wavePath) = 0;
  virtual int Record(const char* wavePath) = 0;
  // Reads the modem for up to timeoutMs and turns what it reads into state changes.
  virtual int WaitEvents(int timeoutMs) = 0;
  virtual int StopVoice(int stopRecording, int stopPlayback) = 0;
  // Before a stop that must be heard at once (a key, a hang-up, a break): the line throws
  // away the playback audio it holds instead of playing it out. Nothing by default.
  virtual void DiscardPlayback() {}
  virtual void ClearLineCounters() = 0;
  virtual void OnTick(uint32_t secondsInState);

  // Starts the timer thread (delayed state changes and ticks). Called once the object is
  // complete, since the thread calls its virtual functions; false when it cannot start.
  bool StartTimerThread();

  // ---- state ----
  uint16_t GetState() const { return state_.load(); }
  // new = (state AND NOT clear) OR set, with the notices and lookups that follow a change.
  void ChangeState(uint16_t set, uint16_t clear);
  // Arms (or re-arms the timer with the same masks) a state change delayMs from now.
  void ScheduleStateChange(uint16_t set, uint16_t clear, uint32_t delayMs);
  // Logs the call when it is worth it and clears the call data; the state becomes ready.
  void ResetCall();
  // Whether the port works: from the moment a ChangeState sets kStateReady (the modem took
  // its set-up) until one clears it. ResetCall makes the device ready for the next call but
  // proves nothing about the port, so it leaves this as it was. The line-state hook hears a
  // device whose port does not work as not ready (offline), never idle.
  bool PortWorking() const { return port_working_.load(); }

  // ---- name and caller ----
  void SetName(const std::string& name);
  std::string GetName() const;  // "<?>" when empty
  void AnnounceName();
  void SetCallerId(const char* number, const char* name);
  void GetCallerId(std::string* number, std::string* name) const;
  void AppendCallerDigits(const char* text);

  // ---- rings and keys ----
  void OnRing();
  int GetRingCount() const;
  uint32_t MsSinceLastRing() const;
  int IsIncomingCall() const;
  void OnKey(char key);
  std::string GetKeyEntry() const;
  // Puts the key entry at a path of the script's own ("*" and digits), without counting
  // keys of the caller; a path that is not one is ignored.
  void SetKeyEntry(const std::string& path);
  std::string GetAllKeys() const;
  void SetTouchToneStopsVoice(bool on) { touch_tone_stops_voice_ = on; }

  // ---- keys a behaviour action reads itself (remote access: a PIN, a message menu) ----
  // While armed, a caller's '*' stops the voice and opens the call's secret part: from that
  // '*' on, every key of the call is kept in the call's keys (the caller log, notifications,
  // {Keys}) and in the program log as kMaskedKey only, and goes to the key queue below.
  void ArmSecretKeys(bool on);
  // Whether the secret part of the call has begun (a '*' came while armed). It lasts until
  // the first ring of the next call, so late keys of the call are masked as well.
  bool KeysMasked() const { return keys_masked_.load(); }
  // While on, keys are not added to the key entry but queued for TakeKeys, and each stops
  // the voice at once (a prompt or message ends at the key). Off empties the queue.
  void SetKeyCapture(bool on);
  // The queued keys, oldest first; the queue is empty afterwards.
  std::string TakeKeys();
  // The key as the call's keys and the program log show it (masked in the secret part).
  char ShownKey(char key) const;
  // Whether the caller of this call gave the remote-access PIN: only then do the message
  // actions of a behaviour work. ResetCall closes it.
  void SetRemoteAccessOpen(bool open) { remote_access_open_ = open; }
  bool RemoteAccessOpen() const { return remote_access_open_.load(); }
  bool GetTouchToneStopsVoice() const { return touch_tone_stops_voice_; }

  // ---- recordings and call data ----
  // Adds a finished WAVE recording to the call when it is long enough; 1 when listed.
  int AddRecording(const char* wavePath);
  std::string GetRecordings() const;
  bool CallToLog() const { return call_to_log_.load(); }
  // Marks the current call as screened out: the caller log entry carries the mark, and the
  // Device Status window and the popup show "(blocked)" after the caller's name.
  void MarkCallBlocked();
  bool CallBlocked() const { return call_blocked_.load(); }
  // Marks how the current call ends when the line told more than the call state shows: a
  // person took it on a telephone on the line, a fax or data machine called, caller ID of a
  // waiting call came. The first mark of a call stays; ResetCall clears it. A call a person
  // took or a fax keeps no recording.
  void MarkCallOutcome(CallOutcome outcome);
  CallOutcome MarkedOutcome() const { return static_cast<CallOutcome>(marked_outcome_.load()); }
  // Whether the line was taken at some time during the current call.
  bool LineWasTaken() const { return line_was_taken_.load(); }
  void SetCallTimeIfUnset();
  CallTime GetCallTime() const;

  // ---- notices ----
  void CallerNotice();
  void UpdatePopup();
  void PostNotice(uint32_t code, const char* text);
  uint32_t Id() const { return id_; }

  // Applies every due state timer at tick now; returns the ms until the next deadline
  // (0 when none is armed). The timer thread runs this; tests call it with their own ticks.
  uint32_t RunStateTimers(uint32_t now);
  // Seconds spent in the current state, rounded.
  uint32_t SecondsInState() const;

 protected:
  // Stops the timer thread; the concrete device calls it from its destructor before its
  // own parts go away (the base destructor calls it again harmlessly).
  void StopTimerThread();
  // Length in whole seconds of a WAVE file: (file size - data offset) / bytes per second;
  // 0 when it cannot be read.
  static int WaveSeconds(const char* wavePath);

 private:
  void TimerThreadBody();
  // Names the caller from the phone book; true when the name changed.
  bool LookUpCallerName();

  std::atomic<uint16_t> state_{0};
  std::atomic<uint32_t> state_time_{0};
  std::atomic<bool> call_to_log_{false};
  std::atomic<bool> line_was_taken_{false};
  std::atomic<bool> call_blocked_{false};
  std::atomic<uint8_t> marked_outcome_{0};  // a CallOutcome
  std::atomic<bool> port_working_{false};
  std::atomic<bool> name_from_book_{false};  // the caller's name is the phone book's
  std::atomic<bool> touch_tone_stops_voice_{false};
  std::atomic<bool> secret_armed_{false};
  std::atomic<bool> keys_masked_{false};
  std::atomic<bool> key_capture_{false};
  std::atomic<bool> remote_access_open_{false};
  const uint32_t id_;

  mutable std::mutex call_lock_;  // guards the texts, rings, timers and call time below
  std::string name_;
  std::string caller_number_;
  std::string caller_name_;
  int ring_count_ = 0;
  uint32_t last_ring_time_ = 0;
  std::string key_entry_ = "*";
  std::string all_keys_;
  std::string captured_keys_;  // keys queued for TakeKeys while key capture is on
  std::string recordings_;
  CallTime call_time_;
  std::array<StateTimer, kStateTimerCount> timers_{};

  Event wake_;
  WorkerThread timer_thread_;
  bool timer_started_ = false;
  bool timer_stopped_ = false;
};

}  // namespace tarvolin
