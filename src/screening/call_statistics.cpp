/*
 * Counts the incoming calls of the caller log per day and per month over windows ending today,
 * ranks the most frequent callers and breaks the blocked calls down by rule. The windows' slots
 * are made first, each with an index from its period text. A single pass of the log reader then
 * adds each call to its slots and to its caller's tally. Blocked numbers are kept during the pass
 * and attributed to a rule afterwards. FormatCallStatistics renders the result as plain text
 * tables.
 */
#include "screening/call_statistics.h"

#include "core/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>

#include "core/settings_store.h"
#include "core/text.h"
#include "records/call_summary.h"
#include "records/caller_log.h"
#include "screening/screen_list.h"

namespace tarvolin {

namespace {

using Days = std::chrono::sys_days;

bool DayOf(const std::string& text, std::chrono::year_month_day* day) {
  // IsLogDate is checked first, so the fixed offsets of "YYYY-MM-DD" can be read.
  if (!IsLogDate(text)) return false;
  const int y = std::stoi(text.substr(0, 4));
  const unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
  *day = std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // ok() rejects a day that does not exist in its month, such as February 30.
  return day->ok();
}

std::string DayText(const std::chrono::year_month_day& d) {
  return FormatLogDate(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                       static_cast<int>(static_cast<unsigned>(d.day())));
}

void Count(CallCounts* counts, LoggedOutcome outcome) {
  ++counts->calls;
  if (outcome == LoggedOutcome::kMessage) ++counts->messages;
  // An older line without a message may also be a caller who hung up: it does not say.
  if (outcome == LoggedOutcome::kNoMessage || outcome == LoggedOutcome::kMissed) ++counts->missed;
  if (outcome == LoggedOutcome::kBlocked) ++counts->blocked;
}

}  // namespace

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatLogDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

CallStatistics ComputeCallStatistics(const std::string& callerLogPath, const std::string& today, int days, int months,
                                     size_t topCallers) {
  CallStatistics stats;
  std::chrono::year_month_day end{};
  // An unreadable today gives empty statistics, before any slot is made.
  if (!DayOf(today, &end)) return stats;
  const Days last{end};
  std::map<std::string, size_t> day_slot, month_slot;
  // Slots run oldest first: days = 3 gives today minus 2, today minus 1 and today. Zero or fewer
  // days gives none.
  for (int i = days - 1; i >= 0; --i) {
    stats.days.push_back(CallCounts{DayText(std::chrono::year_month_day{last - std::chrono::days{i}})});
    day_slot[stats.days.back().period] = stats.days.size() - 1;
  }
  const std::chrono::year_month this_month{end.year(), end.month()};
  for (int i = months - 1; i >= 0; --i) {
    const std::chrono::year_month m = this_month - std::chrono::months{i};
    // Month arithmetic carries into the year; the first seven characters keep "YYYY-MM".
    stats.months.push_back(CallCounts{DayText(std::chrono::year_month_day{m / std::chrono::day{1}}).substr(0, 7)});
    month_slot[stats.months.back().period] = stats.months.size() - 1;
  }

  struct Caller {
    int calls = 0;
    std::string name;
  };
  std::unordered_map<std::string, Caller> callers;
  std::vector<std::string> blocked_numbers;
  CallerLogReader reader(callerLogPath);
  reader.ReadMore([&](const std::vector<std::string>& fields, bool) {
    CallerLogEntry entry;
    // Unparsable records and outgoing calls are skipped entirely.
    if (!ParseCallerLogRecord(fields, &entry) || !entry.incoming) return;
    const LoggedOutcome outcome = OutcomeOfEntry(entry);
    // The total counts every incoming call, including those outside both windows.
    ++stats.total;
    if (auto it = day_slot.find(entry.date); it != day_slot.end()) Count(&stats.days[it->second], outcome);
    if (auto it = month_slot.find(entry.date.substr(0, 7)); it != month_slot.end())
      Count(&stats.months[it->second], outcome);
    if (!entry.number.empty()) {
      Caller& caller = callers[entry.number];
      ++caller.calls;
      // In log order, the last non-empty name seen for a number is the one shown.
      if (!entry.name.empty()) caller.name = entry.name;
    }
    if (outcome == LoggedOutcome::kBlocked) blocked_numbers.push_back(entry.number);
  });

  for (auto& [number, caller] : callers) stats.top.push_back(TopCaller{number, caller.name, caller.calls});
  std::sort(stats.top.begin(), stats.top.end(), [](const TopCaller& a, const TopCaller& b) {
    // More calls first; equal counts go by number, so the order does not depend on the hash map.
    return a.calls != b.calls ? a.calls > b.calls : a.number < b.number;
  });
  if (stats.top.size() > topCallers) stats.top.resize(topCallers);

  ScreenList block(GetDataDirectory(kBlockListFileName));
  std::map<std::string, int> rules;
  // Each blocked number is checked against the block list as it reads now. A number matching no
  // entry is put down to "only known callers".
  for (const std::string& number : blocked_numbers) {
    ScreenEntry found;
    if (number == "P") ++rules["private"];
    else if (number == "O") ++rules["out of area"];
    else if (block.Find(number, &found)) ++rules["block list " + found.pattern];
    else ++rules["only known callers"];
  }
  for (const auto& [rule, calls] : rules) stats.rules.push_back(RuleCount{rule, calls});
  // The map is already in name order, and the stable sort keeps that order among equal counts.
  std::stable_sort(stats.rules.begin(), stats.rules.end(),
                   [](const RuleCount& a, const RuleCount& b) { return a.calls > b.calls; });
  return stats;
}

std::string FormatCallStatistics(const CallStatistics& stats) {
  std::string out;
  char line[256];
  auto table = [&](const char* title, const std::vector<CallCounts>& rows) {
    out += title;
    out += "\n  period      calls messages missed blocked\n";
    for (const CallCounts& c : rows) {
      std::snprintf(line, sizeof line, "  %-10s %6d %8d %6d %7d\n", c.period.c_str(), c.calls, c.messages, c.missed,
                    c.blocked);
      out += line;
    }
  };
  table("per day:", stats.days);
  table("per month:", stats.months);
  out += "top callers:\n";
  for (const TopCaller& t : stats.top) {
    // The number and name pass through PrintableText before they are printed.
    std::snprintf(line, sizeof line, "  %6d  %s%s%s\n", t.calls, PrintableText(t.number).c_str(),
                  t.name.empty() ? "" : "  ", PrintableText(t.name).c_str());
    out += line;
  }
  out += "blocked calls per rule:\n";
  for (const RuleCount& r : stats.rules) {
    std::snprintf(line, sizeof line, "  %6d  %s\n", r.calls, PrintableText(r.rule).c_str());
    out += line;
  }
  std::snprintf(line, sizeof line, "incoming calls in the log: %d\n", stats.total);
  out += line;
  return out;
}

}  // namespace tarvolin
