/*
 * Parses timeline text line by line into a Timeline. Setting words (start, filler, mute, dial,
 * capture) change the Timeline itself. Other lines become entries: "at", "every" or "after" set
 * the timing, and any other first word is taken as the action with the entry's default timing.
 * TimelinePlayer turns entries into pending items. Clock entries are scheduled when the clock
 * starts, either in Begin or at the start trigger; trigger entries are scheduled on every matching
 * OnTrigger. TakeDue returns due items in time order, reschedules periodic ones and splits key
 * strings into one key per item, and NextDue gives the caller its next wake time.
 */
#include "vmodem_timeline.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "vmodem_audio.h"

namespace tarvolin::vmodem {

namespace {

// 86,400,000 ms.
constexpr uint32_t kMaxMs = 24u * 3600u * 1000u;  // a day: more is surely a typing error
constexpr size_t kMaxTextLength = 200;

// Words of a line; a double-quoted part keeps its blanks (the quotes are dropped).
std::vector<std::string> SplitWords(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false, quoted = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
      continue;
    }
    cur.push_back(c);
    inWord = true;
  }
  if (inWord) words.push_back(cur);
  return words;
}

bool ParseMs(const std::string& word, uint32_t* ms) {
  // Digits only, with no sign or blanks. Allowing at most nine digits keeps the value at or below
  // 999,999,999, so the uint32 cannot overflow before the kMaxMs check. For example, "86400001" is
  // refused.
  if (word.empty() || word.size() > 9) return false;
  uint32_t v = 0;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > kMaxMs) return false;
  *ms = v;
  return true;
}

std::string LinePrefix(int line) { return "line " + std::to_string(line) + ": "; }

bool Fail(std::string* error, int line, const std::string& why) {
  if (error) *error = LinePrefix(line) + why;
  return false;
}

// Touch-tone keys: 0-9, *, # and upper-case A-D only.
bool IsKey(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// One KEY=VALUE option of "call" into spec; false with the reason in *why.
bool ParseCallOption(const std::string& key, const std::string& value, CallSpec* spec, std::string* why) {
  if (EqualsNoCase(key, "number")) {
    if (EqualsNoCase(value, "P") || EqualsNoCase(value, "O")) {
      spec->number = value == "p" ? "P" : value == "o" ? "O" : value;
      return true;
    }
    if (!AllDigits(value) || value.size() > 20) {
      *why = "number takes up to 20 digits, P (private) or O (out of area)";
      return false;
    }
    spec->number = value;
    return true;
  }
  if (EqualsNoCase(key, "name")) {
    if (value.empty() || value.size() > 50 || value.find_first_of("\r\n") != std::string::npos) {
      *why = "name takes a text of 1 to 50 characters";
      return false;
    }
    spec->name = value;
    return true;
  }
  if (EqualsNoCase(key, "date") || EqualsNoCase(key, "time")) {
    if (value.size() != 4 || !AllDigits(value)) {
      *why = key + " takes four digits (MMDD, HHMM)";
      return false;
    }
    (EqualsNoCase(key, "date") ? spec->date : spec->time) = value;
    return true;
  }
  if (EqualsNoCase(key, "cid")) {
    CidTiming timing;
    if (!ParseCidTiming(value, &timing)) {
      *why = "cid takes after, before or none";
      return false;
    }
    spec->cid = timing;
    return true;
  }
  if (EqualsNoCase(key, "cadence") || EqualsNoCase(key, "rings")) {
    const bool cadence = EqualsNoCase(key, "cadence");
    uint32_t n = 0;
    if (!ParseMs(value, &n) || (cadence ? (n < 1000 || n > 60000) : (n < 1 || n > 1000))) {
      *why = cadence ? "cadence takes a ring period of 1000 to 60000 ms" : "rings takes a count of 1 to 1000";
      return false;
    }
    (cadence ? spec->cadence_ms : spec->rings) = n;
    return true;
  }
  *why = "unknown call option \"" + key + "\" (number, name, cid, cadence, rings, date, time)";
  return false;
}

// The actions of a shared line: "extension-pickup", "extension-hangup", "calling-tone
// fax|data", "call-waiting [number=..] [name=..] [date=..] [time=..]".
bool ParseSharedLineAction(const std::vector<std::string>& words, int line, TimelineAction* action,
                           std::string* error) {
  const std::string& name = words[0];
  if (EqualsNoCase(name, "extension-pickup") || EqualsNoCase(name, "extension-hangup")) {
    if (words.size() != 1) return Fail(error, line, "\"" + name + "\" takes nothing after it");
    action->kind = EqualsNoCase(name, "extension-pickup") ? ActionKind::ExtensionPickup : ActionKind::ExtensionHangup;
    return true;
  }
  if (EqualsNoCase(name, "calling-tone")) {
    if (words.size() != 2 || !ParseCallingMachine(words[1], &action->machine))
      return Fail(error, line, "\"calling-tone\" takes fax or data");
    action->kind = ActionKind::CallingTone;
    return true;
  }
  if (EqualsNoCase(name, "call-waiting")) {
    action->kind = ActionKind::CallWaiting;
    for (size_t i = 1; i < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      const std::string key = eq == std::string::npos ? words[i] : words[i].substr(0, eq);
      if (eq == std::string::npos || eq == 0 || !(key == "number" || key == "name" || key == "date" || key == "time"))
        return Fail(error, line, "\"" + words[i] + "\" is not KEY=VALUE (number, name, date, time)");
      std::string reason;
      if (!ParseCallOption(key, words[i].substr(eq + 1), &action->call, &reason)) return Fail(error, line, reason);
    }
    return true;
  }
  return Fail(error, line, "unknown action \"" + name + "\"");
}

// Parses an action from its words (words[0] is the action name). rest is the raw text
// after the action name (for "text").
bool ParseAction(const std::vector<std::string>& words, std::string_view rest, int line, Timeline& /*tl*/,
                 TimelineAction* action, std::string* error) {
  if (words.empty()) return Fail(error, line, "an action is missing");
  const std::string& name = words[0];
  if (EqualsNoCase(name, "ring")) {
    if (words.size() != 1) return Fail(error, line, "\"ring\" takes nothing after it");
    action->kind = ActionKind::Ring;
    return true;
  }
  // Field names are upper-cased and limited to letters, digits and _. Values are limited to 200
  // characters with no line break. Pairs keep their order, and a repeated field is kept twice.
  if (EqualsNoCase(name, "cid")) {
    if (words.size() < 2) return Fail(error, line, "\"cid\" needs FIELD=VALUE pairs");
    action->kind = ActionKind::CallerId;
    for (size_t i = 1; i < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0) return Fail(error, line, "\"" + words[i] + "\" is not FIELD=VALUE");
      std::string field = words[i].substr(0, eq);
      for (char& c : field) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
          return Fail(error, line, "caller-ID field \"" + field + "\" has a character other than letters, digits, _");
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      std::string value = words[i].substr(eq + 1);
      if (value.size() > kMaxTextLength) return Fail(error, line, "caller-ID value too long");
      for (char c : value) {
        if (c == '\r' || c == '\n') return Fail(error, line, "caller-ID value with a line break");
      }
      action->fields.emplace_back(field, value);
    }
    return true;
  }
  if (EqualsNoCase(name, "dle")) {
    if (words.size() != 2) return Fail(error, line, "\"dle\" takes one code: a character or 0xNN");
    const std::string& w = words[1];
    // A single character is taken literally, which is why "dle #" survives comment stripping.
    // "0x1b" gives code 27.
    if (w.size() == 1) {
      action->code = static_cast<uint8_t>(w[0]);
    } else if (w.size() == 4 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X') &&
               std::isxdigit(static_cast<unsigned char>(w[2])) && std::isxdigit(static_cast<unsigned char>(w[3]))) {
      action->code = static_cast<uint8_t>(std::stoi(w.substr(2), nullptr, 16));
    } else {
      return Fail(error, line, "\"" + w + "\" is not one character or 0xNN");
    }
    action->kind = ActionKind::Dle;
    return true;
  }
  if (EqualsNoCase(name, "keys")) {
    // Every character is checked to be a key before the count limit of 64. The optional third word
    // is the gap between keys, which TakeDue uses to space them.
    if (words.size() < 2 || words.size() > 3) return Fail(error, line, "\"keys\" takes digits and an optional gap in ms");
    for (char c : words[1]) {
      if (!IsKey(c)) return Fail(error, line, std::string("\"") + c + "\" is not a touch-tone key");
    }
    if (words[1].size() > 64) return Fail(error, line, "too many keys");
    action->kind = ActionKind::Keys;
    action->text = words[1];
    if (words.size() == 3 && !ParseMs(words[2], &action->gap_ms))
      return Fail(error, line, "\"" + words[2] + "\" is not a gap in ms");
    return true;
  }
  if (EqualsNoCase(name, "text")) {
    // Built from the raw remainder rather than the split words, so quotes and inner spacing reach
    // the modem unchanged. Only the ends are trimmed.
    std::string text(rest);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text.empty()) return Fail(error, line, "\"text\" needs the line to send");
    if (text.size() > kMaxTextLength) return Fail(error, line, "text too long");
    action->kind = ActionKind::Text;
    action->text = text;
    return true;
  }
  if (EqualsNoCase(name, "audio")) {
    if (words.size() != 2) return Fail(error, line, "\"audio\" takes one file name");
    action->kind = ActionKind::Audio;
    action->text = words[1];
    return true;
  }
  if (EqualsNoCase(name, "sound")) {
    if (words.size() < 2 || words.size() > 3)
      return Fail(error, line, "\"sound\" takes busy, dialtone, silence, keys or number and an optional value");
    std::string reason;
    // Checked at parse time by a dry run with no output at 8000 Hz. The real sound is made later
    // at the engine's sample rate.
    if (!MakeLineSound(words[1], words.size() == 3 ? words[2] : "", 8000, nullptr, &reason))
      return Fail(error, line, reason);
    action->kind = ActionKind::Sound;
    action->text = words[1];
    action->value = words.size() == 3 ? words[2] : "";
    return true;
  }
  if (EqualsNoCase(name, "call")) {
    action->kind = ActionKind::Call;
    // A bare "call" is valid and leaves every option unset in action->call.
    for (size_t i = 1; i < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0)
        return Fail(error, line, "\"" + words[i] + "\" is not KEY=VALUE (number, name, cid, cadence, rings, date, time)");
      const std::string key = words[i].substr(0, eq);
      std::string reason;
      if (!ParseCallOption(key, words[i].substr(eq + 1), &action->call, &reason)) return Fail(error, line, reason);
    }
    return true;
  }
  if (EqualsNoCase(name, "caller-hangup")) {
    if (words.size() > 2) return Fail(error, line, "\"caller-hangup\" takes busy, dialtone or silence");
    action->kind = ActionKind::CallerHangup;
    // Without a word the signal stays at the action's default.
    if (words.size() == 2) {
      LineSignal signal;
      if (!ParseLineSignal(words[1], &signal))
        return Fail(error, line, "\"" + words[1] + "\" is not busy, dialtone or silence");
      action->signal = signal;
    }
    return true;
  }
  return ParseSharedLineAction(words, line, action, error);
}

// The text behind the first n words of s (for "text" actions).
std::string_view AfterWords(std::string_view s, size_t n) {
  // Skips n blank-separated words and returns the remainder, including its leading blanks. For "at
  // 500 text hi there" with n = 3, it returns " hi there".
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  }
  return s.substr(pos);
}

// "x3" gives 3. "x0", a bare "x" and a non-digit count are refused.
bool ParseRepeat(const std::string& word, uint32_t* count) {
  if (word.size() < 2 || (word[0] != 'x' && word[0] != 'X')) return false;
  uint32_t v = 0;
  if (!ParseMs(word.substr(1), &v) || v == 0) return false;
  *count = v;
  return true;
}

}  // namespace

bool ParseTimelineLine(std::string_view raw, int line, Timeline& tl, std::string* error) {
  std::string_view s = raw;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  // Trailing comment: " # " ("dle #" and "keys 1#" keep their key).
  const size_t hash = s.find(" # ");
  if (hash != std::string_view::npos) s = s.substr(0, hash);
  std::vector<std::string> w = SplitWords(s);
  // Blank lines, and lines whose first word starts with #, are comments.
  if (w.empty() || w[0][0] == '#') return true;

  const std::string& head = w[0];
  if (EqualsNoCase(head, "start")) {
    if (w.size() != 2) return Fail(error, line, "\"start\" takes one moment: now, open, voice or ready");
    if (EqualsNoCase(w[1], "now")) {
      tl.start_on_trigger = false;
      return true;
    }
    LineTrigger t;
    if (!ParseTrigger(w[1], &t)) return Fail(error, line, "unknown moment \"" + w[1] + "\"");
    tl.start_on_trigger = true;
    tl.start_trigger = t;
    return true;
  }
  if (EqualsNoCase(head, "filler")) {
    if (w.size() != 2 || !(EqualsNoCase(w[1], "on") || EqualsNoCase(w[1], "off")))
      return Fail(error, line, "\"filler\" takes on or off");
    tl.fill_receive = EqualsNoCase(w[1], "on");
    return true;
  }
  if (EqualsNoCase(head, "mute")) {
    if (w.size() != 1) return Fail(error, line, "\"mute\" takes nothing after it");
    tl.mute = true;
    return true;
  }
  if (EqualsNoCase(head, "dial")) {
    if (w.size() < 2 || w.size() > 3) return Fail(error, line, "\"dial\" takes a result and an optional delay in ms");
    // Names are compared case-insensitively. found stays true once any entry matches.
    static const std::pair<const char*, DialOutcome> outcomes[] = {
        {"answer", DialOutcome::Answer},         {"busy", DialOutcome::Busy},
        {"no-answer", DialOutcome::NoAnswer},    {"no-carrier", DialOutcome::NoCarrier},
        {"no-dialtone", DialOutcome::NoDialTone},
    };
    bool found = false;
    for (const auto& [n, o] : outcomes) {
      if (EqualsNoCase(w[1], n)) {
        tl.dial = o;
        found = true;
      }
    }
    if (!found) return Fail(error, line, "unknown dial result \"" + w[1] + "\"");
    // Without a delay word, the earlier dial_delay_ms is kept.
    if (w.size() == 3 && !ParseMs(w[2], &tl.dial_delay_ms)) return Fail(error, line, "bad delay \"" + w[2] + "\"");
    tl.dial_set = true;
    return true;
  }
  if (EqualsNoCase(head, "capture")) {
    if (w.size() != 2) return Fail(error, line, "\"capture\" takes one file name");
    tl.capture_path = w[1];
    return true;
  }

  TimelineEntry e;
  e.line = line;
  // Stays 0 when there is no timing word, so the head word itself is parsed as the action.
  size_t first = 0;  // index of the action word
  if (EqualsNoCase(head, "at")) {
    if (w.size() < 3 || !ParseMs(w[1], &e.delay_ms)) return Fail(error, line, "expected: at MS ACTION");
    first = 2;
  } else if (EqualsNoCase(head, "every")) {
    // Periodic entries need a period above zero. "from" sets the first due time, which otherwise
    // defaults to the entry's delay.
    if (w.size() < 3 || !ParseMs(w[1], &e.period_ms) || e.period_ms == 0)
      return Fail(error, line, "expected: every MS [from MS] ACTION [xCOUNT]");
    first = 2;
    if (EqualsNoCase(w[2], "from")) {
      if (w.size() < 5 || !ParseMs(w[3], &e.delay_ms)) return Fail(error, line, "expected: every MS from MS ACTION");
      first = 4;
    }
    e.count = 0;
    uint32_t n = 0;
    // A trailing xN is a count only when at least one word besides the action name precedes it.
    // "every 1000 ring x3" gives count 3, whereas in "every 1000 x3" the x3 is read as the action
    // name and is refused. Count 0 repeats without end.
    if (w.size() > first + 1 && ParseRepeat(w.back(), &n)) {
      e.count = n;
      w.pop_back();
    }
  } else if (EqualsNoCase(head, "after")) {
    if (w.size() < 4) return Fail(error, line, "expected: after MOMENT MS ACTION");
    if (!ParseTrigger(w[1], &e.trigger)) return Fail(error, line, "unknown moment \"" + w[1] + "\"");
    if (!ParseMs(w[2], &e.delay_ms)) return Fail(error, line, "bad delay \"" + w[2] + "\"");
    e.anchor = Anchor::Trigger;
    first = 3;
  }
  std::vector<std::string> actionWords(w.begin() + static_cast<long>(first), w.end());
  // Skips the timing words and the action name, leaving the raw text for "text" actions.
  std::string_view rest = AfterWords(s, first + 1);
  if (e.period_ms && e.count) {
    // "every ... text HELLO x3": the count is not part of the text.
    const size_t cut = rest.rfind(' ');
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  }
  // An entry is added only when its action parses. Settings parsed from earlier lines stay in tl
  // when a later line fails.
  if (!ParseAction(actionWords, rest, line, tl, &e.action, error)) return false;
  tl.entries.push_back(e);
  return true;
}

// Lines are numbered from 1, and parsing stops at the first failing line with its number in the
// error. Text ending in a newline produces a final empty line, which is ignored.
bool ParseTimeline(std::string_view text, Timeline& tl, std::string* error) {
  int line = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    if (!ParseTimelineLine(text.substr(pos, end - pos), line, tl, error)) return false;
    pos = end + 1;
  }
  return true;
}

TimelinePlayer::TimelinePlayer(const Timeline& timeline) : timeline_(timeline) {}

// The due time is base plus delay. remaining holds the repeat count for periodic entries (0
// meaning unlimited) and 1 for one-shot entries. For "every 1000 from 500 ... x3" at base 10000,
// the result is due 10500, period 1000, remaining 3.
void TimelinePlayer::Schedule(const TimelineEntry& entry, uint64_t base, bool fromTrigger) {
  Pending p;
  p.due = base + entry.delay_ms;
  p.period = entry.period_ms;
  p.remaining = entry.period_ms ? entry.count : 1;
  p.from_trigger = fromTrigger;
  p.source = entry.trigger;
  p.action = entry.action;
  p.line = entry.line;
  pending_.push_back(std::move(p));
}

void TimelinePlayer::Begin(uint64_t now) {
  // Runs once. Under a start trigger it does nothing, and OnTrigger starts the clock instead.
  if (timeline_.start_on_trigger || clock_started_) return;
  clock_started_ = true;
  for (const TimelineEntry& e : timeline_.entries) {
    if (e.anchor == Anchor::Clock) Schedule(e, now, false);
  }
}

void TimelinePlayer::OnTrigger(LineTrigger trigger, uint64_t now) {
  // The first occurrence of the start trigger schedules the clock entries from now. Later
  // occurrences do not schedule them again.
  if (!clock_started_ && timeline_.start_on_trigger && trigger == timeline_.start_trigger) {
    clock_started_ = true;
    for (const TimelineEntry& e : timeline_.entries) {
      if (e.anchor == Anchor::Clock) Schedule(e, now, false);
    }
  }
  auto drop = [&](auto pred) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), pred), pending_.end());
  };
  // A hang-up cancels work that was started by pickup, play, record or dial. A close cancels every
  // trigger-started item. Any trigger also cancels the pending items it started earlier, so a
  // repeated trigger restarts its entries instead of doubling them. The cancelling happens before
  // the rescheduling below; in the other order the new items would be removed at once.
  if (trigger == LineTrigger::Hangup) {
    drop([](const Pending& p) {
      return p.from_trigger && (p.source == LineTrigger::Pickup || p.source == LineTrigger::Play ||
                                p.source == LineTrigger::Record || p.source == LineTrigger::Dial);
    });
  }
  if (trigger == LineTrigger::Close) drop([](const Pending& p) { return p.from_trigger; });
  drop([trigger](const Pending& p) { return p.from_trigger && p.source == trigger; });
  for (const TimelineEntry& e : timeline_.entries) {
    if (e.anchor == Anchor::Trigger && e.trigger == trigger) Schedule(e, now, true);
  }
}

void TimelinePlayer::AddEntry(const TimelineEntry& entry, uint64_t now) {
  // Trigger entries wait for their next trigger. Clock entries are scheduled from now even if the
  // clock has not started yet.
  timeline_.entries.push_back(entry);
  if (entry.anchor == Anchor::Clock) Schedule(entry, now, false);
}

std::vector<DueAction> TimelinePlayer::TakeDue(uint64_t now) {
  std::vector<DueAction> out;
  for (;;) {
    // On equal due times min_element returns the first one, so ties fire in insertion order.
    auto it = std::min_element(pending_.begin(), pending_.end(),
                               [](const Pending& a, const Pending& b) { return a.due < b.due; });
    if (it == pending_.end() || it->due > now) break;
    const Pending fired = *it;
    // A periodic item stays pending until the fire at which remaining is 1. remaining 3 fires
    // three times (3, 2, then erased on 1), and remaining 0 never reaches 1, so it repeats without
    // end.
    if (it->period && it->remaining != 1) {
      it->due += it->period;
      if (it->remaining) --it->remaining;
    } else {
      pending_.erase(it);
    }
    DueAction d;
    d.action = fired.action;
    d.line = fired.line;
    // "123" with gap 200 due at 5000 gives DLE '1' at 5000 and a pending "23" at 5200, then "3" at
    // 5400. A remainder already due, for example with gap 0, is taken in this same call.
    if (fired.action.kind == ActionKind::Keys) {
      // One key now, the rest one gap later each.
      d.action.kind = ActionKind::Dle;
      d.action.code = static_cast<uint8_t>(fired.action.text[0]);
      if (fired.action.text.size() > 1) {
        Pending rest = fired;
        rest.action.text.erase(0, 1);
        rest.due = fired.due + fired.action.gap_ms;
        rest.period = 0;
        rest.remaining = 1;
        pending_.push_back(std::move(rest));
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

uint64_t TimelinePlayer::NextDue() const {
  uint64_t due = kNever;
  // kNever when nothing is pending.
  for (const Pending& p : pending_) due = std::min(due, p.due);
  return due;
}

}  // namespace tarvolin::vmodem
