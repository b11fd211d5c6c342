// The program log: the one diagnostic channel of every subsystem.
//
// Lines live in memory only (at most 1001, newest last), each with a prefix that gives the
// time elapsed since the previous line. The store exists from OpenProgramLog() at start-up
// until CloseProgramLog(); lines logged outside that time are dropped. A window that shows
// the log registers a ProgramLogView; a run without a desktop echoes each line to stderr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/journal.h"

namespace tarvolin {

constexpr size_t kLogMaxLines = 1001;
constexpr size_t kLogMessageLimit = 1024;
constexpr size_t kLogCopyLimit = 200000;
// Identical lines in a row stored as they come; further ones are counted.
constexpr uint32_t kLogFreeRepeats = 10;

// Formats with printf conventions, trims trailing blanks and appends the line. Its journal
// priority comes from the words of format (LogLinePriority), never from the arguments,
// which may carry text from the telephone line.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the priority given by the call site.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The verbose level: lines of internal detail (each modem command and reply while a modem
// is detected, the state codes behind a decision) are stored only while it is on. It is off
// when the store is opened; the setting Log_Verbose turns it on for the service, --verbose
// for tarvolinctl.
void SetProgramLogVerbose(bool on);
bool ProgramLogVerbose();
// A line of internal detail: stored only at the verbose level.
void LogDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Log() when detail is false, LogDetail() when it is true.
void LogAtLevel(bool detail, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends an already formatted text (trailing blanks are trimmed) with a priority.
void AppendLogLine(const char* text, JournalPriority priority = JournalPriority::kInfo);

// Receives every stored line; implemented by the Program Log window. Called on the
// logging thread under the store's lock: an implementation must only queue the line.
class ProgramLogView {
 public:
  virtual ~ProgramLogView() = default;
  virtual void OnLogLine(const std::string& line) = 0;
};

// Creates the line store (a second call keeps the existing one); echoToStderr makes every
// stored line also go to standard error, for runs without a desktop.
void OpenProgramLog(bool echoToStderr);
void CloseProgramLog();
bool ProgramLogOpen();
void SetProgramLogView(ProgramLogView* view);

// A copy of the stored lines, oldest first.
std::vector<std::string> ProgramLogLines();

// The clipboard text of the log: the framing lines and as many lines as fit in 200 000 bytes.
std::string ProgramLogCopyText();

// The time prefix for a gap of elapsedMs since the previous line ("%5d  " or "%2d.%02d  ").
std::string LogTimePrefix(uint32_t elapsedMs);

// Control characters and bytes that are not valid UTF-8 as "\xNN", so that text from the
// telephone line cannot act on a terminal that shows the log.
std::string EscapeLogText(const std::string& text);

// The journal priority of a call site's format text: error, warning or info by the words it
// holds. Applied to the format only, never to the formatted line.
JournalPriority LogLinePriority(const std::string& message);

// Trims trailing spaces, CR, LF and TAB (the first character is never removed).
std::string TrimLogMessage(std::string text);

// For tests: stores a line as if it arrived at tick now.
void AppendLogLineAt(const char* text, uint32_t now,
                     JournalPriority priority = JournalPriority::kInfo);

}  // namespace tarvolin
