// Figures over the caller log: calls, messages, calls without a message and blocked calls
// per day and per month, the most frequent callers, and blocked calls per screening rule.
// tarvolinctl stats and the web view's statistics page print the same figures from here.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

struct CallCounts {
  std::string period;  // "YYYY-MM-DD" or "YYYY-MM"
  int calls = 0;       // incoming calls
  int messages = 0;
  int missed = 0;      // incoming, not blocked, no message
  int blocked = 0;
};

struct TopCaller {
  std::string number;
  std::string name;  // the latest name the log gives for the number
  int calls = 0;
};

struct RuleCount {
  std::string rule;  // "private", "out of area", "block list 1900*", "only known callers"
  int calls = 0;
};

struct CallStatistics {
  std::vector<CallCounts> days;    // the last `days` days, oldest first, today last
  std::vector<CallCounts> months;  // the last `months` months, oldest first
  std::vector<TopCaller> top;      // most calls first
  std::vector<RuleCount> rules;    // most calls first
  int total = 0;                   // incoming calls in the whole log
};

// The figures of the caller log at path, up to the day today ("YYYY-MM-DD"). A blocked call
// is given to the rule that blocks its number now (the log keeps no rule): "private" and
// "out of area" for P and O, the block-list entry that matches, else "only known callers".
CallStatistics ComputeCallStatistics(const std::string& callerLogPath, const std::string& today, int days = 30,
                                     int months = 12, size_t topCallers = 10);

// Today's date in local time, "YYYY-MM-DD".
std::string TodayText();

// The figures as tarvolinctl prints them.
std::string FormatCallStatistics(const CallStatistics& stats);

}  // namespace tarvolin
