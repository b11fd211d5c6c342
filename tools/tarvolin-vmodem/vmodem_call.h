// An incoming call as a real telephone line plays it: the exchange rings at its cadence
// (RING at the start of each ring), sends the caller-ID block in the silence after the first
// ring (North America) or before the first ring (much of Europe), or not at all; the caller
// gives up after some rings when nobody answers; the rings stop once the modem takes the
// line; a caller who hangs up during the call leaves busy tone, dial tone or silence on the
// line until the modem releases it.
//
// The call drives a ModemEngine through its line-event calls and follows the modem's hook.
// Time is the engine's millisecond clock; Advance() does what is due and NextDue() tells
// when that is, as for the engine and the timeline player.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vmodem_engine.h"

namespace tarvolin::vmodem {

// Where the exchange puts the caller-ID block.
enum class CidTiming { After, Before, None };
const char* CidTimingName(CidTiming timing);  // "after", "before", "none"
bool ParseCidTiming(const std::string& name, CidTiming* timing);

constexpr uint32_t kRingCadenceMs = 6000;     // North America: 2 s ring, 4 s silence
constexpr uint32_t kCidAfterRingMs = 3000;    // caller ID this long after the first RING
constexpr uint32_t kCidBeforeRingMs = 1000;   // or this long before it
constexpr uint32_t kGiveUpRings = 10;

// The line's habits that a call takes unless it says otherwise (command-line switches).
struct CallDefaults {
  CidTiming cid = CidTiming::After;
  uint32_t rings = kGiveUpRings;              // the caller gives up after this many rings
  LineSignal caller_hangup = LineSignal::Busy;  // what a caller's hang-up leaves on the line
};

// One call as the timeline writes it; what is not given comes from CallDefaults.
struct CallSpec {
  std::string number;  // digits, "P" (private) or "O" (out of area); empty: "O"
  std::string name;    // empty: no NAME line (for P and O: NAME is P or O)
  std::string date;    // MMDD; empty: today
  std::string time;    // HHMM; empty: now
  std::optional<CidTiming> cid;
  std::optional<uint32_t> cadence_ms;
  std::optional<uint32_t> rings;
};

class IncomingCall {
 public:
  enum class Phase { Idle, Ringing, Taken, CallerGone, Over };

  IncomingCall(ModemEngine& engine, CallDefaults defaults);

  // A call arrives at now. A call still ringing or taken keeps the line: the new one is
  // noted and dropped (its caller hears busy).
  void Start(const CallSpec& spec, uint64_t now);
  // The caller hangs up. While ringing: the caller gives up. While the line is taken: the
  // line carries kind (default: the CallDefaults one). Without a modelled call but with the
  // modem off-hook (rings scripted by hand), the line carries it too.
  void CallerHangup(std::optional<LineSignal> kind, uint64_t now);
  // Does what is due at now (rings, caller ID, the caller giving up, the modem's hook);
  // true when anything happened. A modem that takes the line after the caller gave up
  // hears the exchange's dial tone.
  bool Advance(uint64_t now);
  uint64_t NextDue() const;

  // A telephone on the same line is lifted: a call that rings is answered there (the
  // exchange stops ringing); the modem reports it as its family does.
  void ExtensionLifted(uint64_t now);
  // Caller ID of a second call while the line is in use (call waiting): the block alone, with
  // no ring, whatever the call on the line does. The modem passes it on as any caller ID.
  void CallWaiting(const CallSpec& spec, uint64_t now);

  Phase phase() const { return phase_; }
  int rings_sent() const { return rings_sent_; }
  int taken_at_ring() const { return taken_at_ring_; }

  // Receives the call's moments for the transcript ("call: ring 2", ...); may be empty.
  std::function<void(const std::string&)> note;

 private:
  void Note(const std::string& text);
  void SendCallerId(uint64_t now);
  void Taken();

  ModemEngine& engine_;
  CallDefaults defaults_;
  Phase phase_ = Phase::Idle;
  CallSpec spec_;
  CidTiming cid_ = CidTiming::After;
  uint32_t cadence_ms_ = kRingCadenceMs;
  uint32_t rings_ = kGiveUpRings;
  int rings_sent_ = 0;
  int taken_at_ring_ = -1;
  uint64_t next_ring_ = kNever;
  uint64_t cid_due_ = kNever;
  uint64_t give_up_due_ = kNever;
  bool hook_seen_off_ = false;  // the modem was off-hook at the last look
  bool gave_up_ = false;        // the last call ended with the caller giving up
};

}  // namespace tarvolin::vmodem
