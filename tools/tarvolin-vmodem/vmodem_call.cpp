/*
 * Runs one incoming call through the phases Idle, Ringing, Taken, CallerGone and Over. Start
 * schedules up to three absolute deadlines in the engine's milliseconds: the next ring, the
 * caller-ID block and the caller giving up, with kNever marking none. Advance first compares the
 * engine's hook with the hook state it saw last, then fires every deadline that has passed, in
 * time order. NextDue reports the earliest deadline so the caller knows when to call Advance
 * again. The engine is driven only through Ring, CallerId, SetLineSignal and ExtensionHook.
 */
#include "vmodem_call.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tarvolin::vmodem {

namespace {

// MMDD and HHMM of the local time now, as the exchange stamps the caller-ID block.
std::pair<std::string, std::string> LocalDateTime() {
  // localtime_r fills a caller-owned struct. tm_mon counts from 0, hence the +1. The % 100 keeps
  // each field to two digits, so the text fits the 8-byte buffers.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char date[8], time[8];
  std::snprintf(date, sizeof date, "%02d%02d", (local.tm_mon + 1) % 100, local.tm_mday % 100);
  std::snprintf(time, sizeof time, "%02d%02d", local.tm_hour % 100, local.tm_min % 100);
  return {date, time};
}

}  // namespace

// Any value outside the three enumerators yields "?".
const char* CidTimingName(CidTiming timing) {
  switch (timing) {
    case CidTiming::After: return "after";
    case CidTiming::Before: return "before";
    case CidTiming::None: return "none";
  }
  return "?";
}

// Matches the names case-insensitively. When nothing matches, timing is left unchanged.
bool ParseCidTiming(const std::string& name, CidTiming* timing) {
  for (CidTiming t : {CidTiming::After, CidTiming::Before, CidTiming::None}) {
    if (EqualsNoCase(name, CidTimingName(t))) {
      *timing = t;
      return true;
    }
  }
  return false;
}

IncomingCall::IncomingCall(ModemEngine& engine, CallDefaults defaults) : engine_(engine), defaults_(defaults) {}

void IncomingCall::Note(const std::string& text) {
  if (note) note("call: " + text);
}

// A call that arrives while another is ringing, taken or abandoned by its caller is dropped, and
// the current call is left untouched. Otherwise the call state is reset. The cadence and ring
// count are held at 1 or more, so a zero can neither repeat a ring at the same instant nor end the
// call before its first ring.
void IncomingCall::Start(const CallSpec& spec, uint64_t now) {
  if (phase_ == Phase::Ringing || phase_ == Phase::Taken || phase_ == Phase::CallerGone) {
    Note("another call arrives while the line is in use: its caller hears busy");
    return;
  }
  spec_ = spec;
  cid_ = spec.cid.value_or(defaults_.cid);
  cadence_ms_ = std::max<uint32_t>(spec.cadence_ms.value_or(kRingCadenceMs), 1);
  rings_ = std::max<uint32_t>(spec.rings.value_or(defaults_.rings), 1);
  rings_sent_ = 0;
  taken_at_ring_ = -1;
  gave_up_ = false;
  next_ring_ = cid_due_ = give_up_due_ = kNever;
  // Recording the hook as it is now makes Advance react only to changes that come after the call
  // starts. An off-hook modem therefore does not look like it took the call.
  hook_seen_off_ = engine_.off_hook();
  if (engine_.off_hook()) {
    Note("a call arrives while the modem is off-hook: its caller hears busy");
    phase_ = Phase::Over;
    return;
  }
  phase_ = Phase::Ringing;
  Note("incoming, caller ID " + std::string(CidTimingName(cid_)) + ", ring period " + std::to_string(cadence_ms_) +
       " ms, the caller gives up after " + std::to_string(rings_) + " rings");
  // With the default 6000 ms cadence, After rings at now and sends caller ID at now + min(3000,
  // 3000) = now + 3000. With a 4000 ms cadence the block comes at now + 2000, halfway through.
  // Before sends caller ID at now and rings at now + 1000.
  switch (cid_) {
    case CidTiming::After:
      // In the silence after the first ring, well before the second.
      next_ring_ = now;
      cid_due_ = now + std::min(kCidAfterRingMs, cadence_ms_ / 2);
      break;
    case CidTiming::Before:
      cid_due_ = now;
      next_ring_ = now + kCidBeforeRingMs;
      break;
    case CidTiming::None:
      next_ring_ = now;
      break;
  }
}

namespace {

// The caller-ID block of a call as the exchange sends it.
std::vector<std::pair<std::string, std::string>> CallerIdFields(const CallSpec& spec) {
  std::vector<std::pair<std::string, std::string>> fields;
  const auto [today, clock] = LocalDateTime();
  fields.emplace_back("DATE", spec.date.empty() ? today : spec.date);
  fields.emplace_back("TIME", spec.time.empty() ? clock : spec.time);
  const std::string number = spec.number.empty() ? "O" : spec.number;
  fields.emplace_back("NMBR", number);
  if (!spec.name.empty()) fields.emplace_back("NAME", spec.name);
  else if (number == "P" || number == "O") fields.emplace_back("NAME", number);  // why the name is absent too
  return fields;
}

// Each field becomes " NAME=value", so the result starts with a space, for example " DATE=0102
// TIME=0930".
std::string FieldsText(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [f, v] : fields) text += " " + f + "=" + v;
  return text;
}

}  // namespace

// Clearing the deadline first means Advance will not send the block again.
void IncomingCall::SendCallerId(uint64_t now) {
  cid_due_ = kNever;
  const auto fields = CallerIdFields(spec_);
  Note("caller ID" + FieldsText(fields));
  engine_.CallerId(fields, now);
}

// The engine hears of the lifted handset in every phase. The ringing schedule is cleared only
// while the call rings.
void IncomingCall::ExtensionLifted(uint64_t now) {
  if (phase_ == Phase::Ringing) {
    next_ring_ = cid_due_ = give_up_due_ = kNever;
    phase_ = Phase::Over;
    Note("answered on a telephone on the line at ring " + std::to_string(rings_sent_) + ": the ringing stops");
  } else if (phase_ == Phase::Taken) {
    Note("a person takes the call on a telephone on the line");
  }
  engine_.ExtensionHook(true, now);
}

// Leaves the phase and every deadline as they are. Only the block reaches the engine.
void IncomingCall::CallWaiting(const CallSpec& spec, uint64_t now) {
  const auto fields = CallerIdFields(spec);
  Note("call-waiting caller ID, no ring:" + FieldsText(fields));
  engine_.CallerId(fields, now);
}

// Records how many rings had been sent, where 0 means before the first ring. Any caller ID still
// pending is dropped.
void IncomingCall::Taken() {
  phase_ = Phase::Taken;
  taken_at_ring_ = rings_sent_;
  next_ring_ = give_up_due_ = kNever;
  if (cid_due_ != kNever) Note("caller ID not sent: the line was taken before it");
  cid_due_ = kNever;
  Note(rings_sent_ == 0 ? std::string("line taken before the first ring")
                        : "line taken at ring " + std::to_string(rings_sent_));
}

// While ringing, this is a give-up: gave_up_ is set so that a later off-hook brings dial tone.
// Without a modelled call it acts only when the modem is off-hook. It then marks the hook as seen
// off, so the later on-hook in Advance moves CallerGone to Over.
void IncomingCall::CallerHangup(std::optional<LineSignal> kind, uint64_t now) {
  const LineSignal signal = kind.value_or(defaults_.caller_hangup);
  switch (phase_) {
    case Phase::Ringing:
      next_ring_ = cid_due_ = give_up_due_ = kNever;
      phase_ = Phase::Over;
      gave_up_ = true;
      Note("caller gave up after " + std::to_string(rings_sent_) + (rings_sent_ == 1 ? " ring" : " rings"));
      return;
    case Phase::CallerGone:
      Note("the caller has already hung up");
      return;
    case Phase::Taken:
      break;
    case Phase::Idle:
    case Phase::Over:
      if (!engine_.off_hook()) {
        Note("caller hang-up ignored: no call on the line");
        return;
      }
      hook_seen_off_ = true;
      break;
  }
  phase_ = Phase::CallerGone;
  Note(std::string("caller hung up by ") +
       (signal == LineSignal::Busy       ? "busy tone"
        : signal == LineSignal::DialTone ? "dial tone"
                                         : "silence"));
  engine_.SetLineSignal(signal, now);
}

// Hook changes are handled before deadlines, so a modem that went off-hook before a ring that is
// due takes the call, and no further ring is sent.
bool IncomingCall::Advance(uint64_t now) {
  bool any = false;
  const bool offHook = engine_.off_hook();
  if (offHook != hook_seen_off_) {
    hook_seen_off_ = offHook;
    any = true;
    if (offHook && phase_ == Phase::Ringing) {
      Taken();
    } else if (offHook && phase_ == Phase::Over && gave_up_) {
      // The exchange cleared the call when the caller gave up: an idle line has dial tone.
      gave_up_ = false;
      Note("line taken after the caller gave up: dial tone");
      engine_.SetLineSignal(LineSignal::DialTone, now);
    } else if (!offHook && (phase_ == Phase::Taken || phase_ == Phase::CallerGone)) {
      Note(phase_ == Phase::Taken ? "over: the modem hung up while the caller was on the line"
                                  : "over: the modem released the line");
      phase_ = Phase::Over;
    }
  }
  if (phase_ != Phase::Ringing) return any;
  for (;;) {
    // Several deadlines can fire in one call when now has moved on. Later rings are scheduled from
    // due rather than from now, so the cadence does not drift. On equal times caller ID goes
    // first, then the ring, and the give-up only when neither matches.
    const uint64_t due = std::min({next_ring_, cid_due_, give_up_due_});
    if (due == kNever || due > now) break;
    any = true;
    if (cid_due_ == due) {
      SendCallerId(now);
    } else if (next_ring_ == due) {
      ++rings_sent_;
      Note("ring " + std::to_string(rings_sent_));
      engine_.Ring(now);
      // For example, with rings_ = 2 and a 6000 ms cadence starting at t, rings come at t and t +
      // 6000, and the caller gives up at t + 9000.
      if (static_cast<uint32_t>(rings_sent_) >= rings_) {
        // The caller listens to this ring and part of the silence after it, then hangs up.
        next_ring_ = kNever;
        give_up_due_ = due + cadence_ms_ / 2;
      } else {
        next_ring_ = due + cadence_ms_;
      }
    } else {
      phase_ = Phase::Over;
      next_ring_ = cid_due_ = kNever;
      gave_up_ = true;
      Note("caller gave up after " + std::to_string(rings_sent_) + (rings_sent_ == 1 ? " ring" : " rings"));
      break;
    }
  }
  return any;
}

// Outside Ringing there is no deadline. Hook changes are not scheduled here; Advance notices them
// whenever it is called.
uint64_t IncomingCall::NextDue() const {
  if (phase_ != Phase::Ringing) return kNever;
  return std::min({next_ring_, cid_due_, give_up_due_});
}

}  // namespace tarvolin::vmodem
