// A whole incoming call on the virtual line, driven on a made-up clock: ringing with caller
// ID before, after or without it, the caller giving up, the line taken, and the caller's
// hang-up leaving busy tone, dial tone or silence on the line, as audio and as the modem's
// DLE reports.
#include "vmodem_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vmodem_engine.h"
#include "vmodem_host.h"
#include "vmodem_personality.h"
#include "voice/tone_detector.h"

namespace tarvolin::vmodem {
namespace {

// DLE followed by ETX (0x03) is sent to end a playback and return the modem to command mode.
constexpr uint8_t kDle = 0x10;

// A modem with an incoming call on its line; everything the modem sends is kept with the
// time it left.
struct Line {
  // The engine is built for the named family, and the call works on that modem. The call's notes
  // and the modem's transcript both go into notes, which the assertions print when they fail.
  explicit Line(const char* family, EngineOptions options = {}, CallDefaults defaults = {})
      : modem(*FindPersonality(family), options), call(modem, defaults) {
    call.note = [this](const std::string& s) { notes += s + "\n"; };
    modem.transcript = [this](const std::string& s) { notes += s + "\n"; };
  }

  // The modem advances before the call, and the output left after both is stored with the current
  // time, so each chunk carries the moment it left the modem.
  void Step() {
    modem.Advance(now);
    call.Advance(now);
    modem.TakeTriggers();
    std::string out = modem.TakeOutput();
    if (!out.empty()) chunks.emplace_back(now, std::move(out));
  }
  // Runs the clock to t, stopping at every moment the modem or the call has work.
  void RunTo(uint64_t t) {
    for (int guard = 0; guard < 1000000; ++guard) {
      const uint64_t due = std::min(modem.NextDue(), call.NextDue());
      if (due > t) break;
      now = std::max(now, due);
      Step();
    }
    now = std::max(now, t);
    Step();
  }
  void Wait(uint64_t ms) { RunTo(now + ms); }
  // Returns the newest chunk, which is this command's reply only when the command produced output;
  // otherwise it is an earlier chunk, or an empty string when there are none.
  std::string Cmd(const std::string& command) {
    const std::string bytes = command + "\r";
    modem.HostBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    Step();
    return chunks.empty() ? "" : chunks.back().second;
  }
  void Send(const std::string& bytes) {
    modem.HostBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    Step();
  }

  // "RING" and "CID" (a caller-ID block) in the order sent, with their times relative to t0.
  std::vector<std::pair<uint64_t, std::string>> Signals(uint64_t t0) const {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (const auto& [t, text] : chunks) {
      for (size_t at = text.find("RING"); at != std::string::npos; at = text.find("RING", at + 1))
        out.emplace_back(t - t0, "RING");
      if (text.find("NMBR = ") != std::string::npos) out.emplace_back(t - t0, "CID");
    }
    return out;
  }
  // The DLE codes sent from chunk index `from` on, with their times relative to t0 (DLE ETX
  // left out).
  std::vector<std::pair<uint64_t, char>> Codes(size_t from, uint64_t t0) const {
    std::vector<std::pair<uint64_t, char>> out;
    for (size_t i = from; i < chunks.size(); ++i) {
      const std::string& c = chunks[i].second;
      UnshieldedStream s = RemoveDleShielding(reinterpret_cast<const uint8_t*>(c.data()), c.size());
      for (uint8_t code : s.codes)
        if (code != 0x03) out.emplace_back(chunks[i].first - t0, static_cast<char>(code));
    }
    return out;
  }
  // The recording's voice data sent in chunks [from, to), decoded to PCM.
  std::vector<int16_t> RecordedPcm(size_t from, size_t to) const {
    std::string data;
    for (size_t i = from; i < to && i < chunks.size(); ++i) data += chunks[i].second;
    return testing::DecodeModemVoice(modem.codec(), data);
  }

  ModemEngine modem;
  IncomingCall call;
  // The clock starts at 1000 ms; results are taken relative to a t0 read from now.
  uint64_t now = 1000;
  std::vector<std::pair<uint64_t, std::string>> chunks;
  std::string notes;
};

// How the families set up voice mode, caller ID, the line and their streams.
struct Family {
  const char* name;
  std::vector<const char*> setup;  // voice mode, caller ID, silence detection at 3 s
  const char* pickup;
  const char* play;
  const char* record;
};

// The setups end in a 3 s silence time for all three families; zyxel has no caller-ID command. The
// v253 family answers with a line-select command, the others with ATA.
const Family kFamilies[] = {
    {"v253", {"ATE0", "AT+FCLASS=8", "AT+VCID=1", "AT+VSD=128,30"}, "AT+VLS=1", "AT+VTX", "AT+VRX"},
    {"rockwell", {"ATE0", "AT#CLS=8", "AT#CID=1", "AT#VSS=2", "AT#VSP=30"}, "ATA", "AT#VTX", "AT#VRX"},
    {"zyxel", {"ATE0", "AT+FCLASS=8", "AT+VSD=15,30"}, "ATA", "AT+VTX", "AT+VRX"},
};
constexpr uint64_t kSilenceTimeMs = 3000;  // what the setup above asks for

// An unknown name falls back to the first family, v253.
const Family& FamilyNamed(const std::string& name) {
  for (const Family& f : kFamilies)
    if (name == f.name) return f;
  return kFamilies[0];
}

// ---------------------------------------------------------------------------------------
// Ringing and caller ID

struct CidCase {
  CidTiming cid;
  uint32_t cadence;
  std::vector<std::pair<uint64_t, std::string>> expected;  // the first three signals
};

void PrintTo(const CidCase& c, std::ostream* os) { *os << CidTimingName(c.cid) << " cadence " << c.cadence; }

class CallerIdTiming : public ::testing::TestWithParam<CidCase> {};

// Both families with caller ID are run for two periods plus 1500 ms, e.g. 13500 ms for a 6000 ms
// cadence, and only the first three signals are compared. When caller ID is sent, the joined
// output must also hold the exact number and name lines and a DATE line.
TEST_P(CallerIdTiming, RingsAndTheCallerIdBlockComeInTheLinesOrder) {
  const CidCase& c = GetParam();
  for (const char* family : {"v253", "rockwell"}) {
    Line line(family);
    for (const char* s : FamilyNamed(family).setup) line.Cmd(s);
    CallSpec spec;
    spec.number = "5551234";
    spec.name = "SMITH JOHN";
    spec.cid = c.cid;
    spec.cadence_ms = c.cadence;
    const uint64_t t0 = line.now;
    line.chunks.clear();
    line.call.Start(spec, t0);
    line.RunTo(t0 + 2 * c.cadence + 1500);
    std::vector<std::pair<uint64_t, std::string>> got = line.Signals(t0);
    // Signals beyond the third are not compared.
    if (got.size() > 3) got.resize(3);
    EXPECT_EQ(got, c.expected) << family << "\n" << line.notes;
    if (c.cid != CidTiming::None) {
      std::string all;
      for (const auto& chunk : line.chunks) all += chunk.second;
      EXPECT_NE(all.find("\r\nNMBR = 5551234\r\nNAME = SMITH JOHN\r\n"), std::string::npos) << all;
      EXPECT_NE(all.find("\r\nDATE = "), std::string::npos);
    }
  }
}

// The cases show the block placed in the silence after the first ring at 3 s, or at half the
// period when that is shorter, or sent 1 s before the first ring, or not at all.
INSTANTIATE_TEST_SUITE_P(
    Line, CallerIdTiming,
    ::testing::Values(
        // North America: RING, caller ID 3 s later in the silence, RING one period after the first.
        CidCase{CidTiming::After, 6000, {{0, "RING"}, {3000, "CID"}, {6000, "RING"}}},
        // A short period keeps the block between the rings: half the period.
        CidCase{CidTiming::After, 4000, {{0, "RING"}, {2000, "CID"}, {4000, "RING"}}},
        // Caller ID first, the first RING a second later.
        CidCase{CidTiming::Before, 6000, {{0, "CID"}, {1000, "RING"}, {7000, "RING"}}},
        CidCase{CidTiming::None, 6000, {{0, "RING"}, {6000, "RING"}, {12000, "RING"}}}),
    [](const ::testing::TestParamInfo<CidCase>& info) {
      // The test names are built from the timing name and the cadence.
      return std::string(CidTimingName(info.param.cid)) + "_" + std::to_string(info.param.cadence);
    });

// With the date and time given, the block must hold them, and the number letter is expected as the
// name as well.
TEST(Call, PrivateAndOutOfAreaCallersSendTheLettersRealModemsShow) {
  for (const char* number : {"P", "O"}) {
    Line line("v253");
    for (const char* s : FamilyNamed("v253").setup) line.Cmd(s);
    CallSpec spec;
    spec.number = number;
    spec.date = "0321";
    spec.time = "1405";
    line.call.Start(spec, line.now);
    line.Wait(4000);
    std::string all;
    for (const auto& chunk : line.chunks) all += chunk.second;
    const std::string block =
        std::string("\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = ") + number + "\r\nNAME = " + number + "\r\n";
    EXPECT_NE(all.find(block), std::string::npos) << all;
  }
}

// A ring count on the call overrides the line's default (3 over 10), a missing one uses the
// default (2), and 1 gives a single ring. Rings are expected every 6000 ms from t0. Afterwards the
// call is over and schedules nothing more.
TEST(Call, TheCallerGivesUpAfterTheGivenRings) {
  struct Case {
    std::optional<uint32_t> rings;  // on the call
    uint32_t defaultRings;          // the line's default
    size_t expected;
  };
  for (const Case& c : {Case{3, 10, 3}, Case{std::nullopt, 2, 2}, Case{1, 10, 1}}) {
    CallDefaults defaults;
    defaults.rings = c.defaultRings;
    Line line("rockwell", {}, defaults);
    for (const char* s : FamilyNamed("rockwell").setup) line.Cmd(s);
    CallSpec spec;
    spec.rings = c.rings;
    spec.cid = CidTiming::None;
    const uint64_t t0 = line.now;
    line.call.Start(spec, t0);
    line.RunTo(t0 + 60000);
    const auto signals = line.Signals(t0);
    ASSERT_EQ(signals.size(), c.expected) << line.notes;
    for (size_t i = 0; i < signals.size(); ++i) EXPECT_EQ(signals[i].first, i * 6000);
    EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Over);
    EXPECT_NE(line.notes.find("caller gave up after " + std::to_string(c.expected) + " ring"), std::string::npos)
        << line.notes;
    EXPECT_EQ(line.call.NextDue(), kNever);
  }
}

// Rings come at 0 and 6000 and caller ID at 3000, so a pickup at 6500 is at ring 2, and nothing
// follows it in the 40 s. After ATH the call is over and the count stays at three. In the second
// block the pickup at 1000 is before the 3 s caller ID, so only the first RING is ever sent.
TEST(Call, TakingTheLineStopsTheRingsAndAnEarlyPickupGetsNoCallerId) {
  // Taken after ring 2: no third RING however long the line stays off-hook.
  {
    Line line("v253");
    for (const char* s : FamilyNamed("v253").setup) line.Cmd(s);
    const uint64_t t0 = line.now;
    line.call.Start(CallSpec{}, t0);
    line.RunTo(t0 + 6500);
    EXPECT_EQ(line.Cmd("AT+VLS=1"), "\r\nOK\r\n");
    line.RunTo(t0 + 40000);
    const auto signals = line.Signals(t0);
    ASSERT_EQ(signals.size(), 3u) << line.notes;  // RING, caller ID, RING
    EXPECT_EQ(signals[2], (std::pair<uint64_t, std::string>{6000, "RING"}));
    EXPECT_EQ(line.call.taken_at_ring(), 2);
    EXPECT_NE(line.notes.find("call: line taken at ring 2"), std::string::npos) << line.notes;
    EXPECT_EQ(line.notes.find("caller gave up"), std::string::npos);
    // The modem hangs up: the call is over and the line stays quiet.
    line.Cmd("ATH");
    line.RunTo(t0 + 80000);
    EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Over);
    EXPECT_EQ(line.Signals(t0).size(), 3u);
  }
  // Taken 1 s after the first ring: the block due 3 s after it never comes.
  {
    Line line("rockwell");
    for (const char* s : FamilyNamed("rockwell").setup) line.Cmd(s);
    const uint64_t t0 = line.now;
    line.call.Start(CallSpec{}, t0);
    line.RunTo(t0 + 1000);
    EXPECT_EQ(line.Cmd("ATA"), "\r\nVCON\r\n");
    line.RunTo(t0 + 20000);
    const auto signals = line.Signals(t0);
    ASSERT_EQ(signals.size(), 1u) << line.notes;
    EXPECT_EQ(signals[0].second, "RING");
    EXPECT_EQ(line.call.taken_at_ring(), 1);
  }
}

// The line is taken at 500 ms after one ring; a second Start while it is in use sends nothing, and
// the first call stays Taken.
TEST(Call, ASecondCallWhileTheLineIsInUseDoesNotRing) {
  Line line("v253");
  for (const char* s : FamilyNamed("v253").setup) line.Cmd(s);
  const uint64_t t0 = line.now;
  line.call.Start(CallSpec{}, t0);
  line.RunTo(t0 + 500);
  line.Cmd("AT+VLS=1");
  line.call.Start(CallSpec{}, line.now);
  line.RunTo(t0 + 20000);
  EXPECT_EQ(line.Signals(t0).size(), 1u) << line.notes;
  EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Taken);
}

// With rings set to 1, the caller has given up well before 10 s; taking the line afterwards must
// put dial tone on it.
TEST(Call, TakingTheLineAfterTheCallerGaveUpGivesDialTone) {
  Line line("v253");
  for (const char* s : FamilyNamed("v253").setup) line.Cmd(s);
  CallSpec spec;
  spec.rings = 1;
  line.call.Start(spec, line.now);
  line.Wait(10000);
  ASSERT_EQ(line.call.phase(), IncomingCall::Phase::Over);
  line.Cmd("AT+VLS=1");
  line.Wait(100);
  EXPECT_EQ(line.modem.line_signal(), LineSignal::DialTone) << line.notes;
}

// ---------------------------------------------------------------------------------------
// The caller hangs up

enum class Phase { Playback, Command, Recording };
const char* PhaseName(Phase p) { return p == Phase::Playback ? "playback" : p == Phase::Command ? "command" : "recording"; }

struct HangupCase {
  const char* family;
  LineSignal signal;
  Phase phase;
  bool reports;
};

void PrintTo(const HangupCase& c, std::ostream* os) {
  *os << c.family << " " << LineSignalName(c.signal) << " in " << PhaseName(c.phase)
      << (c.reports ? "" : " without line reports");
}

class CallerHangup : public ::testing::TestWithParam<HangupCase> {};

// The audio must last over a second. Busy must be on about half the time and switch at least twice
// per second, less 2; 4 s of it needs 6 switches. Dial tone must be on over 95% of the time.
// Anything else must show no tone at all and an RMS level below 300.
void ExpectSignalAudio(LineSignal signal, const std::vector<int16_t>& pcm, int rate, const std::string& what) {
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate)) << what;
  const testing::ToneShape shape = testing::ShapeOf(pcm, rate);
  const double seconds = static_cast<double>(pcm.size()) / rate;
  switch (signal) {
    case LineSignal::Busy:
      // 500 ms on, 500 ms off: half the blocks, two switches a second.
      EXPECT_NEAR(shape.on, 0.5, 0.15) << what;
      EXPECT_GE(shape.switches, static_cast<int>(seconds * 2) - 2) << what;
      break;
    case LineSignal::DialTone:
      EXPECT_GT(shape.on, 0.95) << what;
      break;
    default: {
      EXPECT_EQ(shape.on, 0.0) << what;
      double sum = 0;
      for (int16_t v : pcm) sum += static_cast<double>(v) * v;
      EXPECT_LT(std::sqrt(sum / static_cast<double>(pcm.size())), 300.0) << what;
      break;
    }
  }
}

// The line is taken after two rings and put into playback, recording or command mode; the caller
// hangs up 1 s later at t0, and the modem is then run for 11.5 s.
TEST_P(CallerHangup, TheLineCarriesTheSignalAndTheModemReportsItAsConfigured) {
  const HangupCase& c = GetParam();
  const Family& f = FamilyNamed(c.family);
  EngineOptions options;
  options.line_reports = c.reports;
  Line line(c.family, options);
  for (const char* s : f.setup) line.Cmd(s);
  line.call.Start(CallSpec{}, line.now);
  line.Wait(6500);
  ASSERT_NE(line.Cmd(f.pickup).find(std::string(c.family) == "v253" ? "OK" : "VCON"), std::string::npos);
  if (c.phase == Phase::Playback) {
    ASSERT_NE(line.Cmd(f.play).find("CONNECT"), std::string::npos);
  } else if (c.phase == Phase::Recording) {
    ASSERT_NE(line.Cmd(f.record).find("CONNECT"), std::string::npos);
  }
  line.Wait(1000);

  const size_t from = line.chunks.size();
  const uint64_t t0 = line.now;
  line.call.CallerHangup(c.signal, t0);
  EXPECT_EQ(line.call.phase(), IncomingCall::Phase::CallerGone);
  line.RunTo(t0 + 11500);
  const size_t until = line.chunks.size();
  std::vector<std::pair<uint64_t, char>> codes = line.Codes(from, t0);

  // What a modem's detector reports, when, in this mode.
  char code = 0;
  uint64_t first = 0, period = 0;
  if (c.signal == LineSignal::Busy) {
    code = 'b';
    first = kBusyFirstReportMs;
    period = kBusyReportPeriodMs;
  } else if (c.signal == LineSignal::DialTone) {
    code = 'd';
    first = period = std::string(c.family) == "rockwell" ? 3000 : 4000;
  } else if (c.phase == Phase::Recording) {
    code = 's';  // nothing was heard in this recording
    first = period = kSilenceTimeMs;
  }
  // On a failure the message shows the first code that arrived.
  if (!c.reports || code == 0) {
    EXPECT_TRUE(codes.empty()) << VisibleBytes(std::string(1, codes.empty() ? ' ' : codes[0].second));
  } else {
    ASSERT_GE(codes.size(), 2u) << line.notes;
    for (size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(codes[i].second, code);
      EXPECT_EQ(codes[i].first, first + i * period) << "report " << i;
    }
  }
  // The caller's hang-up does not change the modem's mode.
  EXPECT_EQ(line.modem.mode(), c.phase == Phase::Playback    ? ModemMode::Transmit
                               : c.phase == Phase::Recording ? ModemMode::Receive
                                                             : ModemMode::Command);

  // The recording carries the signal: the running one, or one started afterwards.
  const int rate = line.modem.sample_rate();
  // In recording mode the running recording covers the hang-up, so it is checked and nothing more
  // is done.
  if (c.phase == Phase::Recording) {
    ExpectSignalAudio(c.signal, line.RecordedPcm(from, until), rate, "recording during the hang-up");
    return;
  }
  // Playback is ended with DLE ETX first, so the modem is back in command mode before the new
  // recording starts.
  if (c.phase == Phase::Playback) line.Send(std::string{static_cast<char>(kDle), 0x03});
  line.Wait(200);
  ASSERT_NE(line.Cmd(f.record).find("CONNECT"), std::string::npos);
  const size_t recordFrom = line.chunks.size();
  line.Wait(4000);
  ExpectSignalAudio(c.signal, line.RecordedPcm(recordFrom, line.chunks.size()), rate, "recording after the hang-up");
  // A recording started over a silent line reports silence once, kSilenceTimeMs after the time
  // taken as its start, now minus 4000.
  if (c.signal == LineSignal::Silence && c.reports) {
    const auto later = line.Codes(recordFrom, line.now - 4000);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0], (std::pair<uint64_t, char>{kSilenceTimeMs, 's'}));
  }
}

// Every family with every signal, phase and report setting: 3 × 3 × 3 × 2 = 54 cases.
std::vector<HangupCase> HangupCases() {
  std::vector<HangupCase> cases;
  for (const Family& f : kFamilies)
    for (LineSignal s : {LineSignal::Busy, LineSignal::DialTone, LineSignal::Silence})
      for (Phase p : {Phase::Playback, Phase::Command, Phase::Recording})
        for (bool reports : {true, false}) cases.push_back({f.name, s, p, reports});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Line, CallerHangup, ::testing::ValuesIn(HangupCases()),
                         [](const ::testing::TestParamInfo<HangupCase>& info) {
                           const HangupCase& c = info.param;
                           // The names are family, signal, phase, and whether the modem reports.
                           return std::string(c.family) + "_" + LineSignalName(c.signal) + "_" + PhaseName(c.phase) +
                                  (c.reports ? "_reports" : "_silent_modem");
                         });

// After the caller has been heard, silence is reported as 'q' rather than 's', once, after the
// silence time. With silence detection turned off, each family sends no code in 20 s of a silent
// recording; the times do not matter there, so t0 is 0.
TEST(CallerHangupSilence, QuietAfterTheCallersVoiceAndNoReportWhenDetectionIsOff) {
  // The caller spoke, then hung up leaving silence: "q" after the silence time.
  {
    Line line("v253");
    for (const char* s : FamilyNamed("v253").setup) line.Cmd(s);
    line.call.Start(CallSpec{}, line.now);
    line.Wait(500);
    line.Cmd("AT+VLS=1");
    line.Cmd("AT+VRX");
    ASSERT_TRUE(line.modem.QueueReceiveAudio(std::string(8000, '\x60'), line.now));  // 1 s of sound
    line.Wait(1500);
    const size_t from = line.chunks.size();
    const uint64_t t0 = line.now;
    line.call.CallerHangup(LineSignal::Silence, t0);
    line.RunTo(t0 + 4000);
    const auto codes = line.Codes(from, t0);
    ASSERT_EQ(codes.size(), 1u) << line.notes;
    EXPECT_EQ(codes[0], (std::pair<uint64_t, char>{kSilenceTimeMs, 'q'}));
  }
  // Silence detection off (+VSD period 0, #VSS 0, ZyXEL sensitivity 0): the modem says nothing.
  for (const auto& [family, off] : std::vector<std::pair<const char*, const char*>>{
           {"v253", "AT+VSD=128,0"}, {"rockwell", "AT#VSS=0"}, {"zyxel", "AT+VSD=0,70"}}) {
    const Family& f = FamilyNamed(family);
    Line line(family);
    for (const char* s : f.setup) line.Cmd(s);
    line.Cmd(off);
    line.call.Start(CallSpec{}, line.now);
    line.Wait(500);
    line.Cmd(f.pickup);
    line.Cmd(f.record);
    const size_t from = line.chunks.size();
    line.call.CallerHangup(LineSignal::Silence, line.now);
    line.Wait(20000);
    EXPECT_TRUE(line.Codes(from, 0).empty()) << family;
  }
}

// A hang-up with no signal given uses the line's default kind, here dial tone. ATH takes the
// signal off the line and ends the call, and the modem then reports nothing. The masked modem
// keeps dial tone on the line without reporting it.
TEST(CallerHangupSignal, EndsWhenTheModemReleasesTheLineAndFollowsTheDefaultKind) {
  CallDefaults defaults;
  defaults.caller_hangup = LineSignal::DialTone;
  Line line("rockwell", {}, defaults);
  for (const char* s : FamilyNamed("rockwell").setup) line.Cmd(s);
  line.call.Start(CallSpec{}, line.now);
  line.Wait(500);
  line.Cmd("ATA");
  line.call.CallerHangup(std::nullopt, line.now);
  EXPECT_EQ(line.modem.line_signal(), LineSignal::DialTone);
  EXPECT_NE(line.notes.find("call: caller hung up by dial tone"), std::string::npos) << line.notes;
  line.Wait(5000);
  line.Cmd("ATH");
  EXPECT_EQ(line.modem.line_signal(), LineSignal::None);
  EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Over);
  const size_t from = line.chunks.size();
  line.Wait(20000);
  EXPECT_TRUE(line.Codes(from, 0).empty());
  // Rockwell's #VTD masks: without bit 5 in the command-mode mask, no dial-tone reports.
  Line masked("rockwell", {}, defaults);
  for (const char* s : FamilyNamed("rockwell").setup) masked.Cmd(s);
  masked.Cmd("AT#VTD=3F,3F,1F");
  masked.Cmd("ATA");
  masked.call.CallerHangup(std::nullopt, masked.now);  // a line taken without a modelled call
  const size_t mfrom = masked.chunks.size();
  masked.Wait(10000);
  EXPECT_EQ(masked.modem.line_signal(), LineSignal::DialTone);
  EXPECT_TRUE(masked.Codes(mfrom, 0).empty());
}

// A hang-up during the ringing ends the call as a caller giving up after two rings, puts no signal
// on the line, and sends no further ring.
TEST(CallerHangupSignal, AHangUpWhileRingingIsTheCallerGivingUp) {
  Line line("v253");
  for (const char* s : FamilyNamed("v253").setup) line.Cmd(s);
  const uint64_t t0 = line.now;
  line.call.Start(CallSpec{}, t0);
  line.RunTo(t0 + 7000);
  line.call.CallerHangup(LineSignal::Busy, line.now);
  line.RunTo(t0 + 60000);
  EXPECT_EQ(line.Signals(t0).size(), 3u);  // RING, caller ID, RING
  EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Over);
  EXPECT_EQ(line.modem.line_signal(), LineSignal::None);
  EXPECT_NE(line.notes.find("caller gave up after 2 rings"), std::string::npos) << line.notes;
}

// ---------------------------------------------------------------------------------------
// A shared line: a telephone on it, calling machines, call waiting

struct ExtensionCase {
  // When false, the telephone is lifted after the modem has taken the line.
  const char* family;
  bool ringing;  // lifted while the call rings (else once the modem took the line)
  bool reports;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
  *os << c.family << (c.ringing ? " ringing" : " taken") << (c.reports ? "" : " without reports");
}

class ExtensionPickup : public ::testing::TestWithParam<ExtensionCase> {};

// The telephone is lifted at t0 after two rings and put down 20 s later. With reports on, exactly
// two codes are expected: the lift at once ('t' on rockwell, 'H' otherwise), then 'h'. Either way
// no third ring is sent: a ringing call counts as answered on the telephone and is over, while a
// call the modem took stays Taken.
TEST_P(ExtensionPickup, TheModemReportsItAndARingingCallStopsRinging) {
  const ExtensionCase& c = GetParam();
  const Family& f = FamilyNamed(c.family);
  EngineOptions options;
  options.extension_reports = c.reports;
  Line line(c.family, options);
  for (const char* s : f.setup) line.Cmd(s);
  line.call.Start(CallSpec{}, line.now);
  line.Wait(6500);  // two rings
  if (!c.ringing) line.Cmd(f.pickup);
  const size_t from = line.chunks.size();
  const uint64_t t0 = line.now;
  line.call.ExtensionLifted(t0);
  line.Step();
  line.Wait(20000);
  line.modem.ExtensionHook(false, line.now);
  line.Step();
  const auto codes = line.Codes(from, t0);
  const char lifted = std::string(c.family) == "rockwell" ? 't' : 'H';
  if (c.reports) {
    ASSERT_EQ(codes.size(), 2u) << line.notes;
    EXPECT_EQ(codes[0], (std::pair<uint64_t, char>{0, lifted}));
    EXPECT_EQ(codes[1].second, 'h');
  } else {
    EXPECT_TRUE(codes.empty()) << line.notes;
  }
  // No more rings: the call was answered on the telephone (or the modem has the line).
  EXPECT_EQ(line.call.rings_sent(), 2) << line.notes;
  if (c.ringing) {
    EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Over);
    EXPECT_NE(line.notes.find("answered on a telephone on the line at ring 2"), std::string::npos) << line.notes;
  } else {
    EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Taken);
  }
}

// zyxel is tested only with the line already taken, and only v253 without reports.
INSTANTIATE_TEST_SUITE_P(Line, ExtensionPickup,
                         ::testing::Values(ExtensionCase{"v253", true, true}, ExtensionCase{"v253", false, true},
                                           ExtensionCase{"rockwell", true, true}, ExtensionCase{"rockwell", false, true},
                                           ExtensionCase{"zyxel", false, true}, ExtensionCase{"v253", false, false}),
                         [](const ::testing::TestParamInfo<ExtensionCase>& info) {
                           return std::string(info.param.family) + (info.param.ringing ? "_ringing" : "_taken") +
                                  (info.param.reports ? "" : "_silent_modem");
                         });

struct CallingCase {
  const char* family;
  CallingMachine machine;
  bool reports;
};

void PrintTo(const CallingCase& c, std::ostream* os) {
  *os << c.family << " " << CallingMachineName(c.machine) << (c.reports ? "" : " without reports");
}

// Hears calling tones in PCM as the program's software detector does.
struct HeardTones : ToneReportSink {
  // Only calling-tone frequencies are kept; the other reports are ignored.
  std::vector<int> tones;
  void OnCadence(int, int, int, int) override {}
  void OnSilence() override {}
  void OnCallerDigits(uint32_t, const char*, const char*) override {}
  void OnCallingTone(int hertz) override { tones.push_back(hertz); }
};

class CallingTone : public ::testing::TestWithParam<CallingCase> {};

// The calling machine starts during a recording. With reports, exactly two codes are expected in 9
// s, at kCallingToneReportMs and twice that: 'c' for fax, 'e' otherwise.
TEST_P(CallingTone, TheLineCarriesTheToneAndTheModemReportsIt) {
  const CallingCase& c = GetParam();
  const Family& f = FamilyNamed(c.family);
  EngineOptions options;
  options.calling_tone_reports = c.reports;
  Line line(c.family, options);
  for (const char* s : f.setup) line.Cmd(s);
  line.call.Start(CallSpec{}, line.now);
  line.Wait(6500);
  line.Cmd(f.pickup);
  ASSERT_NE(line.Cmd(f.record).find("CONNECT"), std::string::npos);
  const size_t from = line.chunks.size();
  const uint64_t t0 = line.now;
  line.modem.SetCallingMachine(c.machine, t0);
  line.RunTo(t0 + 9000);
  const size_t until = line.chunks.size();
  // A fax is expected at 1100 Hz, a data machine at 1300 Hz.
  const char code = c.machine == CallingMachine::Fax ? 'c' : 'e';
  const auto codes = line.Codes(from, t0);
  if (c.reports) {
    ASSERT_EQ(codes.size(), 2u) << line.notes;
    EXPECT_EQ(codes[0], (std::pair<uint64_t, char>{kCallingToneReportMs, code}));
    EXPECT_EQ(codes[1], (std::pair<uint64_t, char>{2 * kCallingToneReportMs, code}));
  } else {
    EXPECT_TRUE(codes.empty()) << line.notes;
  }
  // The recording carries the tone: the program's own detector hears it.
  const int rate = line.modem.sample_rate();
  const std::vector<int16_t> pcm = line.RecordedPcm(from, until);
  auto detector = ToneDetector::Create(rate);
  ASSERT_NE(detector, nullptr);
  HeardTones heard;
  detector->SetReportSink(&heard, 30);
  // The PCM goes to the detector as little-endian 16-bit bytes, in chunks of rate/25 samples (40
  // ms, e.g. 320 samples and 640 bytes at 8000 Hz); a trailing partial chunk is not analysed.
  std::vector<uint8_t> bytes;
  for (int16_t v : pcm) {
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  const size_t chunk = static_cast<size_t>(rate) / 25;
  for (size_t pos = 0; pos + chunk <= pcm.size(); pos += chunk)
    detector->Analyse(bytes.data() + 2 * pos, static_cast<uint32_t>(2 * chunk));
  double energy = 0;
  for (int16_t v : pcm) energy += static_cast<double>(v) * v;
  ASSERT_FALSE(heard.tones.empty()) << c.family << ": " << pcm.size() << " samples at " << rate << " Hz, rms "
                                    << (pcm.empty() ? 0 : std::sqrt(energy / static_cast<double>(pcm.size())));
  EXPECT_EQ(heard.tones[0], c.machine == CallingMachine::Fax ? 1100 : 1300);
  // On-hook (here: the host closes the port, dropping DTR) ends the tone and its reports.
  line.modem.HostClosed(line.now);
  line.Step();
  EXPECT_EQ(line.modem.calling_machine(), CallingMachine::None);
  const size_t after = line.chunks.size();
  line.Wait(9000);
  EXPECT_TRUE(line.Codes(after, line.now).empty());
}

INSTANTIATE_TEST_SUITE_P(Line, CallingTone,
                         ::testing::Values(CallingCase{"v253", CallingMachine::Fax, true},
                                           CallingCase{"v253", CallingMachine::Data, true},
                                           CallingCase{"rockwell", CallingMachine::Fax, true},
                                           CallingCase{"zyxel", CallingMachine::Data, true},
                                           CallingCase{"v253", CallingMachine::Fax, false}),
                         [](const ::testing::TestParamInfo<CallingCase>& info) {
                           // The names are family and machine, plus a suffix when the modem does
                           // not report.
                           return std::string(info.param.family) + "_" + CallingMachineName(info.param.machine) +
                                  (info.param.reports ? "" : "_silent_modem");
                         });

// A waiting call sends one caller-ID block and no RING, and the call stays Idle.
TEST(CallWaiting, TheCallerIdBlockComesWithoutARing) {
  const Family& f = FamilyNamed("v253");
  Line line("v253");
  for (const char* s : f.setup) line.Cmd(s);
  const uint64_t t0 = line.now;
  CallSpec spec;
  spec.number = "5559876";
  spec.name = "BOB";
  line.call.CallWaiting(spec, t0);
  line.Wait(20000);
  const auto signals = line.Signals(t0);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].second, "CID");
  EXPECT_NE(line.chunks.back().second.find("NAME = BOB"), std::string::npos);
  EXPECT_EQ(line.call.phase(), IncomingCall::Phase::Idle);
}

}  // namespace
}  // namespace tarvolin::vmodem
