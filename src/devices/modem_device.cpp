#include "devices/modem_device.h"

#include "core/program_log.h"
#include "modem/command_engine.h"
#include "modem/modem_port.h"

namespace tarvolin {

const char* const kCommandSectionNames[kCommandSectionCount] = {
    "Initialize", "Dial",   "Pickup",  "Hangup",   "Playback",     "Record",       "Stop_Playback",
    "Stop_Record", "DLE",   "Modem",   "Call_IN",  "Call_OUT",     "Pickup_Force", "Hangup_Force",
};

ModemDevice::ModemDevice() = default;

ModemDevice::~ModemDevice() {
  Close();
  StopTimerThread();
}

int ModemDevice::SendSection(CommandSection section) {
  return RunCommandSection(port_, Commands(section));
}

void ModemDevice::Close() {
  StopVoice(1, 1);
  ChangeState(kStateBreak, kStateReady);
  std::lock_guard<std::mutex> guard(device_lock_);
  if (port_) CloseModemPort(port_);
  port_ = nullptr;
  port_settings_.reset();
  for (auto& commands : commands_) commands.reset();
}

int ModemDevice::Initialize() {
  StopVoice(1, 1);
  ResetCall();
  ClearLineCounters();
  return SendSection(kCmdInitialize);
}

int ModemDevice::Pickup() {
  if (!StopVoice(1, 1)) return 0;
  if (GetState() & kStateLineTaken) return 1;
  SendSection(IsIncomingCall() ? kCmdCallIn : kCmdCallOut);
  if (!(GetState() & kStateLocalOffHook)) SendSection(kCmdPickupForce);
  if (!SendSection(kCmdPickup)) return 0;
  ChangeState(kStateLineTaken, 0);
  return 1;
}

int ModemDevice::Hangup() {
  StopVoice(1, 1);
  if (!(GetState() & kStateLineTaken)) return 1;
  if (!(GetState() & kStateLocalOffHook)) SendSection(kCmdHangupForce);
  if (!SendSection(kCmdHangup)) return 0;
  ChangeState(0, kStateLineTaken);
  ClearLineCounters();
  return 1;
}

int ModemDevice::Dial() {
  if (!StopVoice(1, 1)) return 0;
  SendSection(kCmdCallOut);
  if (!SendSection(kCmdDial)) return 0;
  ChangeState(kStateLineTaken, 0);
  return 1;
}

int ModemDevice::Play(const char* wavePath) {
  StopVoice(1, 0);
  Log("%s: cannot play \"%s\": voice streams are not available in this build", GetName().c_str(),
      wavePath ? wavePath : "");
  return 0;
}

int ModemDevice::Record(const char* wavePath) {
  StopVoice(0, 1);
  Log("%s: cannot record \"%s\": voice streams are not available in this build", GetName().c_str(),
      wavePath ? wavePath : "");
  return 0;
}

int ModemDevice::StopVoice(int stopRecording, int stopPlayback) {
  if (!port_) return 1;
  BreakVoiceStream(port_);
  if (stopRecording && (GetState() & kStateRecording)) {
    if (!SendSection(kCmdStopRecord)) return 0;
    ChangeState(0, kStateRecording);
  }
  if (stopPlayback && (GetState() & kStatePlaying)) {
    if (!SendSection(kCmdStopPlayback)) return 0;
    ChangeState(0, kStatePlaying);
  }
  return 1;
}

void ModemDevice::ClearLineCounters() { line_counters_ = LineCounters{}; }

}  // namespace tarvolin
