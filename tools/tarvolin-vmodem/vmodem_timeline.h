// The scripted telephone line of the virtual modem: a small text format (see README.md)
// and the player that turns it into actions at the right times.
//
// Times are milliseconds. "at" and "every" lines count from the start of the timeline's
// clock (the start of the program, or the first moment named by "start"); "after" lines
// count from each occurrence of a moment on the line (the modem went off-hook, a
// recording started, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vmodem_call.h"
#include "vmodem_engine.h"

namespace tarvolin::vmodem {

enum class ActionKind {
  Ring, CallerId, Dle, Keys, Text, Audio, Sound, Call, CallerHangup,
  // A shared line: a telephone on it lifted or put down, a calling machine, call waiting.
  ExtensionPickup, ExtensionHangup, CallingTone, CallWaiting
};

struct TimelineAction {
  ActionKind kind = ActionKind::Ring;
  std::vector<std::pair<std::string, std::string>> fields;  // cid: field names and values
  std::string text;     // text: the line; keys: the digits; audio: the file path; sound: its kind
  std::string value;    // sound: cycles, ms, digits or number (empty: the default)
  uint8_t code = 0;     // dle: the code byte
  uint32_t gap_ms = 200;  // keys: time between two keys
  CallSpec call;          // call, call-waiting: what the timeline gave
  CallingMachine machine = CallingMachine::None;  // calling-tone
  std::optional<LineSignal> signal;  // caller-hangup: the kind given, if any
};

enum class Anchor { Clock, Trigger };

struct TimelineEntry {
  Anchor anchor = Anchor::Clock;
  LineTrigger trigger = LineTrigger::Open;  // for Anchor::Trigger
  uint32_t delay_ms = 0;
  uint32_t period_ms = 0;  // "every": time between repetitions (0: once)
  uint32_t count = 1;      // repetitions; 0 means without end
  TimelineAction action;
  int line = 0;
};

struct Timeline {
  bool start_on_trigger = false;
  LineTrigger start_trigger = LineTrigger::Open;
  bool mute = false;
  bool fill_receive = true;  // "filler off": a recording gets only the queued audio, no silence
  bool dial_set = false;
  DialOutcome dial = DialOutcome::Answer;
  uint32_t dial_delay_ms = 1000;
  std::string capture_path;
  std::vector<TimelineEntry> entries;
  // Things parsed but not (yet) acted on, e.g. WAVE files; "line N: ..." each.
  std::vector<std::string> notes;
};

// Parses one line into tl (entries and settings are appended / overwritten). Blank lines
// and comments are fine. False with "line N: reason" in *error on a malformed line.
bool ParseTimelineLine(std::string_view line, int lineNumber, Timeline& tl, std::string* error);
// Parses a whole timeline text; stops at the first malformed line.
bool ParseTimeline(std::string_view text, Timeline& tl, std::string* error);

// One action due now, with what the player knows of its origin.
struct DueAction {
  TimelineAction action;
  int line = 0;
};

class TimelinePlayer {
 public:
  explicit TimelinePlayer(const Timeline& timeline);

  // Called once when the modem starts: starts the clock unless "start" names a moment.
  void Begin(uint64_t now);
  // A moment on the line: may start the clock and schedules the "after" lines of that
  // moment (pending ones of the same moment are replaced). A hang-up drops what is still
  // pending from pickup, play, record and dial; the host closing the port drops every
  // pending "after" action.
  void OnTrigger(LineTrigger trigger, uint64_t now);
  // Adds an entry while running (commands typed on standard input): clock entries count
  // from now.
  void AddEntry(const TimelineEntry& entry, uint64_t now);

  // Actions due at now, in time order.
  std::vector<DueAction> TakeDue(uint64_t now);
  // When the next action is due, or kNever.
  uint64_t NextDue() const;
  bool clock_started() const { return clock_started_; }

 private:
  struct Pending {
    uint64_t due = 0;
    uint32_t period = 0;
    uint32_t remaining = 1;  // 0: without end
    bool from_trigger = false;
    LineTrigger source = LineTrigger::Open;
    TimelineAction action;
    int line = 0;
  };
  void Schedule(const TimelineEntry& entry, uint64_t base, bool fromTrigger);

  Timeline timeline_;
  bool clock_started_ = false;
  std::vector<Pending> pending_;
};

}  // namespace tarvolin::vmodem
