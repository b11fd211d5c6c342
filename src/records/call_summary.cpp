#include "records/call_summary.h"

namespace tarvolin {

LoggedOutcome OutcomeOfEntry(const CallerLogEntry& entry) {
  if (!entry.incoming) return LoggedOutcome::kOutgoing;
  switch (entry.outcome) {
    case CallOutcome::kBlocked:
      return LoggedOutcome::kBlocked;
    case CallOutcome::kMissed:
      return LoggedOutcome::kMissed;
    case CallOutcome::kHungUpBeforeMessage:
      return LoggedOutcome::kHungUp;
    case CallOutcome::kAnsweredByPerson:
      return LoggedOutcome::kAnsweredByPerson;
    case CallOutcome::kFax:
      return LoggedOutcome::kFax;
    case CallOutcome::kCallWaiting:
      return LoggedOutcome::kCallWaiting;
    case CallOutcome::kMessage:
    case CallOutcome::kUnknown:
      break;
  }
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
    case LoggedOutcome::kMissed:
      return CallOutcomeId(CallOutcome::kMissed);
    case LoggedOutcome::kHungUp:
      return CallOutcomeId(CallOutcome::kHungUpBeforeMessage);
    case LoggedOutcome::kAnsweredByPerson:
      return CallOutcomeId(CallOutcome::kAnsweredByPerson);
    case LoggedOutcome::kFax:
      return CallOutcomeId(CallOutcome::kFax);
    case LoggedOutcome::kCallWaiting:
      return CallOutcomeId(CallOutcome::kCallWaiting);
    case LoggedOutcome::kNoMessage:
      break;
  }
  return "no-message";
}

}  // namespace tarvolin
