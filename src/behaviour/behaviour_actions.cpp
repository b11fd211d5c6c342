#include "behaviour/behaviour_actions.h"

#include <algorithm>

#include "audiofile/recording_converter.h"
#include "behaviour/remote_access.h"
#include "behaviour/speech.h"
#include "voice/recording_trim.h"
#include "behaviour/variable_table.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "devices/device_hooks.h"
#include "modem/port_settings.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

constexpr size_t kRecordPathMax = 261;
constexpr size_t kExtensionMax = 31;
// Numbered names tried for a recording whose name is taken: far more than one call makes,
// and a taken name is never overwritten.
constexpr int kLastNumberedName = 9999;
// The flags whose change ends a pause: ready, local off-hook, line taken, playing, recording,
// ringing, caller identified, caller digits complete, break. Caller ID from the modem ends a
// pause as caller digits do, so a script can wait for it.
constexpr uint16_t kPauseStateMask = 0x03BF;
constexpr uint32_t kSettingAbsent = 63843;

int RecordAction(Device* device, const std::string& parameter) {
  const std::string wanted = RecordingPathFromParameter(parameter);
  const std::string path = UniqueRecordingPath(wanted);
  if (path.empty()) {
    Log("%s: no free file name for the recording \"%s\" <BHV>", device->GetName().c_str(), wanted.c_str());
    return 0;
  }
  CreateRecordingFolders(path);
  int seconds = device->Record(path.c_str());
  const CallOutcome outcome = device->MarkedOutcome();
  if (seconds == 0 || outcome == CallOutcome::kAnsweredByPerson || outcome == CallOutcome::kFax) {
    // A person who took the call on a telephone, or a calling machine, leaves no message.
    if (FileExists(path)) RemoveFile(path);
    return 0;
  }
  // A message is the caller's voice: the silence or tone that ended the recording is cut
  // (at most a second of it stays, none of a busy or dial tone), and a recording without voice (the caller hung up at the
  // beep) is no message.
  const RecordingTrim trim = TrimRecordingToVoice(path, kVoiceTailKeptMs, true);
  if (trim.ok && !trim.hasVoice) {
    Log("%s: no voice in the recording \"%s\"; it is not kept", device->GetName().c_str(), path.c_str());
    RemoveFile(path);
    return 0;
  }
  if (trim.cut) {
    Log("%s: the recording ends after the caller's voice: %u.%01u s of %u.%01u s kept", device->GetName().c_str(),
        trim.msAfter / 1000, trim.msAfter % 1000 / 100, trim.msBefore / 1000, trim.msBefore % 1000 / 100);
    seconds = static_cast<int>(trim.msAfter / 1000);
  }
  if (!device->AddRecording(path.c_str())) {
    RemoveFile(path);
    return 0;
  }
  if (GetDwordWrittenBack("Wave_Disable_Converter", kSettingAbsent, 0) == 0) StartConversion(path);
  return seconds;
}

int PlaybackTextFileAction(Device* device, const std::string& parameter) {
  const std::string path = NormalizeSeparators(parameter);
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    const std::string error = LastErrorText();
    Log("%s: %s", error.c_str(), path.c_str());
    return 0;
  }
  if (text.empty()) return 0;
  return SpeakToLine(device, text);
}

}  // namespace

// The parameter cut to the longest path, keeping the file name's extension (".wav") and
// never cutting a UTF-8 character in two.
static std::string CutRecordingPath(const std::string& parameter) {
  if (parameter.size() <= kRecordPathMax) return parameter;
  const size_t name_start = parameter.find_last_of("/\\") == std::string::npos ? 0 : parameter.find_last_of("/\\") + 1;
  const size_t dot = parameter.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot >= name_start && parameter.size() - dot <= kExtensionMax + 1)
    extension = parameter.substr(dot);
  size_t keep = kRecordPathMax - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(parameter[keep]) & 0xc0) == 0x80) --keep;
  return parameter.substr(0, keep) + extension;
}

std::string RecordingPathFromParameter(const std::string& parameter) {
  std::string path = NormalizeSeparators(CutRecordingPath(parameter));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  for (size_t i = slash + 1; i < path.size(); ++i) {
    if (std::string_view(":*?\"<>|").find(path[i]) != std::string_view::npos) path[i] = '_';
  }
  for (char d = '0'; d <= '9'; ++d) {
    const std::string device_name = std::string("/COM") + d;
    const char* found = ContainsText(path.c_str(), device_name.c_str());
    if (found) path.insert(static_cast<size_t>(found - path.c_str()) + 4, 1, '-');
  }
  return path;
}

std::string UniqueRecordingPath(const std::string& path) {
  if (!FileExists(path) && !IsDirectory(path)) return path;
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string stem = path, extension;
  bool has_extension = false;
  if (dot != std::string::npos && dot >= name_start) {
    stem = path.substr(0, dot);
    extension = Truncated(path.substr(dot + 1), kExtensionMax);
    has_extension = true;
  }
  for (int n = 2; n <= kLastNumberedName; ++n) {
    std::string candidate = has_extension ? Format("%s [%d].%s", stem.c_str(), n, extension.c_str())
                                          : Format("%s [%d]", stem.c_str(), n);
    if (!FileExists(candidate) && !IsDirectory(candidate)) return candidate;
  }
  return "";
}

bool CreateRecordingFolders(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return MakeDirectories(path.substr(0, slash));
}

// Ends early at the first change of the masked call state: 0 when the telephone on the line
// was put down (local off-hook dropped), else 1; and with 1 at a key while keys stop the voice
// (the caller has chosen: a menu does not wait on). A new ring while the line rings starts the
// time again, up to the port's answer ring, where the pause ends with 1. When the time is up:
// 1 when the device is ready and in some call state, else 0.
int PauseAction(Device* device, const std::string& parameter, uint32_t startTick, uint16_t baseState) {
  const long long seconds = std::max(0, ParseDecimal(parameter));
  const unsigned long long duration = static_cast<unsigned long long>(seconds) * 1000;
  const uint16_t base = baseState & kPauseStateMask;
  const int answer_ring = static_cast<int>(AnswerRing(device->GetName()));
  int rings = device->GetRingCount();
  uint32_t from = startTick;
  uint16_t state = base;
  const std::string keys = device->GetAllKeys();
  while (static_cast<unsigned long long>(TickCount() - from) < duration) {
    state = device->GetState() & kPauseStateMask;
    if (state != base) return ((base & kStateLocalOffHook) && !(state & kStateLocalOffHook)) ? 0 : 1;
    if (device->GetTouchToneStopsVoice() && device->GetAllKeys() != keys) return 1;
    const unsigned long long left = duration - (TickCount() - from);
    device->WaitEvents(static_cast<int>(std::min<unsigned long long>(left, 300)));
    if (!KeepRunning()) return 0;
    if ((state & kStateRinging) && !(state & kStateLineTaken) && device->GetRingCount() != rings) {
      rings = device->GetRingCount();
      if (rings >= answer_ring) return 1;
      from = TickCount();
    }
  }
  state = device->GetState() & kPauseStateMask;
  return ((state & kStateReady) && (state & ~kStateReady)) ? 1 : 0;
}

// Waits while the line rings until it has rung the given number of times (empty: the port's
// answer ring). 1 at that ring, or at once when the line is already taken; 0 when the caller
// gave up first (the ringing stopped), the call broke off or the thread is asked to stop.
// Carries out what call screening decided at the answer ring: 1 when the behaviour goes on,
// 0 when the call was dealt with here (the run ends without taking the line for itself).
static int ApplyScreening(Device* device) {
  CallScreen* screen = GetCallScreen();
  if (!screen || !(device->GetState() & kStateRinging)) return 1;
  const ScreeningVerdict verdict = screen->ScreenCall(device);
  const std::string name = device->GetName();
  switch (verdict.action) {
    case ScreeningAction::kAnswer:
      return 1;
    case ScreeningAction::kSpecialInformationTone:
      Log("%s: call blocked (%s): special information tone, then hang up", name.c_str(), verdict.reason.c_str());
      if (device->Pickup() > 0 && !verdict.sitWavePath.empty()) device->Play(verdict.sitWavePath.c_str());
      device->Hangup();
      return 0;
    case ScreeningAction::kLeaveRinging:
      Log("%s: call blocked (%s): not answered", name.c_str(), verdict.reason.c_str());
      return 0;
    case ScreeningAction::kBehaviour:
      Log("%s: call blocked (%s): behaviour \"%s\"", name.c_str(), verdict.reason.c_str(),
          verdict.behaviourPath.c_str());
      if (BehaviourRunner* runner = GetBehaviourRunner()) runner->RunBehaviour(device, verdict.behaviourPath, "Incoming");
      return 0;
  }
  return 1;
}

int WaitRingsAction(Device* device, const std::string& parameter) {
  const std::string name = device->GetName();
  const int wanted = parameter.find_first_not_of(" \t") == std::string::npos ? static_cast<int>(AnswerRing(name))
                                                : std::max(1, ParseDecimal(parameter));
  for (;;) {
    const uint16_t state = device->GetState();
    if (device->MarkedOutcome() == CallOutcome::kAnsweredByPerson && !(state & kStateLineTaken)) {
      Log("%s: a person answered the call on a telephone on the line", name.c_str());
      return 0;
    }
    if (state & (kStateLineTaken | kStateLocalOffHook)) return 1;
    if (!(state & kStateReady) || (state & kStateBreak)) {
      Log("%s: the call ended while it rang <0x%04x>", name.c_str(), state);
      return 0;
    }
    const int rings = device->GetRingCount();
    if (rings >= wanted) return ApplyScreening(device);
    if (!(state & kStateRinging)) {
      Log("%s: the caller gave up after %d ring%s", name.c_str(), rings, rings == 1 ? "" : "s");
      return 0;
    }
    device->WaitEvents(1000);
    if (!KeepRunning()) return 0;
  }
}

int DispatchAction(Device* device, VariableTable* variables, bool* stopRequest, const std::string& action,
                   const std::string& parameter) {
  (void)variables;
  if (stopRequest) *stopRequest = false;
  if (!device) return 0;
  device->WaitEvents(10);
  const uint32_t start = TickCount();
  const uint16_t base_state = device->GetState();

  if (EqualsNoCase(action, "playback") || EqualsNoCase(action, "playback_wav")) {
    return device->Play(NormalizeSeparators(parameter).c_str());
  }
  if (EqualsNoCase(action, "pickup")) return device->Pickup();
  if (EqualsNoCase(action, "hangup")) return device->Hangup();
  if (EqualsNoCase(action, "stop")) {
    if (stopRequest) *stopRequest = true;
    return 1;
  }
  if (EqualsNoCase(action, "record")) return RecordAction(device, parameter);
  if (EqualsNoCase(action, "playback_text")) return SpeakToLine(device, parameter);
  if (EqualsNoCase(action, "playback_tfile")) return PlaybackTextFileAction(device, parameter);
  if (EqualsNoCase(action, "pause")) return PauseAction(device, parameter, start, base_state);
  if (EqualsNoCase(action, "wait_rings")) return WaitRingsAction(device, parameter);
  if (EqualsNoCase(action, "set_var")) return 1;
  if (EqualsNoCase(action, "greeting")) return GreetingAction(device, parameter);
  if (EqualsNoCase(action, "play_messages")) return PlayMessagesAction(device, parameter);
  if (EqualsNoCase(action, "record_greeting")) return RecordGreetingAction(device, parameter);
  if (EqualsNoCase(action, "goto")) return GotoAction(device, parameter);
  Log("%s: Unknown function: %s \"%s\" <BHV>", device->GetName().c_str(), action.c_str(), parameter.c_str());
  return 0;
}

}  // namespace tarvolin
