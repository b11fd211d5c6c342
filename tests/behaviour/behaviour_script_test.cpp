/*
 * Tests RunBehaviourScript, which runs the [Direction_*path] section of a behaviour file in
 * repeated passes for as long as the call is alive. A run ends on only_once, stop, a failing or
 * unknown action, a missing section, max_passes without a key path, a stop request to the thread,
 * or the call ending. Key presses during a pass extend the path, and the next pass reads the
 * section for that new path. The file is read again at each pass. ScriptTest::Run writes the file,
 * fills a BehaviourScript and replaces the wait between passes with one that moves the clock
 * forward and hangs up after max_passes passes.
 */
#include "behaviour/behaviour_script.h"

#include <gtest/gtest.h>

#include "behaviour_test_device.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device_worker.h"
#include "platform/threads.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::BehaviourTestDevice;
using testing::LogHasLine;
using testing::LogLinesWith;
using testing::TempHome;
using testing::WriteTestFile;
using Ops = std::vector<std::string>;

class ScriptTest : public ::testing::Test {
 protected:
  // Turning off the converter and setting MinRecTime to 20 lets record actions return the device's
  // 30 seconds without starting any conversion.
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
    SetDword("Wave_Disable_Converter", 1);
    SetDword("MinRecTime", 20);
  }
  void TearDown() override { CloseProgramLog(); }

  // Runs the file on an incoming call that has just rung; the pass interval moves the clock
  // instead of sleeping, and after max_passes passes the caller hangs up.
  int Run(const std::string& text, const char* direction = "Incoming") {
    WriteTestFile(path, text);
    script.device = &device;
    script.path = path;
    script.direction = direction;
    // Counts passes and moves TickCount forward by the requested interval instead of sleeping.
    // When the count reaches max_passes it sets the break state, so the next liveness check ends
    // the call.
    script.wait_between_passes = [this](uint32_t ms) {
      ++passes_waited;
      AdvanceTickCountForTesting(ms);
      if (passes_waited >= max_passes) device.ChangeState(kStateBreak, 0);
      return 1;
    };
    return RunBehaviourScript(&script);
  }
  size_t Count(const std::string& op) const {
    size_t n = 0;
    for (const auto& o : device.ops) n += o == op;
    return n;
  }

  TempHome home;
  BehaviourTestDevice device{"COM1"};
  BehaviourScript script;
  std::string path = home.File("test.bhv");
  int passes_waited = 0;
  int max_passes = 3;
};

// Setting only_once does not cut the pass short: b.wav still plays. Afterwards the run ends with
// no wait between passes.
TEST_F(ScriptTest, OnlyOnceEndsTheRunAfterThePass) {
  device.Ring();
  Run("[incoming_*]\r\npickup={}=\r\nplayback={}=a.wav\r\nset_var={only_once}=1\r\nplayback={}=b.wav\r\n");
  EXPECT_EQ(device.ops, (Ops{"pickup", "play a.wav", "play b.wav"}));
  EXPECT_EQ(passes_waited, 0);
  EXPECT_TRUE(LogHasLine("COM1: breaking the loop because of only_once."));
  EXPECT_TRUE(LogHasLine("COM1: done all operations. <BHV>"));
}

// With only_once at 0 the section repeats, once per pass, until the third wait breaks the line.
// Each pass logs its own "executing" line.
TEST_F(ScriptTest, OnlyOnceZeroRepeatsThePassUntilTheCallEnds) {
  device.Ring();
  Run("[incoming_*]\npickup={}=\nset_var={only_once}=0\nplayback={}=a.wav\n");
  EXPECT_EQ(passes_waited, 3);
  EXPECT_EQ(Count("play a.wav"), 3u);
  EXPECT_EQ(LogLinesWith("COM1: executing [Incoming_*] of \"" + path + "\" <BHV>").size(), 3u);
  EXPECT_TRUE(LogHasLine("COM1: the call ends: the line was broken off (the caller hung up, or busy or silence was heard)"));
}

// set_var without a name is logged but does not stop the run. The stop action that follows ends
// the run before hangup.
TEST_F(ScriptTest, MessagesOfARun) {
  device.Ring();
  Run("[incoming_*]\npickup={}=\nplayback={}=a.wav\nset_var={}=x\nstop={}=\nhangup={}=\n");
  EXPECT_TRUE(LogHasLine("COM1: Executing: pickup \"\"... <BHV>"));
  EXPECT_TRUE(LogHasLine("COM1: \"pickup\" returned 1. <BHV>"));
  EXPECT_TRUE(LogHasLine("COM1: Executing: playback \"a.wav\"... <BHV>"));
  EXPECT_TRUE(LogHasLine("COM1: set_var - no variable name specified"));
  EXPECT_EQ(device.ops, (Ops{"pickup", "play a.wav"})) << "stop ends the run before hangup";
  EXPECT_EQ(passes_waited, 0);
}

// Malformed lines, the commented ";pickup" and "playback=a.wav", are logged and skipped. The
// playback that returns 0 then ends the run before hangup.
TEST_F(ScriptTest, AFailingStatementEndsTheRunAndAMalformedOneIsSkipped) {
  device.Ring();
  device.play_result = 0;
  Run("[incoming_*]\n;pickup={}=\npickup={}=\nplayback=a.wav\nplayback={}=b.wav\nhangup={}=\n");
  EXPECT_EQ(device.ops, (Ops{"pickup", "play b.wav"}));
  EXPECT_TRUE(LogHasLine("COM1: Error in BHV file: \";pickup={}=\" <BHV>"));
  EXPECT_TRUE(LogHasLine("COM1: Error in BHV file: \"a.wav\" <BHV>"));
  EXPECT_TRUE(LogHasLine("COM1: \"playback\" returned 0. <BHV>"));
}

TEST_F(ScriptTest, TheEditorsPlaybackNameRuns) {
  device.Ring();
  Run("[incoming_*]\npickup={}=\nplayback_wav={}=a.wav\nset_var={only_once}=1\n");
  EXPECT_EQ(device.ops, (Ops{"pickup", "play a.wav"}));
}

// "PICKUP" runs despite its case; the unknown "fly" ends the run, so the second pickup never runs.
TEST_F(ScriptTest, UnknownActionEndsTheRun) {
  device.Ring();
  Run("[incoming_*]\nPICKUP={}=\nfly={}=away\npickup={}=\n");
  EXPECT_EQ(device.ops, (Ops{"pickup"}));
  EXPECT_TRUE(LogHasLine("COM1: Unknown function: fly \"away\" <BHV>"));
}

// The variable named in a statement receives that statement's expanded parameter, so {last}
// becomes the recorded path. set_var={Year}=x makes {Year} expand to x.
TEST_F(ScriptTest, AStatementsVariableHoldsItsExpandedParameter) {
  device.Ring();
  Run("[incoming_*]\npickup={}=\nrecord={last}=" + home.File("msg.wav") +
      "\nplayback={}={last}\nset_var={Year}=x\nplayback={}={Year}.wav\nset_var={only_once}=1\n");
  EXPECT_EQ(device.ops, (Ops{"pickup", "record " + home.File("msg.wav"), "play " + home.File("msg.wav"),
                             "play x.wav"}));
}

// The variable holds the parameter as written, msg.wav, even though the record action wrote to msg
// [2].wav because msg.wav was taken.
TEST_F(ScriptTest, TheVariableKeepsTheNameBeforeTheRecordActionRenamesIt) {
  device.Ring();
  WriteTestFile(home.File("msg.wav"), "taken");
  Run("[incoming_*]\npickup={}=\nrecord={last}=" + home.File("msg.wav") +
      "\nplayback={}={last}\nset_var={only_once}=1\n");
  EXPECT_EQ(device.ops, (Ops{"pickup", "record " + home.File("msg [2].wav"), "play " + home.File("msg.wav")}));
}

// An empty section does nothing on each pass, but the run repeats it until the call ends rather
// than moving on to the next section.
TEST_F(ScriptTest, AnEmptySectionRepeatsUntilTheCallEnds) {
  device.Ring();
  Run("[incoming_*]\r\n\r\n[incoming_*1]\r\npickup={}=\r\n");
  EXPECT_EQ(passes_waited, 3);
  EXPECT_TRUE(device.ops.empty());
}

// The direction names the section, so "Outgoing" looks for [Outgoing_*], which this file lacks.
// The run logs that and ends.
TEST_F(ScriptTest, AMissingSectionEndsTheRun) {
  device.Ring();
  Run("[incoming_*]\npickup={}=\n", "Outgoing");
  EXPECT_TRUE(device.ops.empty());
  EXPECT_TRUE(LogHasLine("COM1: section [Outgoing_*] does not exist in \"" + path + "\" <BHV>"));
  EXPECT_TRUE(LogHasLine("COM1: done all operations. <BHV>"));
}

// The file is rewritten while first.wav plays, and the next pass runs the new text. Its stop
// action ends the run, because this wait never breaks the line.
TEST_F(ScriptTest, AnEditTakesEffectOnTheNextPass) {
  device.Ring();
  WriteTestFile(path, "[incoming_*]\npickup={}=\nplayback={}=first.wav\n");
  device.on_play = [this](BehaviourTestDevice* d, const std::string& p) {
    if (p == "first.wav") WriteTestFile(path, "[incoming_*]\nplayback={}=second.wav\nstop={}=\n");
    (void)d;
  };
  script.device = &device;
  script.path = path;
  script.direction = "Incoming";
  script.wait_between_passes = [](uint32_t) { return 1; };
  RunBehaviourScript(&script);
  EXPECT_EQ(device.ops, (Ops{"pickup", "play first.wav", "play second.wav"}));
}

// ---- keys ----

constexpr const char* kMenu =
    "[incoming_*]\r\n"
    "pickup={}=\r\n"
    "set_var={dtmf_stop}=1\r\n"
    "playback={}=menu.wav\r\n"
    "pause={}=2\r\n"
    "[incoming_*1]\r\n"
    "set_var={only_once}=1\r\n"
    "record={}={Dir}\\msg.wav\r\n"
    "[incoming_*2]\r\n"
    "playback={}=bye.wav\r\n"
    "stop={}=\r\n";

// In the menu file, dtmf_stop=1 lets a key stop the prompt. A key then selects [incoming_*<key>]:
// 1 records a message once, and 2 says goodbye and stops. The cases show that '#' and '*' select
// no section, so the menu plays again for each of them ("**#2" gives four prompts). Key 9 names a
// section that does not exist.
struct MenuCase {
  std::string keys;       // pressed while the menu plays, one per play of the prompt
  Ops tail;               // the operations after the last prompt
  size_t prompts;
};

class MenuTest : public ScriptTest, public ::testing::WithParamInterface<MenuCase> {};

// Presses the next key each time menu.wav plays. With ten passes allowed, pressing no keys plays
// the prompt ten times.
TEST_P(MenuTest, KeysChooseTheNextSection) {
  device.Ring();
  const std::string keys = GetParam().keys;
  size_t next = 0;
  device.on_play = [&](BehaviourTestDevice* d, const std::string& p) {
    if (p == "menu.wav" && next < keys.size()) d->OnKey(keys[next++]);
  };
  max_passes = 10;
  Run(kMenu);
  EXPECT_TRUE(device.GetTouchToneStopsVoice());
  EXPECT_EQ(device.plays["menu.wav"], static_cast<int>(GetParam().prompts));
  Ops tail(device.ops.end() - static_cast<long>(GetParam().tail.size()), device.ops.end());
  EXPECT_EQ(tail, GetParam().tail);
  EXPECT_EQ(Count("stop_voice"), keys.size()) << "each key stops the prompt";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuTest,
    ::testing::Values(MenuCase{"", {"play menu.wav"}, 10},
                      MenuCase{"2", {"stop_voice", "play bye.wav"}, 1},
                      MenuCase{"#2", {"stop_voice", "play bye.wav"}, 2},
                      MenuCase{"**#2", {"stop_voice", "play bye.wav"}, 4},
                      MenuCase{"9", {"stop_voice"}, 1}));

TEST_F(ScriptTest, KeyOneRecordsAMessageOnce) {
  device.Ring();
  device.on_play = [](BehaviourTestDevice* d, const std::string& p) {
    if (p == "menu.wav") d->OnKey('1');
  };
  Run(kMenu);
  const std::string message = GetDataDirectory() + "msg.wav";
  EXPECT_EQ(device.ops, (Ops{"pickup", "play menu.wav", "stop_voice", "record " + message}));
  EXPECT_EQ(device.GetRecordings(), "30|" + message);
  EXPECT_TRUE(LogHasLine("COM1: breaking the loop because of only_once."));
}

TEST_F(ScriptTest, AnUnknownKeyPathEndsTheRun) {
  device.Ring();
  device.on_play = [](BehaviourTestDevice* d, const std::string& p) {
    if (p == "menu.wav") d->OnKey('9');
  };
  Run(kMenu);
  EXPECT_TRUE(LogHasLine("COM1: section [Incoming_*9] does not exist in \"" + path + "\" <BHV>"));
}

// The variable table ignores case, but only the exact lower-case name dtmf_stop changes the device
// flag. Setting it to 0 turns the flag off again.
TEST_F(ScriptTest, OnlyTheExactNameDtmfStopTurnsTheFlagOn) {
  device.Ring();
  Run("[incoming_*]\nset_var={DTMF_STOP}=1\nset_var={only_once}=1\n");
  EXPECT_FALSE(device.GetTouchToneStopsVoice());
  Run("[incoming_*]\nset_var={dtmf_stop}=1\nset_var={only_once}=1\n");
  EXPECT_TRUE(device.GetTouchToneStopsVoice());
  Run("[incoming_*]\nset_var={dtmf_stop}=0\nset_var={only_once}=1\n");
  EXPECT_FALSE(device.GetTouchToneStopsVoice());
}

// ---- liveness ----

struct AliveCase {
  uint16_t state;
  bool rang_now;
  bool alive;
  const char* reason;
};

class AliveTest : public ScriptTest, public ::testing::WithParamInterface<AliveCase> {};

// Verbose logging adds the "stopping because" line with the state in hex. Each failing state also
// logs exactly one "the call ends" line. The same state, 0x0001, is alive right after a ring and
// not alive without one.
TEST_P(AliveTest, ChecksInOrder) {
  const AliveCase& c = GetParam();
  SetProgramLogVerbose(true);  // the state code is internal detail
  if (c.rang_now) device.OnRing();
  device.ChangeState(c.state, 0xFFFF);
  EXPECT_EQ(IsCallAlive(&device), c.alive);
  if (!c.alive) {
    char expected[128];
    snprintf(expected, sizeof expected, "COM1: stopping because '%s' <0x%04x>", c.reason, c.state);
    EXPECT_TRUE(LogHasLine(expected)) << expected;
    EXPECT_EQ(LogLinesWith("COM1: the call ends: ").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, AliveTest,
    ::testing::Values(AliveCase{0x0000, false, false, "device is off"},
                      AliveCase{0x0006, false, false, "device is off"},
                      AliveCase{0x0205, false, false, "disconnected"},
                      AliveCase{0x0003, false, true, ""}, AliveCase{0x0005, false, true, ""},
                      AliveCase{0x0001, true, true, ""}, AliveCase{0x0041, false, true, ""},
                      AliveCase{0x0001, false, false, "unspecified reason"},
                      AliveCase{0x0181, false, false, "unspecified reason"}));

// A ring 36 seconds in the past no longer keeps a ready line alive.
TEST_F(ScriptTest, ARingLongAgoDoesNotKeepTheCallAlive) {
  device.OnRing();
  device.ChangeState(kStateReady, 0xFFFF);
  AdvanceTickCountForTesting(36000);
  EXPECT_FALSE(IsCallAlive(&device));
}

TEST_F(ScriptTest, AStopRequestToTheThreadEndsTheRun) {
  struct StopCase {
    int blocking_wait;  // the wait for events that lasts until the stop request
    Ops ops;
  };
  // The first wait comes before pickup, the third is inside the pause.
  for (const StopCase& c : {StopCase{1, {"pickup"}}, StopCase{3, {"pickup"}}}) {
    CloseProgramLog();
    OpenProgramLog(false);
    BehaviourTestDevice line("COM1");
    line.Ring();
    WriteTestFile(path, "[incoming_*]\npickup={}=\npause={}=600\nhangup={}=\n");
    std::atomic<int> waits{0};
    std::atomic<bool> blocked{false};
    line.on_wait = [&](BehaviourTestDevice*) {
      if (++waits != c.blocking_wait) return;
      blocked = true;
      while (KeepRunning()) SleepMs(1);
    };
    WorkerThread worker;
    worker.Start([&] { RunBehaviour(&line, path, "Incoming"); });
    while (!blocked) SleepMs(1);
    PostStopThreadMessage(worker.Id());
    ASSERT_TRUE(worker.WaitForEnd(10000));
    EXPECT_EQ(line.ops, c.ops) << c.blocking_wait;
    EXPECT_EQ(waits, c.blocking_wait) << "no wait after the stop request";
    EXPECT_TRUE(LogHasLine("COM1: done all operations. <BHV>"));
  }
}

// "2 *1" allows two passes without a key and then goes on at path *1. The script sets the path
// itself, so it appears as the key entry but not among the caller's keys.
TEST_F(ScriptTest, MaxPassesGoesOnAtItsKeyPath) {
  device.Ring();
  max_passes = 20;
  Run("[incoming_*]\npickup={}=\nmax_passes={}=2 *1\nplayback={}=a.wav\n"
      "[incoming_*1]\nset_var={only_once}=1\nplayback={}=b.wav\n");
  EXPECT_EQ(device.plays["a.wav"], 2);
  EXPECT_EQ(device.plays["b.wav"], 1);
  EXPECT_EQ(device.GetKeyEntry(), "*1");
  EXPECT_EQ(device.GetAllKeys(), "") << "the script's own path is no key of the caller";
  EXPECT_TRUE(LogHasLine("COM1: [Incoming_*] ran 2 times without a key; going on at [Incoming_*1] <BHV>"));
}

// Without a key path, reaching the limit of 3 ends the run, after three plays and three waits.
TEST_F(ScriptTest, MaxPassesWithoutAKeyPathEndsTheRun) {
  device.Ring();
  max_passes = 20;
  Run("[incoming_*]\npickup={}=\nmax_passes={}=3\nplayback={}=a.wav\n");
  EXPECT_EQ(device.plays["a.wav"], 3);
  EXPECT_EQ(passes_waited, 3);
  EXPECT_TRUE(LogHasLine("COM1: [Incoming_*] ran 3 times without a key; ending <BHV>"));
}

TEST_F(ScriptTest, AKeyStartsTheCountOfANewSection) {
  device.Ring();
  max_passes = 20;
  int plays = 0;
  device.on_play = [&plays](BehaviourTestDevice* d, const std::string& file) {
    if (file == "a.wav" && ++plays == 2) d->OnKey('2');
  };
  Run("[incoming_*]\npickup={}=\nmax_passes={}=2 *1\nplayback={}=a.wav\n"
      "[incoming_*2]\nmax_passes={}=1\nplayback={}=c.wav\n");
  EXPECT_EQ(device.plays["a.wav"], 2);
  EXPECT_EQ(device.plays["c.wav"], 1);
  EXPECT_EQ(device.GetKeyEntry(), "*2");
}

// Between passes the interpreter reads the modem: a section with nothing that reads events
// still sees the caller hang up.
TEST_F(ScriptTest, BetweenPassesTheModemIsRead) {
  device.Ring();
  device.ChangeState(kStateLineTaken, 0);
  device.on_wait = [](BehaviourTestDevice* d) {
    if (d->waits == 3) d->ChangeState(kStateBreak, 0);
  };
  // This script has no wait_between_passes of its own. The modem is still read between passes, and
  // on the third device wait the break state ends the call.
  BehaviourScript listening;
  listening.device = &device;
  listening.path = path;
  listening.direction = "Incoming";
  WriteTestFile(path, "[incoming_*]\nset_var={x}=1\n");
  RunBehaviourScript(&listening);
  EXPECT_EQ(device.waits, 3);
  EXPECT_TRUE(LogHasLine("COM1: the call ends: the line was broken off (the caller hung up, or busy or silence was heard)"));
  EXPECT_TRUE(LogLinesWith("stopping because").empty()) << "the state code is internal detail";
}

// ---- the worker's lookup ----

TEST_F(ScriptTest, AnEmptyBehaviourSettingRunsTheAnsweringMachine) {
  SetString("COM1_behaviour", "");
  std::string found;
  EXPECT_TRUE(FindBehaviourFile(&device, &found));
  EXPECT_EQ(found, GetProgramDirectory("answering-machine.bhv"));
}

}  // namespace
}  // namespace tarvolin
