// What happened on a logged call, as far as its caller-log line tells: a message was left,
// the call was screened out, or it ended without a message (missed, or the caller hung up
// before the message: the line does not tell these apart). Every front end and the call
// statistics take the outcome from here.
#pragma once

#include "records/caller_log.h"

namespace tarvolin {

enum class LoggedOutcome { kMessage, kBlocked, kNoMessage, kOutgoing };

LoggedOutcome OutcomeOfEntry(const CallerLogEntry& entry);
// "message", "blocked", "no-message", "outgoing".
const char* LoggedOutcomeName(LoggedOutcome outcome);

}  // namespace tarvolin
