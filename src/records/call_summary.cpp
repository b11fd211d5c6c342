#include "records/call_summary.h"

namespace tarvolin {

LoggedOutcome OutcomeOfEntry(const CallerLogEntry& entry) {
  if (!entry.incoming) return LoggedOutcome::kOutgoing;
  if (IsBlockedEntry(entry)) return LoggedOutcome::kBlocked;
  if (!FirstRecordingPath(entry.recordings).empty()) return LoggedOutcome::kMessage;
  return LoggedOutcome::kNoMessage;
}

const char* LoggedOutcomeName(LoggedOutcome outcome) {
  switch (outcome) {
    case LoggedOutcome::kMessage:
      return "message";
    case LoggedOutcome::kBlocked:
      return "blocked";
    case LoggedOutcome::kOutgoing:
      return "outgoing";
    case LoggedOutcome::kNoMessage:
      break;
  }
  return "no-message";
}

}  // namespace tarvolin
