#include "core/program_log.h"

#include <unistd.h>

#include <cstdarg>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "platform/journal.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

struct LineStore {
  std::deque<std::string> lines;
  bool echo = false;
  bool journal = false;  // the echo goes to the systemd journal
  bool verbose = false;  // lines of internal detail are stored too
  ProgramLogView* view = nullptr;
  std::string previous;  // the previous message, for repeats
  uint32_t repeats = 0;  // how often it came again and was not stored
};

std::mutex store_lock;
std::unique_ptr<LineStore> store;
// Tick of the previous stored line; 0 until the first one.
uint32_t last_line_time = 0;

constexpr uint32_t kRepeatReport = 10000;  // a long run of repeats is reported this often

bool ContainsNoCase(const std::string& text, const char* fragment) {
  const size_t n = std::strlen(fragment);
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, fragment, n) == 0) return true;
  return false;
}

// Stores one line and echoes it; store_lock is held.
void StoreLine(LineStore& s, const std::string& message, uint32_t now, JournalPriority priority) {
  if (last_line_time == 0) last_line_time = now;
  // A thread that read the clock before another one stored its line comes in a little
  // behind it: that gap counts as none, not as the wrap-around of the tick count.
  if (static_cast<int32_t>(now - last_line_time) < 0) now = last_line_time;
  std::string line = LogTimePrefix(now - last_line_time) + message;
  while (s.lines.size() >= kLogMaxLines) s.lines.pop_front();
  s.lines.push_back(line);
  if (s.echo) {
    if (s.journal) {
      WriteJournal(priority, message);
    } else {
      line.push_back('\n');
      [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
      line.pop_back();
    }
  }
  if (s.view) s.view->OnLogLine(line);
  last_line_time = now;
}


}  // namespace

std::string LogTimePrefix(uint32_t elapsedMs) {
  char buf[48];
  if (elapsedMs < 100000) {
    std::snprintf(buf, sizeof buf, "%5d  ", static_cast<int>(elapsedMs));
  } else {
    uint32_t seconds = elapsedMs / 1000;
    std::snprintf(buf, sizeof buf, "%2u.%02u  ", seconds / 60, seconds % 60);
  }
  return buf;
}

std::string TrimLogMessage(std::string text) {
  while (text.size() > 1) {
    char c = text.back();
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') break;
    text.pop_back();
  }
  return text;
}

std::string EscapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = PrintableSequenceLength(text, i);
    if (length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i]));
    out += buf;
    ++i;
  }
  return out;
}

JournalPriority LogLinePriority(const std::string& message) {
  static const char* const errors[] = {"error", "could not", "cannot", "failed", "not usable", "does not end"};
  static const char* const warnings[] = {"unknown", "ignored", "not found", "missing", "has gone",
                                         "is gone", "too many", "no reply", "refused", "wrong"};
  for (const char* e : errors)
    if (ContainsNoCase(message, e)) return JournalPriority::kError;
  for (const char* w : warnings)
    if (ContainsNoCase(message, w)) return JournalPriority::kWarning;
  return JournalPriority::kInfo;
}

void AppendLogLineAt(const char* text, uint32_t now, JournalPriority priority) {
  std::string message = EscapeLogText(TrimLogMessage(text ? text : ""));
  std::lock_guard<std::mutex> guard(store_lock);
  if (!store) return;
  LineStore& s = *store;
  // A line that comes again and again (a flood from the telephone line) is stored a few times
  // and then counted.
  if (!s.previous.empty() && message == s.previous) {
    ++s.repeats;
    if (s.repeats <= kLogFreeRepeats) {
      StoreLine(s, message, now, priority);
    } else if ((s.repeats - kLogFreeRepeats) % kRepeatReport == 0) {
      StoreLine(s, Format("(the line above came %u more times)", s.repeats - kLogFreeRepeats), now, priority);
    }
    return;
  }
  if (s.repeats > kLogFreeRepeats && (s.repeats - kLogFreeRepeats) % kRepeatReport != 0)
    StoreLine(s, Format("(the line above came %u more times)", s.repeats - kLogFreeRepeats), now, priority);
  s.repeats = 0;
  s.previous = message;
  StoreLine(s, message, now, priority);
}

void AppendLogLine(const char* text, JournalPriority priority) {
  AppendLogLineAt(text, TickCount(), priority);
}

namespace {
void LogWith(JournalPriority priority, const char* format, va_list args) {
  char buf[kLogMessageLimit + 1];
  std::vsnprintf(buf, sizeof buf, format, args);
  AppendLogLine(buf, priority);
}
}  // namespace

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The priority comes from the call site's own text, never from what was put into it:
  // a caller named "CANNOT PAY" is no error.
  LogWith(LogLinePriority(format ? format : ""), format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWith(JournalPriority::kError, format, args);
  va_end(args);
}

void LogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWith(JournalPriority::kWarning, format, args);
  va_end(args);
}

bool ProgramLogVerbose() {
  std::lock_guard<std::mutex> guard(store_lock);
  return store && store->verbose;
}

void SetProgramLogVerbose(bool on) {
  std::lock_guard<std::mutex> guard(store_lock);
  if (store) store->verbose = on;
}

void LogDetail(const char* format, ...) {
  if (!ProgramLogVerbose()) return;
  va_list args;
  va_start(args, format);
  LogWith(LogLinePriority(format ? format : ""), format, args);
  va_end(args);
}

void LogAtLevel(bool detail, const char* format, ...) {
  if (detail && !ProgramLogVerbose()) return;
  va_list args;
  va_start(args, format);
  LogWith(LogLinePriority(format ? format : ""), format, args);
  va_end(args);
}

void OpenProgramLog(bool echoToStderr) {
  std::lock_guard<std::mutex> guard(store_lock);
  if (!store) store = std::make_unique<LineStore>();
  store->echo = echoToStderr;
  store->journal = echoToStderr && StderrIsJournal();
}

void CloseProgramLog() {
  std::lock_guard<std::mutex> guard(store_lock);
  store.reset();
  last_line_time = 0;
}

bool ProgramLogOpen() {
  std::lock_guard<std::mutex> guard(store_lock);
  return store != nullptr;
}

void SetProgramLogView(ProgramLogView* view) {
  std::lock_guard<std::mutex> guard(store_lock);
  if (store) store->view = view;
}

std::vector<std::string> ProgramLogLines() {
  std::lock_guard<std::mutex> guard(store_lock);
  if (!store) return {};
  return {store->lines.begin(), store->lines.end()};
}

std::string ProgramLogCopyText() {
  std::string text = "\r\n\r\n---- Log ----\r\n";
  for (const std::string& line : ProgramLogLines()) {
    if (text.size() + line.size() > kLogCopyLimit - 16) break;
    text += line;
    text += "\r\n";
  }
  text += "---- end ----\r\n";
  return text;
}

}  // namespace tarvolin
