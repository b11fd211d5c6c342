/*
 * Turns a caller-log record, or a moment without a call, into the CallEvent that the notification
 * channels read, and formats its parts as text. MakeCallEvent copies the caller fields, converts
 * the local call time to Unix time, parses the recordings and derives the outcome and kind.
 * EventOfNow stamps alert and remote-lock events with the current time. The format helpers,
 * LineStateFromFlags and CleanText depend only on their arguments.
 */
#include "notifications/call_event.h"

#include "records/caller_log.h"
#include "records/new_messages.h"

#include <cstdio>
#include <cstdlib>

namespace tarvolin::notify {

const char* CallEventKindName(CallEventKind kind) {
  switch (kind) {
    case CallEventKind::kMessage: return "message";
    case CallEventKind::kMissed: return "missed";
    case CallEventKind::kCall: return "call";
    case CallEventKind::kRemoteLocked: return "remote_locked";
    case CallEventKind::kAlert: return "alert";
  }
  // A value outside the listed cases is named "call".
  return "call";
}

int CallEvent::MessageSeconds() const {
  int total = 0;
  for (const Recording& r : recordings) total += r.seconds;
  return total;
}

std::string CallEvent::CallerText() const {
  if (!name.empty()) return name;
  if (!number.empty()) return number;
  return "an unknown caller";
}

std::vector<Recording> ParseRecordings(const std::string& recordings) {
  std::vector<Recording> out;
  for (const RecordingEntry& e : ParseRecordingList(recordings)) {
    if (e.seconds < 0) continue;  // an entry without its length is not one the program wrote
    out.push_back(Recording{e.seconds, e.path});
  }
  return out;
}

CallEvent MakeCallEvent(const CallRecord& call, bool answered) {
  CallEvent e;
  e.port = call.device_name;
  e.number = call.caller_number;
  e.name = call.caller_name;
  e.time = call.time;
  std::tm tm{};
  tm.tm_year = call.time.year - 1900;
  tm.tm_mon = call.time.month - 1;
  tm.tm_mday = call.time.day;
  tm.tm_hour = call.time.hour;
  tm.tm_min = call.time.minute;
  tm.tm_sec = call.time.second;
  // -1 lets mktime decide from the local rules whether daylight saving time applied.
  tm.tm_isdst = -1;
  // A year of 0 means the record holds no time, and the event then takes the current time.
  e.unix_time = call.time.year ? std::mktime(&tm) : std::time(nullptr);
  e.recordings = ParseRecordings(call.recordings);
  e.keys = call.keys;
  e.blocked = call.blocked;
  // A recording proves the line was taken, even if the caller said otherwise.
  e.answered = answered || !e.recordings.empty();
  e.outcome = RecordOutcome(call);
  // An unknown outcome is derived: recordings give a message, an answered call gives a hang-up
  // before the message, and anything else is missed.
  if (e.outcome == CallOutcome::kUnknown) {
    e.outcome = !e.recordings.empty() ? CallOutcome::kMessage
                : e.answered          ? CallOutcome::kHungUpBeforeMessage
                                      : CallOutcome::kMissed;
  }
  // A call a person took on a telephone, a fax and a waiting call were not taken by the
  // machine either, but none of them is a missed call.
  const bool unanswered = e.outcome == CallOutcome::kMissed || (e.outcome == CallOutcome::kBlocked && !e.answered);
  // Recordings take precedence over the outcome, so a blocked caller who left a recording still
  // yields kMessage.
  if (!e.recordings.empty())
    e.kind = CallEventKind::kMessage;
  else if (unanswered)
    e.kind = CallEventKind::kMissed;
  else
    e.kind = CallEventKind::kCall;
  return e;
}

namespace {

// An event of now that is not a call: its port and local time.
CallEvent EventOfNow(CallEventKind kind, const std::string& port) {
  CallEvent e;
  e.kind = kind;
  e.port = port;
  e.unix_time = std::time(nullptr);
  std::tm tm{};
  localtime_r(&e.unix_time, &tm);
  // The fields follow CallTime's order, with the weekday between month and day and a final 0.
  e.time = CallTime{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                    static_cast<uint16_t>(tm.tm_wday), static_cast<uint16_t>(tm.tm_mday),
                    static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
                    static_cast<uint16_t>(tm.tm_sec), 0};
  return e;
}

}  // namespace

CallEvent MakeRemoteLockedEvent(const std::string& port, int wrongPins, int64_t lockedSeconds) {
  CallEvent e = EventOfNow(CallEventKind::kRemoteLocked, port);
  e.wrong_pins = wrongPins;
  e.locked_seconds = lockedSeconds;
  return e;
}

CallEvent MakeAlertEvent(const std::string& port, const std::string& text) {
  CallEvent e = EventOfNow(CallEventKind::kAlert, port);
  e.alert = text;
  return e;
}

std::string FormatLength(int seconds) {
  // Negative lengths show as 0:00; 125 seconds gives "2:05".
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
  return buf;
}

std::string FormatDate(const CallTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
  return buf;
}

std::string FormatTime(const CallTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  return buf;
}

std::string FormatIsoTime(const CallEvent& e) {
  std::tm tm{};
  localtime_r(&e.unix_time, &tm);
  // tm_gmtoff is in seconds. An offset of 3600 gives +01:00, and -16200 gives 270 minutes, shown
  // as -04:30.
  const long offset = tm.tm_gmtoff / 60;
  const long minutes = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return buf;
}

const char* LineStateName(LineState state) {
  switch (state) {
    case LineState::kOffline: return "offline";
    case LineState::kIdle: return "idle";
    case LineState::kRinging: return "ringing";
    case LineState::kOffHook: return "off_hook";
    case LineState::kPlaying: return "playing";
    case LineState::kRecording: return "recording";
  }
  return "offline";
}

LineState LineStateFromFlags(uint16_t flags) {
  // Flags are tested from the busiest state down, so 0x0018 (playing and recording both set)
  // reports recording.
  if (flags & 0x0010) return LineState::kRecording;
  if (flags & 0x0008) return LineState::kPlaying;
  if (flags & (0x0004 | 0x0002)) return LineState::kOffHook;
  if (flags & 0x0020) return LineState::kRinging;
  if (flags & 0x0001) return LineState::kIdle;
  return LineState::kOffline;
}

std::string CleanText(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    // Control characters and DEL become spaces.
    if (c < 0x20 || c == 0x7f) {
      out.push_back(' ');
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence stays; any other byte is Latin-1.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len > 0 && i + len <= n && !(c == 0xC0 || c == 0xC1) && c <= 0xF4;
    for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    // These checks reject overlong forms and code points above U+10FFFF, for which only the second
    // byte tells.
    if (valid && len == 3 && c == 0xE0 && p[i + 1] < 0xA0) valid = false;
    if (valid && len == 3 && c == 0xED && p[i + 1] >= 0xA0) valid = false;  // surrogates
    if (valid && len == 4 && c == 0xF0 && p[i + 1] < 0x90) valid = false;
    if (valid && len == 4 && c == 0xF4 && p[i + 1] >= 0x90) valid = false;
    if (valid) {
      out.append(text, i, len);
      i += len;
    } else {
      if (c < 0xA0) {
        out.push_back(' ');  // C1 control characters
      } else {
        // The Latin-1 byte is re-encoded as two UTF-8 bytes: a lone 0xE9 followed by ASCII becomes
        // 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
      ++i;
    }
  }
  return out;
}

}  // namespace tarvolin::notify
