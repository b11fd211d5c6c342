// ModemDevice: a Device whose operations are modem commands sent over its serial port.
// Open (command sets and modem detection) and WaitEvents (event decoding) belong to the
// modem driver and are defined there; the call operations are here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "devices/device.h"

namespace tarvolin {

struct ModemPort;

// The command sections of a modem command set that a device keeps while open.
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
};

class ModemDevice : public Device {
 public:
  ModemDevice();
  ~ModemDevice() override;

  int Open(const char* portName) override;  // modem driver
  void Close() override;
  int Initialize() override;
  int Pickup() override;
  int Hangup() override;
  int Dial() override;
  int Play(const char* wavePath) override;
  int Record(const char* wavePath) override;
  int WaitEvents(int timeoutMs) override;  // modem driver
  int StopVoice(int stopRecording, int stopPlayback) override;
  void ClearLineCounters() override;

  // Runs one command section on the port: 1 on success, 0 when it fails or is absent.
  int SendSection(CommandSection section);

  ModemPort* Port() const { return port_; }
  const PortSettings* Settings() const { return port_settings_.get(); }
  const CommandLines* Commands(CommandSection section) const {
    return commands_[section] ? &*commands_[section] : nullptr;
  }
  LineCounters& Counters() { return line_counters_; }

 protected:
  std::unique_ptr<PortSettings> port_settings_;
  ModemPort* port_ = nullptr;  // owned; closed by Close
  std::optional<CommandLines> commands_[kCommandSectionCount];
  LineCounters line_counters_;
  std::mutex device_lock_;  // guards the command texts and the port while loaded or released
};

}  // namespace tarvolin
