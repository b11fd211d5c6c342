// A modem line: one voice modem on one serial port. It opens the port with the port settings
// (detecting the modem type when none is set), keeps the command sections of the modem's
// command set, runs them, reads the modem and decodes what it reads into events. It knows
// nothing of devices or calls: what happens on the line reaches its owner as typed line
// events through LineEventSink.
//
// Threads: Open, Close, RunSection and WaitEvents run on the owner's worker thread (or
// after it has ended); BreakVoice may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modem/port_settings.h"

namespace tarvolin {

struct ModemPort;

// The command sections of a modem command set that a line keeps while open.
enum CommandSection : int {
  kCmdInitialize,
  kCmdDial,
  kCmdPickup,
  kCmdHangup,
  kCmdPlayback,
  kCmdRecord,
  kCmdStopPlayback,
  kCmdStopRecord,
  kCmdDle,
  kCmdModem,
  kCmdCallIn,       // optional from here on
  kCmdCallOut,
  kCmdPickupForce,
  kCmdHangupForce,
  kCommandSectionCount
};
constexpr int kRequiredCommandSections = 10;
extern const char* const kCommandSectionNames[kCommandSectionCount];

using CommandLines = std::vector<std::string>;

// Hardware call-progress report counters of a line.
struct LineCounters {
  uint32_t last_busy_time = 0;     // tick of the last modem busy report, 0 = none
  uint32_t last_silence_time = 0;  // tick of the last modem silence report, 0 = none
  uint32_t busy_count = 0;
  uint32_t silence_count = 0;
  uint32_t previous_busy_time = 0;  // tick of the modem busy report before the last, 0 = none
  uint32_t busy_cadence_time = 0;   // tick at which the tone detector last heard a busy-like
                                    // cadence in the recording, 0 = never
  uint32_t busy_repeat_time = 0;    // tick at which it last heard a busy-like tone again
  uint32_t busy_repeat_tone = 0;    // ... and that tone's length and the pause before it (ms)
  uint32_t busy_repeat_pause = 0;
};

// What the line tells its owner.
enum class LineEventType {
  kOnHook,        // a telephone on the line was hung up
  kOffHook,       // a telephone on the line was lifted
  kRing,
  kCallerNumber,  // value: the number (from caller ID or from tones in the audio)
  kCallerName,    // value: the name
  kCallerDigits,  // value: digits dialled on the line
  kKey,           // value: one touch-tone key
  kDialtone,      // the tone detector heard a dial tone
  kCallingTone,   // value: "1100" (fax CNG) or "1300" (data modem): a machine is calling
  kBreak,         // the call-progress filters end the current operation
};

struct LineEvent {
  LineEventType type;
  std::string value;
};

class LineEventSink {
 public:
  virtual ~LineEventSink() = default;
  // Called on the thread that reads the line; must not call back into the line's reads.
  virtual void OnLineEvent(const LineEvent& event) = 0;
  // Whether the current call already has a caller number.
  virtual bool HasCallerNumber() const = 0;
};

// What a wait for modem events found.
enum class LineWait {
  kQuiet,     // nothing arrived
  kRead,      // the modem said something (its events have been reported)
  kReleased,  // another application wants the port: the line has closed it
  kGone,      // the device file is gone (modem unplugged or switched off)
  kClosed,    // the line is not open
};

class ModemLine {
 public:
  explicit ModemLine(LineEventSink* sink);
  ~ModemLine();
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  // Opens COM<portNumber>: loads its settings, refuses while another application named in its
  // window list runs, detects the modem type when none is set (or its command set is missing),
  // reads the command sections and opens the port. Logs and returns false on failure.
  bool Open(int portNumber);
  // Drops DTR and closes the port; forgets the command set.
  void Close();
  bool IsOpen() const;

  // "COM<n>" once Open has read the settings, else empty.
  const std::string& Name() const { return name_; }
  const char* LogName() const { return name_.empty() ? "<?>" : name_.c_str(); }
  void SetName(const std::string& name) { name_ = name; }

  // Runs one command section: 1 on success, 0 when it fails, is absent or the line is closed.
  int RunSection(CommandSection section);
  const CommandLines* Commands(CommandSection section) const;
  const PortSettings* Settings() const { return settings_ ? &*settings_ : nullptr; }
  ModemPort* Port() const { return port_.get(); }

  // Reads the modem for up to timeoutMs and reports the events it reads.
  LineWait WaitEvents(int timeoutMs);

  // Ends a running voice stream at its next check.
  void BreakVoice();

  LineCounters& Counters() { return counters_; }
  void ClearCounters() { counters_ = LineCounters{}; }

  // Sets a command section without a command set file, and hands a port to the line or takes
  // it back (tests, and tools that drive a line on a port they opened themselves).
  void SetCommands(CommandSection section, CommandLines lines) { commands_[section] = std::move(lines); }
  void AttachPort(std::unique_ptr<ModemPort> port);
  std::unique_ptr<ModemPort> DetachPort();

  // Reports an event to the owner.
  void Report(LineEventType type, const std::string& value = std::string());
  bool HasCallerNumber() const { return sink_ && sink_->HasCallerNumber(); }

 private:
  LineEventSink* sink_;
  std::string name_;
  std::optional<PortSettings> settings_;
  std::optional<CommandLines> commands_[kCommandSectionCount];
  std::unique_ptr<ModemPort> port_;
  mutable std::mutex port_lock_;  // guards port_ against BreakVoice from other threads
  bool modem_manager_checked_ = false;  // whether ModemManager may probe the port was told once
  LineCounters counters_;
};

}  // namespace tarvolin
