#include "devices/modem_device.h"

#include "core/program_log.h"
#include "core/text.h"
#include "modem/line_voice.h"

namespace tarvolin {

int PortNumberFromName(const char* portName) {
  const char* p = portName ? portName : "";
  if (StartsWithNoCase(p, "COM")) p += 3;
  int number = 0;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    digits = true;
    if (number < 100000) number = number * 10 + (*p - '0');
    ++p;
  }
  return digits ? number : 0;
}

ModemDevice::ModemDevice() : line_(this) {}

ModemDevice::~ModemDevice() {
  // The timer thread calls back into this object: stop it before the line goes away.
  StopTimerThread();
  Close();
}

int ModemDevice::Open(const char* portName) {
  const int number = PortNumberFromName(portName);
  if (number < 1) Log("Wrong port number: %d", number);
  const bool opened = line_.Open(number);
  if (!line_.Name().empty()) SetName(line_.Name());
  return opened ? 1 : 0;
}

void ModemDevice::Close() {
  StopVoice(1, 1);
  ChangeState(kStateBreak, kStateReady);
  line_.Close();
}

int ModemDevice::Initialize() {
  StopVoice(1, 1);
  ResetCall();
  ClearLineCounters();
  if (!line_.IsOpen()) {
    ChangeState(0, kStateReady);
    return 0;
  }
  if (!SendSection(kCmdInitialize)) {
    Log("%s: initialisation of the modem failed; the port is opened again later", GetName().c_str());
    ChangeState(0, kStateReady);
    return 0;
  }
  ChangeState(kStateReady, 0);
  return 1;
}

int ModemDevice::Pickup() {
  if (!StopVoice(1, 1)) return 0;
  if (GetState() & kStateLineTaken) return 1;
  if (MarkedOutcome() == CallOutcome::kAnsweredByPerson) {
    Log("%s: a person answered the call on a telephone on the line; the line is not taken", GetName().c_str());
    return 0;
  }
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
  if (!wavePath) return 0;
  StopVoice(1, 0);
  if (!line_.IsOpen()) return 0;
  // The modem stays in playback mode between files until StopVoice ends it.
  if (!(GetState() & kStatePlaying)) {
    if (!SendSection(kCmdPlayback)) return 0;
    ChangeState(kStatePlaying, 0);
  }
  return PlayOnLine(line_, wavePath);
}

int ModemDevice::Record(const char* wavePath) {
  if (!wavePath) return 0;
  StopVoice(0, 1);
  if (!line_.IsOpen()) return 0;
  if (!(GetState() & kStateRecording)) {
    if (!SendSection(kCmdRecord)) return 0;
    ChangeState(kStateRecording, 0);
  }
  return static_cast<int>(RecordOnLine(line_, wavePath));
}

int ModemDevice::WaitEvents(int timeoutMs) {
  switch (line_.WaitEvents(timeoutMs)) {
    case LineWait::kRead:
      return 1;
    case LineWait::kReleased:
      // The line closed its port for another application.
      Close();
      return 0;
    case LineWait::kGone:
      Log("%s: the modem has gone; the port is opened again when it is back", GetName().c_str());
      Close();
      return 0;
    case LineWait::kQuiet:
    case LineWait::kClosed:
      return 0;
  }
  return 0;
}

int ModemDevice::StopVoice(int stopRecording, int stopPlayback) {
  if (!line_.IsOpen()) return 1;
  line_.BreakVoice();
  // A key or an event read while the modem's mode is being ended only breaks the stream.
  if (stopping_voice_) return 1;
  stopping_voice_ = true;
  int ok = 1;
  if (stopRecording && (GetState() & kStateRecording)) {
    if (RunStopRecordSection(line_)) ChangeState(0, kStateRecording);
    else ok = 0;
  }
  if (ok && stopPlayback && (GetState() & kStatePlaying)) {
    if (SendSection(kCmdStopPlayback)) ChangeState(0, kStatePlaying);
    else ok = 0;
  }
  stopping_voice_ = false;
  return ok;
}

void ModemDevice::DiscardPlayback() {
  if (!line_.IsOpen() || stopping_voice_ || !(GetState() & kStatePlaying)) return;
  DiscardQueuedPlayback(line_);
}

void ModemDevice::ClearLineCounters() { line_.ClearCounters(); }

void ModemDevice::Break() {
  DiscardPlayback();
  StopVoice(1, 1);
  ChangeState(kStateBreak, 0);
}

void ModemDevice::OnLineEvent(const LineEvent& event) {
  switch (event.type) {
    case LineEventType::kOnHook:
      if (GetState() & kStateLocalOffHook) {
        ChangeState(kStateBreak, kStateLocalOffHook);
        DiscardPlayback();
        StopVoice(1, 1);
      }
      break;
    case LineEventType::kOffHook:
      OnTelephoneLifted();
      break;
    case LineEventType::kRing:
      ChangeState(kStateHasRung, 0);
      OnRing();
      break;
    case LineEventType::kCallerNumber:
      SetCallerId(event.value.c_str(), nullptr);
      break;
    case LineEventType::kCallerName:
      SetCallerId(nullptr, event.value.c_str());
      break;
    case LineEventType::kCallerDigits:
      AppendCallerDigits(event.value.c_str());
      break;
    case LineEventType::kKey:
      if (event.value.empty()) break;
      Log("%s: key %c", GetName().c_str(), ShownKey(event.value[0]));
      OnKey(event.value[0]);
      break;
    case LineEventType::kDialtone:
      if (GetState() & kStateHasRung) Break();
      break;
    case LineEventType::kBreak:
      Break();
      break;
    case LineEventType::kCallingTone:
      OnCallingTone(event.value);
      break;
  }
}

void ModemDevice::OnTelephoneLifted() {
  const uint16_t state = GetState();
  ChangeState(kStateLocalOffHook, 0);
  // A telephone lifted during a call that rang: a person answers it. The machine leaves the
  // call to them at once: it stops playing or recording and gives the line up (the script
  // ends on the break), or never takes it while it still rings.
  if (!(state & kStateHasRung) || MarkedOutcome() == CallOutcome::kAnsweredByPerson) return;
  MarkCallOutcome(CallOutcome::kAnsweredByPerson);
  if (state & kStateLineTaken) {
    Log("%s: a telephone on the line was lifted: the call is left to the person", GetName().c_str());
    Break();
  } else {
    Log("%s: a telephone on the line answered the ringing call", GetName().c_str());
  }
}

void ModemDevice::OnCallingTone(const std::string& hertz) {
  // A machine calls only a line that was taken; its tone repeats while it waits, and a
  // behaviour run for fax callers must not be broken by the repeats.
  if (!(GetState() & kStateLineTaken) || MarkedOutcome() == CallOutcome::kFax) return;
  Log("%s: a %s machine is calling (%s Hz): no message is taken", GetName().c_str(),
      hertz == "1300" ? "data" : "fax", hertz.c_str());
  MarkCallOutcome(CallOutcome::kFax);
  Break();
}

bool ModemDevice::HasCallerNumber() const {
  std::string number;
  GetCallerId(&number, nullptr);
  return !number.empty();
}

}  // namespace tarvolin
