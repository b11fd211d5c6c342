/*
 * Derives a logged call's outcome from its parsed entry, using its outcome word and otherwise
 * whether the entry has a recording path, and turns that outcome into the id front ends show.
 */
#include "records/call_summary.h"

namespace tarvolin {

CallOutcome OutcomeOfEntry(const CallerLogEntry& entry) {
  if (entry.outcome != CallOutcome::kUnknown && entry.outcome != CallOutcome::kMessage) return entry.outcome;
  if (IsBlockedEntry(entry)) return CallOutcome::kBlocked;
  if (!FirstRecordingPath(entry.recordings).empty()) return CallOutcome::kMessage;
  return CallOutcome::kUnknown;
}

const char* EntryOutcomeId(const CallerLogEntry& entry) {
  if (!entry.incoming) return "outgoing";
  const CallOutcome outcome = OutcomeOfEntry(entry);
  return outcome == CallOutcome::kUnknown ? "no-message" : CallOutcomeId(outcome);
}

}  // namespace tarvolin
