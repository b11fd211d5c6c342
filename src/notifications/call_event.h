// What the notifications know of a call and of a line: built from the caller-log record of a
// finished call and from the line-state hook of the devices.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "devices/device_hooks.h"

namespace tarvolin::notify {

// What a finished call was for the user.
enum class CallEventKind {
  kMessage,  // the caller left at least one recording
  kMissed,   // nobody answered and nothing was recorded
  kCall,     // answered, no recording
  kAlert,    // not a call: something the owner must know about the program (see alert)
};
const char* CallEventKindName(CallEventKind kind);  // "message", "missed", "call", "alert"

struct Recording {
  int seconds = 0;
  std::string path;
};

// One finished call. New facts about a call (a screening verdict, say) are added as fields
// with defaults; every channel reads only what it knows.
struct CallEvent {
  std::string port;    // COM1
  std::string number;  // as received; may be empty
  std::string name;    // caller-ID or phone-book name; may be empty
  CallTime time;       // local time of the call
  std::time_t unix_time = 0;
  bool answered = false;
  std::vector<Recording> recordings;
  std::string keys;
  CallEventKind kind = CallEventKind::kCall;
  bool blocked = false;  // call screening turned the call away
  std::string alert;     // kAlert: what happened, in words (port: the line concerned, or empty)

  int MessageSeconds() const;
  // The name, else the number, else "an unknown caller".
  std::string CallerText() const;
};

// The recordings list of a caller-log record ("<seconds>|<path>" entries joined by '?').
std::vector<Recording> ParseRecordings(const std::string& recordings);

// The event of a finished call; answered tells whether the line was taken during it.
CallEvent MakeCallEvent(const CallRecord& call, bool answered);
// An alert of now: port names the line concerned, or is empty for the whole program.
CallEvent MakeAlertEvent(const std::string& port, const std::string& text);

// "0:17", "12:05" (minutes are not capped).
std::string FormatLength(int seconds);
// "2026-03-21" and "14:05:09".
std::string FormatDate(const CallTime& t);
std::string FormatTime(const CallTime& t);
// "2026-03-21T14:05:09+01:00" (the local offset of that moment).
std::string FormatIsoTime(const CallEvent& e);

// The state of a line as the notifications publish it.
enum class LineState { kOffline, kIdle, kRinging, kOffHook, kPlaying, kRecording };
const char* LineStateName(LineState state);  // "offline", "idle", "ringing", "off_hook", ...
// From the device's state flags: recording, playing, off hook (line taken or a local phone
// lifted), ringing, idle (ready), else offline.
LineState LineStateFromFlags(uint16_t flags);

struct LineStateEvent {
  std::string port;
  LineState state = LineState::kOffline;
  std::string number;  // the caller while one is known
  std::string name;
  std::time_t unix_time = 0;
};

// Text from the telephone line or the settings made safe for a mail header, a subject or an
// environment value: control characters become spaces, bytes that are not UTF-8 are read as
// Latin-1.
std::string CleanText(const std::string& text);

}  // namespace tarvolin::notify
