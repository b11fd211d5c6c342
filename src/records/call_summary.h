// What happened on a logged call, as its caller-log line tells: the outcome word the engine
// wrote ahead of the keys (missed, hung up before the message, blocked, answered by a person,
// fax, call waiting), else, for lines older than outcomes, what the line's fields show (a
// message, the blocked mark, or nothing: such a line does not tell a missed call from one
// that hung up before the message). Every front end and the call statistics take the outcome
// from here.
#pragma once

#include "records/caller_log.h"

namespace tarvolin {

// The outcome of an incoming call's entry: the outcome word, else kBlocked for the blocked
// mark, kMessage for an entry with a recording, and kUnknown for an older line without
// either (missed or hung up, it does not say). An outgoing entry's outcome means nothing.
CallOutcome OutcomeOfEntry(const CallerLogEntry& entry);
// The entry's outcome as front ends show it: CallOutcomeId of OutcomeOfEntry ("message",
// "blocked", "missed", "hungup", "person", "fax", "waiting"), "no-message" for kUnknown, and
// "outgoing" for an outgoing call.
const char* EntryOutcomeId(const CallerLogEntry& entry);

}  // namespace tarvolin
