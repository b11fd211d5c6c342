// What happened on a logged call, as its caller-log line tells: the outcome word the engine
// wrote ahead of the keys (missed, hung up before the message, blocked, answered by a person,
// fax, call waiting), else, for lines older than outcomes, what the line's fields show (a
// message, the blocked mark, or no message: such a line does not tell a missed call from one
// that hung up before the message). Every front end and the call statistics take the outcome
// from here.
#pragma once

#include "records/caller_log.h"

namespace tarvolin {

enum class LoggedOutcome {
  kMessage,
  kBlocked,
  kNoMessage,  // an older line without a message: missed or hung up, it does not say
  kOutgoing,
  kMissed,
  kHungUp,
  kAnsweredByPerson,
  kFax,
  kCallWaiting,
};

LoggedOutcome OutcomeOfEntry(const CallerLogEntry& entry);
// "message", "blocked", "no-message", "outgoing", "missed", "hungup", "person", "fax",
// "waiting".
const char* LoggedOutcomeName(LoggedOutcome outcome);

}  // namespace tarvolin
