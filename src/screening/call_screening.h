// Call screening: decides at the answer ring, before a behaviour takes the line, whether a
// caller reaches the answering machine, from the block and permit lists (screen_list.h),
// the phone book and the rules in the settings.
//
// Settings (integers 0/1 unless said otherwise); each "screen_<rule>" may be overridden for
// one port by "COM<n>_screen_<rule>":
//   screen_private       block callers who withhold their number ("P")
//   screen_out_of_area   block callers whose number is not available ("O")
//   screen_known_only    only callers in the phone book or on the permit list pass
//   screen_action        what a blocked caller gets: 0 the special information tone and
//                        hang-up (default), 1 no answer (the line rings out), 2 a behaviour
//   screen_behaviour     text: the behaviour (file name without ".bhv") for screen_action 2
// Precedence: the permit list always wins; then the private and out-of-area rules, the block
// list, and "only known callers". A call without any caller ID (no number at all, as on a
// line without the service) is never screened: nothing tells it from a wanted call.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_hooks.h"
#include "screening/screen_list.h"

namespace tarvolin {

enum class BlockedCallAction { kSpecialInformationTone = 0, kLeaveRinging = 1, kBehaviour = 2 };

struct ScreeningRules {
  bool blockPrivate = false;
  bool blockOutOfArea = false;
  bool knownOnly = false;
  BlockedCallAction action = BlockedCallAction::kSpecialInformationTone;
  std::string behaviour;  // for kBehaviour
};

// The rules of a port ("COM1"): the port's own settings where present, else the global ones.
ScreeningRules LoadScreeningRules(const std::string& port);

// What is known of a caller when the rules are applied.
struct CallerFacts {
  std::string number;        // digits, "P", "O" or "" (no caller ID)
  bool permitted = false;    // on the permit list
  bool listedBlocked = false;  // on the block list
  bool inPhoneBook = false;
};

struct ScreeningDecision {
  bool blocked = false;
  std::string reason;  // why (also for a pass: "permit list", "no caller ID", ...)
};

// The rules applied in their order of precedence (see above).
ScreeningDecision DecideScreening(const CallerFacts& caller, const ScreeningRules& rules);

// The special information tone ("number not in service"): 913.8, 1370.6 and 1776.7 Hz for
// 274, 274 and 380 ms, as 16-bit PCM at sampleRate.
std::vector<int16_t> SpecialInformationTone(int sampleRate);

// The device's screening hook over the lists in the data directory.
class CallScreening : public CallScreen {
 public:
  ScreeningVerdict ScreenCall(Device* device) override;

  // The lists in the data directory, opened on first use (the data directory is known only
  // once start-up has read the settings).
  ScreenList& BlockList();
  ScreenList& PermitList();

 private:
  // The tone as a WAVE file in the private temporary folder, made on first use; "" when it
  // cannot be written.
  std::string SitWavePath();

  void OpenLists();

  std::once_flag lists_opened_;
  std::unique_ptr<ScreenList> block_;
  std::unique_ptr<ScreenList> permit_;
  std::mutex sit_lock_;
  std::string sit_path_;
};

// Whether a finished call was screened out (for notifications and other readers of calls).
bool IsBlockedCall(const CallRecord& call);

// Blocked calls per day ("YYYY-MM-DD" -> count) from the caller log at path.
std::map<std::string, int> BlockedCallsPerDay(const std::string& callerLogPath);

}  // namespace tarvolin
