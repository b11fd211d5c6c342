/*
 * Decides whether an incoming call is screened out and what the caller gets then. ScreenCall
 * gathers what is known of the caller from the permit list, the block list and, only under "known
 * callers only", the phone book. It then applies the port's rules through DecideScreening. The two
 * lists are opened once on first use; the tone file is written on first need and reused while it
 * exists. The last two functions count screened calls in finished records and in the caller log.
 */
#include "screening/call_screening.h"

#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device.h"
#include "platform/paths.h"
#include "records/caller_log.h"
#include "records/phone_book.h"
#include "voice/tone_generator.h"

namespace tarvolin {

namespace {

constexpr uint32_t kAbsent = 63843;
constexpr int kSitRate = 8000;
constexpr double kSitAmplitude = 8000.0;  // about -12 dB below full scale

// The port's value of a rule, else the global one, else def.
uint32_t RuleValue(const std::string& port, const char* rule, uint32_t def) {
  // A port setting that reads back as kAbsent counts as not set, so the global setting, then def,
  // decides.
  const uint32_t own = GetDword((port + "_" + rule).c_str(), kAbsent);
  if (own != kAbsent) return own;
  return GetDword(rule, def);
}

std::string RuleText(const std::string& port, const char* rule) {
  std::string text;
  // An empty port text counts as not set, so the global text is used instead; both are read with a
  // limit of 128.
  if (GetString((port + "_" + rule).c_str(), &text, 128) && !text.empty()) return text;
  text.clear();
  GetString(rule, &text, 128);
  return text;
}

}  // namespace

ScreeningRules LoadScreeningRules(const std::string& port) {
  ScreeningRules rules;
  rules.blockPrivate = RuleValue(port, "screen_private", 0) != 0;
  rules.blockOutOfArea = RuleValue(port, "screen_out_of_area", 0) != 0;
  rules.knownOnly = RuleValue(port, "screen_known_only", 0) != 0;
  const uint32_t action = RuleValue(port, "screen_action", 0);
  // Any value other than 1 or 2, such as 7, gives the tone.
  rules.action = action == 1   ? BlockedCallAction::kLeaveRinging
                 : action == 2 ? BlockedCallAction::kBehaviour
                               : BlockedCallAction::kSpecialInformationTone;
  rules.behaviour = RuleText(port, "screen_behaviour");
  return rules;
}

ScreeningDecision DecideScreening(const CallerFacts& caller, const ScreeningRules& rules) {
  // Checked first: with no number nothing else can apply, not even the permit list.
  if (caller.number.empty()) return {false, "no caller ID"};
  if (caller.permitted) return {false, "permit list"};
  if (caller.number == "P" && rules.blockPrivate) return {true, "private number"};
  if (caller.number == "O" && rules.blockOutOfArea) return {true, "out-of-area number"};
  if (caller.listedBlocked) return {true, "block list"};
  if (rules.knownOnly && !caller.inPhoneBook) return {true, "not a known caller"};
  // The reason of a pass says whether the phone book let the caller through.
  return {false, rules.knownOnly ? "phone book" : "no rule"};
}

std::vector<int16_t> SpecialInformationTone(int sampleRate) {
  ToneGenerator generator(sampleRate);
  std::vector<int16_t> pcm;
  // The three tones are appended in turn to the same buffer, giving one continuous signal.
  generator.Tone(&pcm, {913.8}, kSitAmplitude, 274);
  generator.Tone(&pcm, {1370.6}, kSitAmplitude, 274);
  generator.Tone(&pcm, {1776.7}, kSitAmplitude, 380);
  return pcm;
}

void CallScreening::OpenLists() {
  // call_once makes concurrent first callers open the lists exactly once, and lets the others wait
  // until both exist.
  std::call_once(lists_opened_, [this] {
    block_ = std::make_unique<ScreenList>(GetDataDirectory(kBlockListFileName));
    permit_ = std::make_unique<ScreenList>(GetDataDirectory(kPermitListFileName));
  });
}

ScreenList& CallScreening::BlockList() {
  OpenLists();
  return *block_;
}

ScreenList& CallScreening::PermitList() {
  OpenLists();
  return *permit_;
}

std::string CallScreening::SitWavePath() {
  std::lock_guard<std::mutex> guard(sit_lock_);
  // The cached file is reused only while it still exists; if it was removed, it is written again.
  if (!sit_path_.empty() && FileExists(sit_path_)) return sit_path_;
  const std::string folder = PrivateTempDirectory();
  if (folder.empty()) return "";
  const std::string path = folder + "/special-information-tone.wav";
  const std::vector<int16_t> pcm = SpecialInformationTone(kSitRate);
  std::unique_ptr<WaveFile> file = CreateWaveForRecording(path, kSitRate);
  if (!file) {
    Log("screening: cannot write %s: %s", path.c_str(), LastErrorText().c_str());
    return "";
  }
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * sizeof(int16_t));
  const bool written = WriteWave(file.get(), pcm.data(), bytes) == bytes;
  // The file is closed even after a short write; on either failure the partial file is removed and
  // "" is returned.
  if (!CloseWave(std::move(file)) || !written) {
    Log("screening: cannot write %s", path.c_str());
    RemoveFile(path);
    return "";
  }
  sit_path_ = path;
  return sit_path_;
}

ScreeningVerdict CallScreening::ScreenCall(Device* device) {
  ScreeningVerdict verdict;
  // A blocked call sent to a behaviour of its own meets that behaviour's wait_rings here
  // again: it has been screened.
  if (!device || device->CallBlocked()) return verdict;
  const std::string port = device->GetName();
  CallerFacts caller;
  std::string name;
  device->GetCallerId(&caller.number, &name);
  // The lists are only consulted when there is a number to look up.
  if (!caller.number.empty()) {
    caller.permitted = PermitList().Find(caller.number);
    caller.listedBlocked = BlockList().Find(caller.number);
  }
  const ScreeningRules rules = LoadScreeningRules(port);
  if (rules.knownOnly && !caller.number.empty()) {
    std::string found;
    caller.inPhoneBook = LookupCallerName(GetDataDirectory(kPhoneBookFileName), caller.number, &found);
  }
  const ScreeningDecision decision = DecideScreening(caller, rules);
  if (!decision.blocked) return verdict;
  verdict.reason = decision.reason;
  // The device is marked before the action is chosen, so a behaviour that this call reaches later
  // sees it as screened.
  device->MarkCallBlocked();
  switch (rules.action) {
    case BlockedCallAction::kLeaveRinging:
      verdict.action = ScreeningAction::kLeaveRinging;
      return verdict;
    case BlockedCallAction::kBehaviour:
      if (!rules.behaviour.empty() && FindSupportFile(rules.behaviour, "bhv", &verdict.behaviourPath)) {
        verdict.action = ScreeningAction::kBehaviour;
        return verdict;
      }
      Log("%s: the behaviour \"%s\" for blocked calls is not found; the tone is sent instead", port.c_str(),
          rules.behaviour.c_str());
      // Falls through to the tone below.
      break;
    case BlockedCallAction::kSpecialInformationTone:
      break;
  }
  verdict.action = ScreeningAction::kSpecialInformationTone;
  // May be "" when the tone file cannot be written.
  verdict.sitWavePath = SitWavePath();
  return verdict;
}

bool IsBlockedCall(const CallRecord& call) {
  // rfind at position 0 tests whether the keys begin with the mark.
  return call.blocked || call.keys.rfind(kBlockedCallMark, 0) == 0;
}

std::map<std::string, int> BlockedCallsPerDay(const std::string& callerLogPath) {
  std::map<std::string, int> days;
  for (const CallerLogEntry& entry : LoadCallerLog(callerLogPath, CallerLogFilter{})) {
    if (IsBlockedEntry(entry)) ++days[entry.date];
  }
  return days;
}

}  // namespace tarvolin
