#include "records/caller_log.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "platform/append_file.h"
#include "records/delimited_file.h"
#include "records/new_messages.h"

namespace tarvolin {

namespace {

// The recordings list is written in double quotes, as every reader of the log expects;
// a list the quotes cannot hold safely (a quote, a line break, or a ';' that would sway
// the reader's choice of separator) is written escaped instead.
std::string RecordingsField(const std::string& recordings) {
  if (recordings.find_first_of("\";\r\n") == std::string::npos) return "\"" + recordings + "\"";
  return EscapeDelimitedField(recordings);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// text matches pattern, where 'D' stands for any digit and every other character for itself.
bool HasShape(const std::string& text, const char* pattern) {
  size_t i = 0;
  for (; pattern[i]; ++i) {
    if (i >= text.size()) return false;
    if (pattern[i] == 'D' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return i == text.size();
}

bool Contains(const std::string& text, const std::string& pattern) {
  return ContainsText(text.c_str(), pattern.c_str()) != nullptr;
}

}  // namespace

std::string FormatCallerLogLine(const CallRecord& call) {
  const CallTime& t = call.time;
  std::string line = Format("%d%s%04d-%02d-%02d%s%02d:%02d:%02d%s", call.direction != 0 ? 1 : 0, ",", t.year,
                            t.month, t.day, ",", t.hour, t.minute, t.second, ",");
  line += EscapeDelimitedField(call.device_name);
  line += ',';
  line += EscapeDelimitedField(call.caller_number);
  line += ',';
  line += EscapeDelimitedField(call.caller_name);
  line += ',';
  line += RecordingsField(call.recordings);
  line += ',';
  // A screened-out call carries its mark ahead of the keys: touch-tone keys are digits, '*',
  // '#' and A-D, so the lower-case word never comes from a caller.
  line += EscapeDelimitedField(call.blocked ? kBlockedCallMark + call.keys : call.keys);
  line += "\r\n";
  return line;
}

bool AppendCallerLogLine(const std::string& path, const CallRecord& call, std::string* error) {
  return AppendToFile(path, FormatCallerLogLine(call), 0640, error);
}

void CallerLogWriter::AppendCallerLogEntry(const CallRecord& call) {
  const std::string path = GetDataDirectory(kCallerLogFileName);
  std::string error;
  if (!AppendCallerLogLine(path, call, &error)) {
    // The line goes into the program log so that the call is not lost with the file.
    std::string line = FormatCallerLogLine(call);
    line.resize(line.size() - 2);
    Log("%s: could not write the caller log %s (%s); the entry was: %s", call.device_name.c_str(), path.c_str(),
        error.c_str(), line.c_str());
    return;
  }
  // The call's recordings are new messages until someone plays them.
  const std::vector<std::string> recordings = RecordingPaths(call.recordings);
  if (!recordings.empty() &&
      !NewMessages(GetDataDirectory(kNewMessagesFileName)).Add(recordings, &error)) {
    Log("%s: could not mark the new messages in %s", call.device_name.c_str(), error.c_str());
  }
  if (CallerLogObserver* observer = observer_.load()) observer->OnCallerLogAppended();
}

bool IsBlockedEntry(const CallerLogEntry& entry) { return entry.keys.rfind(kBlockedCallMark, 0) == 0; }

bool IsLogDate(const std::string& text) { return HasShape(text, "DDDD-DD-DD"); }

bool IsLogTime(const std::string& text) { return HasShape(text, "DD:DD:DD"); }

bool ParseCallerLogRecord(const std::vector<std::string>& fields, CallerLogEntry* entry) {
  if (fields.size() != 7 && fields.size() != 8) return false;
  if (fields[0].size() != 1 || !IsDigit(fields[0][0])) return false;
  if (!IsLogDate(fields[1]) || !IsLogTime(fields[2])) return false;
  entry->incoming = fields[0] != "0";
  entry->date = fields[1];
  entry->time = fields[2];
  entry->device = fields[3];
  entry->number = fields[4];
  entry->name = fields[5];
  entry->recordings = fields[6];
  entry->keys = fields.size() == 8 ? fields[7] : std::string();
  return true;
}

bool MatchesCallerLogFilter(const CallerLogEntry& entry, const CallerLogFilter& filter) {
  if (filter.voice_records_only && entry.recordings.empty()) return false;
  if (!filter.text.empty() && !Contains(entry.device, filter.text) && !Contains(entry.number, filter.text) &&
      !Contains(entry.name, filter.text) && !Contains(entry.keys, filter.text)) {
    return false;
  }
  if (IsLogDate(filter.from) && strcasecmp(entry.date.c_str(), filter.from.c_str()) < 0) return false;
  if (IsLogDate(filter.to) && strcasecmp(entry.date.c_str(), filter.to.c_str()) > 0) return false;
  return true;
}

std::vector<CallerLogEntry> LoadCallerLog(const std::string& path, const CallerLogFilter& filter) {
  std::vector<CallerLogEntry> entries;
  ReadDelimitedFile(path, [&](int, const std::vector<std::string>& fields) {
    CallerLogEntry entry;
    if (ParseCallerLogRecord(fields, &entry) && MatchesCallerLogFilter(entry, filter)) {
      entries.push_back(std::move(entry));
    }
    return 1;
  });
  return entries;
}

std::string FormatLogDate(int year, int month, int day) { return Format("%04d-%02d-%02d", year, month, day); }

void CallerLogDateRange(CallerLogDateFilter filter, int year, int month, int day, std::string* from,
                        std::string* to) {
  using namespace std::chrono;
  const sys_days today = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  auto date_text = [](sys_days d) {
    year_month_day ymd{d};
    return FormatLogDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                         static_cast<int>(static_cast<unsigned>(ymd.day())));
  };
  *to = date_text(today);
  switch (filter) {
    case CallerLogDateFilter::kToday:
      *from = *to;
      break;
    case CallerLogDateFilter::kLast7Days:
      *from = date_text(today - days{7});
      break;
    case CallerLogDateFilter::kLast30Days:
      *from = date_text(today - days{30});
      break;
    case CallerLogDateFilter::kThisMonth:
      *from = FormatLogDate(year, month, 1);
      break;
    case CallerLogDateFilter::kThisYear:
      *from = FormatLogDate(year, 1, 1);
      break;
    case CallerLogDateFilter::kShowAll:
      from->clear();
      to->clear();
      break;
  }
}

std::string RecordColumnText(const std::string& recordings) {
  if (recordings.empty()) return "";
  long seconds = std::strtol(recordings.c_str(), nullptr, 10);
  if (seconds < 0) seconds = 0;
  return Format("%02ld:%02ld", seconds / 60, seconds % 60);
}

std::string RecordPathText(const std::string& recordings) {
  size_t bar = recordings.find('|');
  return bar == std::string::npos ? recordings : recordings.substr(bar + 1);
}

std::string FirstRecordingPath(const std::string& recordings) {
  std::string paths = RecordPathText(recordings);
  return paths.substr(0, paths.find('?'));
}

}  // namespace tarvolin
