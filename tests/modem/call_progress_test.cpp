/*
 * Drives the call-progress filters directly against a test modem device and reads their verdicts
 * back from the device state, the program log and the stored settings. Modem busy or silence
 * reports go through HardwareFilterAt, which counts reports that fall within a window of each
 * other and signals a break once the count in Det_Hard_Busy or Det_Hard_Silence is reached.
 * Cadences, silences, tone repeats and caller digits heard by the software go through OnCadence,
 * OnSilence, OnToneRepeat and OnCallerDigits. BusyReport joins the two paths: a single modem
 * report ends the call when a recent busy-shaped tone backs it up.
 */
#include "modem/call_progress.h"

#include <gtest/gtest.h>

#include "modem/device_events.h"
#include "platform/threads.h"
#include "modem_test_support.h"

namespace tarvolin {
namespace {

using test::LogHas;
using test::LogLinesWith;
using test::LogText;

class CallProgressTest : public ::testing::Test {
 protected:
  // The beep period limit is cached after its first read, so clearing it here lets each test's
  // min_beep_dur be read afresh.
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    ResetBeepPeriodLimit();
    device_.SetName("COM1");
    device_.ChangeState(kStateReady, 0xFFFF);
  }
  void TearDown() override { ResetBeepPeriodLimit(); }
  // Feeds one modem busy report at tick now through the filter using the device's own counters;
  // the helper, not the filter, turns a true result into a break on the line.
  void Busy(uint32_t now) {
    LineCounters& c = device_.Line().Counters();
    if (HardwareFilterAt(&c.last_busy_time, &c.busy_count, kBusyWindowMs, "Det_Hard_Busy", "COM1", "busy", now))
      device_.Line().Report(LineEventType::kBreak);
  }
  void Silence(uint32_t now) {
    LineCounters& c = device_.Line().Counters();
    if (HardwareFilterAt(&c.last_silence_time, &c.silence_count, kSilenceWindowMs, "Det_Hard_Silence", "COM1",
                         "silence", now))
      device_.Line().Report(LineEventType::kBreak);
  }
  test::TempHome home_;
  test::TestModemDevice device_;
};

// Reports 5 s apart stay within the busy window, so the count reaches the default 3 at 110000, and
// only then does the state gain kStateBreak.
TEST_F(CallProgressTest, ThirdBusyWithinTheWindowBreaks) {
  Busy(100000);
  Busy(105000);
  EXPECT_EQ(device_.GetState(), kStateReady);
  Busy(110000);
  EXPECT_TRUE(device_.GetState() & kStateBreak);
  EXPECT_TRUE(LogHas("COM1: the modem reported busy (1 of the 3 reports in a row that end the call); the call goes on."));
  EXPECT_TRUE(LogHas("COM1: the modem reported busy (2 of the 3 reports in a row that end the call); the call goes on."));
  EXPECT_TRUE(LogHas("COM1: the modem reported busy 3 times in a row: the call ends.")) << LogText();
  EXPECT_EQ(GetDword("Det_Hard_Busy", 0), 3u);  // the default is written back
  // The count is not cleared by a break: the next report within the window breaks again.
  device_.ChangeState(kStateReady, 0xFFFF);
  Busy(115000);
  EXPECT_TRUE(device_.GetState() & kStateBreak);
  EXPECT_EQ(LogLinesWith("the modem reported busy 4 times in a row: the call ends.").size(), 1u);
}

// A 9 s gap is wider than the busy window, so the report at 109000 starts a new count at 1 instead
// of raising it to 2, and the first-report line is logged twice.
TEST_F(CallProgressTest, BusyReportsFurtherApartRestartTheCount) {
  Busy(100000);
  Busy(109000);
  EXPECT_EQ(LogLinesWith("COM1: the modem reported busy (1 of the 3 reports in a row that end the call); the call goes on.").size(), 2u) << LogText();
  EXPECT_EQ(device_.Line().Counters().busy_count, 1u);
  EXPECT_EQ(device_.Line().Counters().last_busy_time, 109000u);
}

TEST_F(CallProgressTest, SilenceHasItsOwnWindowAndSetting) {
  SetDword("Det_Hard_Silence", 2);
  Silence(100000);
  Silence(115000);  // 15 s apart: within the 20 s window
  EXPECT_TRUE(device_.GetState() & kStateBreak);
  EXPECT_TRUE(LogHas("COM1: the modem reported silence (1 of the 2 reports in a row that end the call); the call goes on."));
  EXPECT_TRUE(LogHas("COM1: the modem reported silence 2 times in a row: the call ends.")) << LogText();
}

// A stored count of 63843 is treated as no setting at all, so the default 3 is used and written
// back over it.
TEST_F(CallProgressTest, AnImprobableStoredCountCountsAsAbsent) {
  SetDword("Det_Hard_Busy", 63843);
  Busy(1000);
  EXPECT_TRUE(LogHas("COM1: the modem reported busy (1 of the 3 reports in a row that end the call); the call goes on.")) << LogText();
  EXPECT_EQ(GetDword("Det_Hard_Busy", 0), 3u);
}

// With Det_Hard_Enabled at 0 each report is only logged: no count builds up, so four reports 1 s
// apart leave the call running.
TEST_F(CallProgressTest, DisabledHardwareReportsAreOnlyLogged) {
  SetDword("Det_Hard_Enabled", 0);
  for (uint32_t t : {1000u, 2000u, 3000u, 4000u}) Busy(t);
  EXPECT_EQ(LogLinesWith("COM1: hardware busy is ignored.").size(), 4u);
  EXPECT_EQ(device_.Line().Counters().busy_count, 0u);
  EXPECT_EQ(device_.GetState(), kStateReady);
}

// Busy events from the modem share the device's counters with the hardware filter, so three of
// them break the call; ClearLineCounters puts the count back to 0.
TEST_F(CallProgressTest, ModemBusyEventsGoThroughTheFilter) {
  for (int i = 0; i < 3; ++i) DispatchEvent(device_.Line(), kEventBusy, "");
  EXPECT_TRUE(device_.GetState() & kStateBreak);
  EXPECT_EQ(LogLinesWith("COM1: busy - \"\"").size(), 3u);
  device_.ClearLineCounters();
  EXPECT_EQ(device_.Line().Counters().busy_count, 0u);
}

// 5 cycles of two steady frequencies at 400+400 ms give an 800 ms period, within the default limit
// of 1600 ms that gets written to min_beep_dur, so the cadence is a busy signal.
TEST_F(CallProgressTest, ShortCadenceIsABusySignal) {
  OnCadence(device_.Line(), 5, 2, 400, 400);
  EXPECT_TRUE(LogHas("COM1: software_busy - \"5,2,400+400\"")) << LogText();
  EXPECT_TRUE(device_.GetState() & kStateBreak);
  EXPECT_EQ(GetDword("min_beep_dur", 0), 1600u);
}

// 1000+1000 ms gives a 2000 ms period, over the 1600 ms limit; the plain log states the reason,
// and the raw comparison appears only once the verbose log is on.
TEST_F(CallProgressTest, LongCadenceIsAnIgnoredBeep) {
  OnCadence(device_.Line(), 5, 2, 1000, 1000);
  EXPECT_TRUE(LogHas("COM1: a tone of 1000 ms on, 1000 ms off is not taken for a busy tone; its period is longer than 1600 ms")) << LogText();
  EXPECT_FALSE(LogHas("beep ignored")) << "the figures as compared are internal detail";
  SetProgramLogVerbose(true);
  OnCadence(device_.Line(), 5, 2, 1000, 1000);
  EXPECT_TRUE(LogHas("COM1: beep ignored: 1000+1000>1600 (5/5, 2/2)")) << LogText();
  EXPECT_EQ(device_.GetState(), kStateReady);
}

// Three cycles fall short without a log line, while five cycles with a single frequency are logged
// as not busy, so the log gains exactly one line.
TEST_F(CallProgressTest, CadencesBelowTheLimitsAreDropped) {
  const size_t before = ProgramLogLines().size();
  OnCadence(device_.Line(), 3, 2, 400, 400);  // too few cycles, and too few to be logged
  OnCadence(device_.Line(), 5, 1, 400, 400);  // one frequency: logged
  EXPECT_EQ(ProgramLogLines().size(), before + 1) << LogText();
  EXPECT_TRUE(LogHas("COM1: a tone of 400 ms on, 400 ms off is not taken for a busy tone; 1 of the 2 steady frequencies needed"));
  EXPECT_EQ(device_.GetState(), kStateReady);
}

// With Det_Soft_Enabled at 0 the log asks for 77 cycles and 77 frequencies, so no cadence here
// counts as busy; short cadences and the dial tone leave no line, and a silence is only logged.
TEST_F(CallProgressTest, DisabledSoftwareDetectionPassesNoCadence) {
  SetDword("Det_Soft_Enabled", 0);
  const size_t before = ProgramLogLines().size();
  OnCadence(device_.Line(), 2, 2, 400, 400);
  OnCadence(device_.Line(), 3, 2, 400, 400);
  OnCadence(device_.Line(), 0, 0, 0, 0);  // dial tone
  EXPECT_EQ(ProgramLogLines().size(), before) << LogText();
  OnCadence(device_.Line(), 9, 9, 400, 400);
  EXPECT_TRUE(LogHas("COM1: a tone of 400 ms on, 400 ms off is not taken for a busy tone; 9 of the 77 cycles needed; 9 of the 77 steady frequencies needed")) << LogText();
  OnSilence(device_.Line());
  EXPECT_TRUE(LogHas("COM1: silence ignored"));
  EXPECT_EQ(device_.GetState(), kStateReady);
}

// An all-zero cadence is the dial tone: before any ring it is only logged, after a ring event it
// breaks the call.
TEST_F(CallProgressTest, DialToneReportBreaksOnlyARungCall) {
  OnCadence(device_.Line(), 0, 0, 0, 0);
  EXPECT_TRUE(LogHas("COM1: software_dialtone - \"\""));
  EXPECT_EQ(device_.GetState(), kStateReady);
  DispatchEvent(device_.Line(), kEventRing, "");
  OnCadence(device_.Line(), 0, 0, 0, 0);
  EXPECT_TRUE(device_.GetState() & kStateBreak);
}

// The 2000 ms period is under the 2500 ms limit read at the first cadence, so it is busy; the
// later 1000 is not seen until ResetBeepPeriodLimit clears the cached limit.
TEST_F(CallProgressTest, BeepLimitIsReadOnce) {
  SetDword("min_beep_dur", 2500);
  OnCadence(device_.Line(), 5, 2, 1000, 1000);
  EXPECT_TRUE(LogHas("software_busy - \"5,2,1000+1000\"")) << LogText();
  SetDword("min_beep_dur", 1000);
  EXPECT_EQ(BeepPeriodLimit(), 2500);
}

// A single software silence report breaks the call, without the counting that modem reports go
// through.
TEST_F(CallProgressTest, SilenceReportBreaks) {
  OnSilence(device_.Line());
  EXPECT_TRUE(LogHas("COM1: software_silence - \"30\"")) << LogText();
  EXPECT_TRUE(device_.GetState() & kStateBreak);
}

// The first caller digits set the number and log the raw code; later digits are logged as ignored
// and leave the number as it was.
TEST_F(CallProgressTest, CallerDigitsSetTheNumberOnce) {
  OnCallerDigits(device_.Line(), 0, "5551234", "D5551234C");
  std::string number;
  device_.GetCallerId(&number, nullptr);
  EXPECT_EQ(number, "5551234");
  EXPECT_TRUE(LogHas("COM1: raw code: \"D5551234C\"")) << LogText();
  OnCallerDigits(device_.Line(), 0, "999", "D999C");
  EXPECT_TRUE(LogHas("COM1: aon ignored (999, D999C)")) << LogText();
  device_.GetCallerId(&number, nullptr);
  EXPECT_EQ(number, "5551234");
}

// One modem busy report is not enough to end a call, but the tone detector hearing a busy
// cadence in the recording confirms it at once, whichever of the two comes first.
TEST_F(CallProgressTest, TheToneDetectorConfirmsAModemBusyReport) {
  // Confirmation accepts as few as 2 cycles and 1 frequency, fewer than a busy signal on its own
  // needs, but still rejects a single cycle, no repeated frequency, 60 ms clicks and a 2000 ms
  // period.
  struct Case {
    const char* name;
    bool cadence_first;
    int cycles, frequencies, tone, pause;
    bool breaks;
  } cases[] = {
      {"report, then cadence", false, 2, 1, 500, 500, true},
      {"cadence, then report", true, 2, 2, 480, 520, true},
      {"a beep too slow for busy", false, 3, 2, 1000, 1000, false},
      {"one cycle is no cadence", false, 1, 2, 500, 500, false},
      {"no frequency heard again", false, 4, 0, 500, 500, false},
      {"clicks, not tones", false, 4, 2, 60, 500, false},
  };
  // Each case starts from a ready device with cleared counters, so no earlier case's cadence or
  // report can confirm this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ChangeState(kStateReady, 0xFFFF);
    device_.ClearLineCounters();
    const size_t confirmed = LogLinesWith("busy confirmed by the tone detector").size();
    if (c.cadence_first) OnCadence(device_.Line(), c.cycles, c.frequencies, c.tone, c.pause);
    // BusyReport returns true only when a confirming cadence was already heard; a report that
    // comes first is the first of three and returns false, and the later cadence does the
    // breaking.
    EXPECT_EQ(BusyReport(device_.Line(), TickCount()), c.breaks && c.cadence_first);
    if (!c.cadence_first) OnCadence(device_.Line(), c.cycles, c.frequencies, c.tone, c.pause);
    const bool broke = c.cadence_first ? LogLinesWith("busy confirmed by the tone detector").size() > confirmed
                                       : (device_.GetState() & kStateBreak) != 0;
    EXPECT_EQ(broke, c.breaks) << LogText();
    EXPECT_EQ(LogLinesWith("busy confirmed by the tone detector").size(), confirmed + (c.breaks ? 1 : 0));
  }
}

// A tone heard again (a cycle and a half: tone, pause, the same tone) confirms a modem busy
// report when it has a busy tone's shape and is fresh, whichever of the two comes first.
TEST_F(CallProgressTest, AToneHeardAgainConfirmsAModemBusyReport) {
  // Busy shapes from 250+250 to 500+500 confirm, while a 2000 ms period, a tone much longer than
  // its pause, 60 ms clicks, and a gap 500 ms beyond kBusyRepeatWindowMs in either direction do
  // not.
  struct Case {
    const char* name;
    bool repeat_first;
    int tone, pause;
    uint32_t apart;  // ms between the two
    bool breaks;
  } cases[] = {
      {"busy tone, then report", true, 500, 500, 400, true},
      {"report, then busy tone", false, 480, 520, 300, true},
      {"UK busy", true, 375, 375, 900, true},
      {"reorder tone", false, 250, 250, 100, true},
      {"too slow for busy", true, 1000, 1000, 100, false},
      {"on much longer than off (a voice)", true, 500, 150, 100, false},
      {"clicks, not tones", false, 60, 60, 100, false},
      {"heard too long before the report", true, 500, 500, kBusyRepeatWindowMs + 500, false},
      {"heard too long after the report", false, 500, 500, kBusyRepeatWindowMs + 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ChangeState(kStateReady, 0xFFFF);
    device_.ClearLineCounters();
    const size_t confirmed = LogLinesWith("heard again").size();
    // The tone detector takes the tick of its report: the modem's report is placed around it.
    const uint32_t now = TickCount();
    bool broke;
    // The repeat is heard at now; the report is placed apart ms after it, or apart ms before it
    // when the report comes first, so the freshness window is checked in both directions.
    if (c.repeat_first) {
      OnToneRepeat(device_.Line(), c.tone, c.pause);
      EXPECT_EQ(device_.GetState(), kStateReady);
      broke = BusyReport(device_.Line(), now + c.apart);
    } else {
      EXPECT_FALSE(BusyReport(device_.Line(), now - c.apart));
      OnToneRepeat(device_.Line(), c.tone, c.pause);
      broke = (device_.GetState() & kStateBreak) != 0;
    }
    EXPECT_EQ(broke, c.breaks) << LogText();
    EXPECT_EQ(LogLinesWith("heard again").size(), confirmed + (c.breaks ? 1 : 0)) << LogText();
  }
  // Only the first case is 500+500 ms; of the four confirming cases, two have the tone before the
  // report and two after, which the next two checks count.
  EXPECT_EQ(LogLinesWith("COM1: busy confirmed by the tone detector: a tone of 500 ms heard again after 500 ms, ").size(),
            1u)
      << LogText();
  EXPECT_EQ(LogLinesWith(" before the report. Break operation.").size(), 2u) << LogText();
  EXPECT_EQ(LogLinesWith(" after the report. Break operation.").size(), 2u) << LogText();
}

// With the software detector off, a tone heard again confirms nothing.
TEST_F(CallProgressTest, AToneHeardAgainIsNoWitnessWithTheSoftwareDetectorOff) {
  // The tone that confirms a report in the previous test is ignored here, so the report stays the
  // first of three.
  SetDword("Det_Soft_Enabled", 0);
  OnToneRepeat(device_.Line(), 500, 500);
  EXPECT_FALSE(BusyReport(device_.Line(), TickCount()));
  EXPECT_EQ(device_.GetState(), kStateReady);
}

// A cadence heard long before the modem's report witnesses nothing: the line may have changed.
TEST_F(CallProgressTest, AnOldCadenceDoesNotConfirmAReport) {
  // The report comes 1000 ms beyond kBusyWindowMs after the cadence, so it stands alone as the
  // first of three.
  OnCadence(device_.Line(), 2, 2, 500, 500);
  EXPECT_FALSE(BusyReport(device_.Line(), TickCount() + kBusyWindowMs + 1000));
  EXPECT_EQ(device_.GetState(), kStateReady);
  EXPECT_TRUE(LogHas("COM1: the modem reported busy (1 of the 3 reports in a row that end the call); the call goes on."))
      << LogText();
}

}  // namespace
}  // namespace tarvolin
