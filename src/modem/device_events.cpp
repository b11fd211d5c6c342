/*
 * Turns modem output into line events. A translation section maps patterns to event codes
 * ("pattern=code"): MatchEvents finds each pattern as a whole word in a text and takes the rest of
 * its line as the value, and DecodeEvents hands every match to DispatchEvent, which logs it and
 * reports it on the ModemLine. Busy and hardware silence events pass through filters that decide
 * whether a break is reported. OnShieldedCode handles single codes: dial keys are reported
 * directly, and other codes are written as hex text and matched against the DLE section.
 */
#include "modem/device_events.h"

#include "core/program_log.h"
#include "core/text.h"
#include "modem/call_progress.h"
#include "modem/modem_line.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The first position at or after from where the pattern stands as a whole word.
// A pattern that ends in a separator has no word end of its own and never matches.
size_t FindPattern(const std::string& text, const std::string& pattern, size_t from) {
  // Both neighbours must be separators or the text's ends: "RING" is found in "RING\r" but not in
  // "RINGING", and the compare ignores case.
  const size_t n = pattern.size();
  if (n == 0 || IsEventSeparator(pattern.back())) return std::string::npos;
  for (size_t i = from; i + n <= text.size(); ++i) {
    if (i > 0 && !IsEventSeparator(text[i - 1])) continue;
    if (i + n < text.size() && !IsEventSeparator(text[i + n])) continue;
    if (EqualsNoCase(std::string_view(text).substr(i, n), pattern)) return i;
  }
  return std::string::npos;
}

}  // namespace

bool IsEventSeparator(char c) {
  // "-", "=" and ":" count as separators, so a pattern followed by "=" or ": " still ends as a
  // word and its value begins after them.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-' || c == '=' || c == ':';
}

std::string EventName(uint32_t code) {
  switch (code) {
    case kEventOnHook: return "on-hook";
    case kEventOffHook: return "off-hook";
    case kEventCidDate: return "cid-date";
    case kEventCidTime: return "cid-time";
    case kEventCidNumber: return "cid-number";
    case kEventCidName: return "cid-name";
    case kEventCidDdn: return "cid-ddn";
    case kEventCidMesg: return "cid-mesg";
    case kEventRing: return "ring";
    case kEventBusy: return "busy";
    case kEventDialtone: return "dialtone";
    case kEventDialing: return "dialing";
    case kEventSilence: return "silence";
    case kEventStreamEnd: return "end-of-data";
    case kEventSoftwareBusy: return "software_busy";
    case kEventSoftwareSilence: return "software_silence";
    case kEventSoftwareDialtone: return "software_dialtone";
    case kEventSoftwareAon: return "software_aon";
    // Codes without a name are logged as their decimal number.
    default: return Format("%lu", static_cast<unsigned long>(code));
  }
}

bool ParseTranslationLine(const std::string& line, std::string* pattern, uint32_t* code) {
  // The line is split at its first "="; the pattern is the text before it as it stands, with no
  // trimming.
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  if (pattern) *pattern = line.substr(0, eq);
  size_t i = eq + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  uint32_t value = 0;
  // The code is the run of digits after the blanks; a line with no digits there still succeeds,
  // with code 0.
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value * 10 + static_cast<uint32_t>(line[i] - '0');
    ++i;
  }
  if (code) *code = value;
  return true;
}

std::vector<DeviceEvent> MatchEvents(const std::vector<std::string>* section, const std::string& text) {
  std::vector<DeviceEvent> events;
  if (!section) return events;
  // Events come out grouped by translation line in section order, and by position within each
  // group, not in the order they appear in the text.
  for (const std::string& line : *section) {
    std::string pattern;
    uint32_t code = 0;
    if (!ParseTranslationLine(line, &pattern, &code) || pattern.empty()) continue;
    size_t from = 0;
    for (;;) {
      size_t at = FindPattern(text, pattern, from);
      if (at == std::string::npos) break;
      // The value starts after the separators that follow the pattern, never crossing a line end,
      // and takes at most kEventValueMax characters up to the line end, with trailing separators
      // trimmed: "NMBR" in "NMBR = 12345\r\n" gives "12345"; a pattern at the end of its line
      // gives an empty value.
      size_t begin = at + pattern.size();
      while (begin < text.size() && IsEventSeparator(text[begin]) && !IsLineEnd(text[begin])) ++begin;
      size_t end = begin;
      while (end < text.size() && !IsLineEnd(text[end]) && end - begin < kEventValueMax) ++end;
      size_t trimmed = end;
      while (trimmed > begin && IsEventSeparator(text[trimmed - 1])) --trimmed;
      events.push_back({code, text.substr(begin, trimmed - begin)});
      // The next search starts after the value, so the same pattern inside that value is not
      // matched again.
      from = end;
    }
  }
  return events;
}

size_t DecodeEvents(ModemLine& line, const std::vector<std::string>* section, const std::string& text) {
  std::vector<DeviceEvent> events = MatchEvents(section, text);
  // A text that no line matches, including when the section is missing, is logged once, cut to 255
  // characters with blanks collapsed, and counts as 0 events.
  if (events.empty()) {
    Log("%s: unknown event: \"%s\"", line.LogName(), CollapseBlanks(Truncated(text, 255)).c_str());
    return 0;
  }
  for (const DeviceEvent& e : events) DispatchEvent(line, e.code, e.value);
  return events.size();
}

void DispatchEvent(ModemLine& line, uint32_t code, const std::string& value) {
  const char* name = line.LogName();
  // Every event is logged with its name and value before it is handled, so codes that only reach
  // the log still show there.
  Log("%s: %s - \"%s\"", name, EventName(code).c_str(), value.c_str());
  LineCounters& counters = line.Counters();
  switch (code) {
    case kEventOnHook:
      line.Report(LineEventType::kOnHook);
      break;
    case kEventOffHook:
      line.Report(LineEventType::kOffHook);
      break;
    case kEventCidNumber:
      line.Report(LineEventType::kCallerNumber, value);
      break;
    case kEventCidName:
      line.Report(LineEventType::kCallerName, value);
      break;
    case kEventRing:
      line.Report(LineEventType::kRing);
      break;
    case kEventBusy:
      // BusyReport gets the current tick count and decides whether this busy event leads to a
      // break.
      if (BusyReport(line, TickCount())) line.Report(LineEventType::kBreak);
      break;
    case kEventSilence:
      // The silence time and count in the line counters are passed with the silence window to
      // HardwareFilter; a break is reported only when it returns true.
      if (HardwareFilter(&counters.last_silence_time, &counters.silence_count, kSilenceWindowMs,
                         "Det_Hard_Silence", name, "silence"))
        line.Report(LineEventType::kBreak);
      break;
    case kEventDialing:
      line.Report(LineEventType::kCallerDigits, value);
      break;
    case kEventSoftwareBusy:
    case kEventSoftwareSilence:
      line.Report(LineEventType::kBreak);
      break;
    case kEventSoftwareDialtone:
      line.Report(LineEventType::kDialtone);
      break;
    case kEventSoftwareAon: {
      // The value is the number, a zero byte and the raw code text.
      size_t zero = value.find('\0');
      std::string number = value.substr(0, zero);
      std::string raw = zero == std::string::npos ? "" : value.substr(zero + 1);
      Log("%s: raw code: \"%s\"", name, raw.c_str());
      line.Report(LineEventType::kCallerNumber, number);
      break;
    }
    case kEventDialtone:
      // The modem hears dial tone: during a call, the caller has hung up.
      line.Report(LineEventType::kDialtone);
      break;
    case kEventCidDate:
    case kEventCidTime:
    case kEventCidDdn:
    case kEventCidMesg:
    // These events are only logged, by the line above the switch.
    case kEventStreamEnd:
      break;
    default:
      Log("%s: Unknown event %d. Ignored.", name, static_cast<int>(code));
      break;
  }
}

void OnShieldedCode(ModemLine& line, uint8_t code) {
  // Dial keys 0-9, * and # become key events with the code as a one-character value; no section is
  // searched for them.
  if ((code >= '0' && code <= '9') || code == '*' || code == '#') {
    line.Report(LineEventType::kKey, std::string(1, static_cast<char>(code)));
    return;
  }
  // Other codes become uppercase hex text, so 0x2E becomes "0x2E", and are matched against the DLE
  // section's patterns like any modem text; a code that no pattern matches is logged as an unknown
  // event.
  DecodeEvents(line, line.Commands(kCmdDle), Format("0x%02X", code));
}

}  // namespace tarvolin
