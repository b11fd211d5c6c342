/*
 * Tests the behaviour actions by calling DispatchAction directly on a scripted test device, and
 * tests the helpers that turn a record parameter into a file path. Each ActionTest starts with a
 * fresh program log, so assertions can read the device's list of operations, its state flags, its
 * count of waits and the logged lines together. The record tests follow one path from the raw
 * parameter to the file on disk: the name is made filesystem-safe, cut to 261 characters, and
 * numbered if it is taken. A recording is then kept or deleted depending on its length and whether
 * it holds voice. The pause and wait_rings tests change the device state from on_wait callbacks,
 * which fire once per device wait, to check exactly when a wait ends and what it returns.
 */
#include "behaviour/behaviour_actions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audiofile/recording_converter.h"
#include "behaviour/name_template.h"
#include "behaviour/variable_table.h"
#include "behaviour_test_device.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::BehaviourTestDevice;
using testing::LogHasLine;
using testing::LogLinesWith;
using testing::TempHome;
using testing::WriteTestFile;
using Ops = std::vector<std::string>;

class ActionTest : public ::testing::Test {
 protected:
  // Closes any log a previous test left open before opening a new one, so LogHasLine only sees
  // lines written by this test.
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }
  // Sets stop to true before each dispatch so tests can see what the action writes to it: pickup
  // and an unknown action leave it false, while the stop action leaves it true.
  int Run(const std::string& action, const std::string& parameter) {
    stop = true;
    return DispatchAction(&device, &variables, &stop, action, parameter);
  }
  TempHome home;
  // The port name prefixes every log line the tests expect, such as "COM3: Unknown function". It
  // is also the prefix of per-port settings such as "COM3_rings".
  BehaviourTestDevice device{"COM3"};
  VariableTable variables;
  bool stop = false;
};

// Action names are matched in any letter case: "PICKUP" and "HangUp" both run and return 1, and
// each sets or clears the line-taken flag.
TEST_F(ActionTest, LineActionsAnyCaseAndPickupOnATakenLine) {
  EXPECT_EQ(Run("PICKUP", ""), 1);
  EXPECT_FALSE(stop);
  EXPECT_TRUE(device.GetState() & kStateLineTaken);
  EXPECT_EQ(Run("HangUp", ""), 1);
  EXPECT_FALSE(device.GetState() & kStateLineTaken);
  EXPECT_EQ(device.ops, (Ops{"pickup", "hangup"}));
  EXPECT_GE(device.waits, 2) << "pending modem events are applied before each action";
}

// playback and playback_wav are the same action, and their result is the device's play result.
// Backslashes in the parameter reach the device as forward slashes, so "C:\greet\hello.wav" is
// played as "C:/greet/hello.wav".
TEST_F(ActionTest, PlaybackAndTheEditorsNameForIt) {
  device.play_result = 1;
  EXPECT_EQ(Run("playback", "C:\\greet\\hello.wav"), 1);
  EXPECT_EQ(Run("playback_wav", "/greet/other.wav"), 1);
  device.play_result = 0;
  EXPECT_EQ(Run("Playback", "x.wav"), 0);
  EXPECT_EQ(device.ops, (Ops{"play C:/greet/hello.wav", "play /greet/other.wav", "play x.wav"}));
}

// An unknown action returns 0, which ends a script run. It logs its name and quoted parameter and
// sends nothing to the device.
TEST_F(ActionTest, StopSetsTheRequestAndUnknownActionsEndTheRun) {
  EXPECT_EQ(Run("stop", ""), 1);
  EXPECT_TRUE(stop);
  EXPECT_EQ(Run("dance", "wildly"), 0);
  EXPECT_FALSE(stop);
  EXPECT_TRUE(LogHasLine("COM3: Unknown function: dance \"wildly\" <BHV>"));
  EXPECT_TRUE(device.ops.empty());
}

// A file that cannot be opened logs the system error text with its path and returns 0. An empty
// file also returns 0, and nothing is played in either case.
TEST_F(ActionTest, TextFileThatCannotBeReadOrIsEmptyGivesZero) {
  const std::string missing = home.File("none.txt");
  EXPECT_EQ(Run("playback_tfile", missing), 0);
  EXPECT_TRUE(LogHasLine("No such file or directory: " + missing));
  WriteTestFile(home.File("empty.txt"), "");
  EXPECT_EQ(Run("playback_tfile", home.File("empty.txt")), 0);
  EXPECT_TRUE(device.ops.empty());
}

// ---- record ----

struct PathCase {
  std::string parameter;  // "@" stands for the test's folder
  std::string expected;
};

class RecordPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  TempHome home;
  // Replaces every '@' with the temporary folder in both the parameter and the expected value, so
  // the rules are checked on real absolute paths.
  std::string At(std::string s) {
    for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, home.path());
    return s;
  }
};

TEST_P(RecordPathTest, MakesTheNameSafe) {
  EXPECT_EQ(RecordingPathFromParameter(At(GetParam().parameter)), At(GetParam().expected));
}

// "COM3" becomes "COM-3" and '?' becomes '_'. Lower case "com7" is changed too. A repeated "COM1"
// keeps its second copy, but a different "COM2" gets its hyphen. Only the file name has ':', '*',
// '"', '<', '>' and '|' replaced; the folder "r:e*c" keeps them. A bare name with no folder is
// returned unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rules, RecordPathTest,
    ::testing::Values(PathCase{"@\\rec\\COM3\\msg?.wav", "@/rec/COM-3/msg_.wav"},
                      PathCase{"@/rec/com7.wav", "@/rec/com-7.wav"},
                      PathCase{"@/COM1/COM1/a.wav", "@/COM-1/COM1/a.wav"},
                      PathCase{"@/COM1/COM2/a.wav", "@/COM-1/COM-2/a.wav"},
                      PathCase{"@/r:e*c/a:b*c?d\"e<f>g|h.wav", "@/r:e*c/a_b_c_d_e_f_g_h.wav"},
                      PathCase{"msg?.wav", "msg?.wav"}));

// "/r/" plus 400 letters is cut to 261 characters. With ".wav" the stem is cut instead: 261 − 4
// leaves 257 characters before the extension, so substr(257) is exactly ".wav".
TEST_F(ActionTest, TheLongestPathIsCutTo261CharactersKeepingItsExtension) {
  const std::string path = RecordingPathFromParameter("/r/" + std::string(400, 'n'));
  EXPECT_EQ(path.size(), 261u);
  const std::string wave = RecordingPathFromParameter("/r/" + std::string(400, 'n') + ".wav");
  EXPECT_EQ(wave.size(), 261u);
  EXPECT_EQ(wave.substr(257), ".wav");
  // A name of two-byte characters is cut between characters, never inside one.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xc3\xbc";
  const std::string cut = RecordingPathFromParameter("/r/" + umlauts + ".wav");
  EXPECT_LE(cut.size(), 261u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".wav");
  EXPECT_EQ(cut.substr(cut.size() - 6, 2), "\xc3\xbc") << "the last character before the extension is whole";
}

// With recording forced to 30 seconds by the device and MinRecTime at 20, the action returns the
// length, 30. The backslash parameter is cleaned to rec/COM-3/msg_.wav, and the missing folders
// are created for it.
TEST_F(ActionTest, RecordsIntoTheSafeNameCreatingTheFolders) {
  SetDword("MinRecTime", 20);
  SetDword("Wave_Disable_Converter", 1);
  EXPECT_EQ(Run("record", home.File("rec\\COM3\\msg?.wav")), 30);
  const std::string made = home.File("rec/COM-3/msg_.wav");
  EXPECT_EQ(device.ops, (Ops{"record " + made}));
  EXPECT_TRUE(FileExists(made));
  // GetRecordings lists each kept recording as "seconds|path".
  EXPECT_EQ(device.GetRecordings(), "30|" + made);
  WaitForConversions();
  EXPECT_TRUE(LogLinesWith(made).empty()) << "conversion is turned off";
}

// A taken name gets " [n]" inserted before its extension, starting at 2. With msg.wav and msg
// [2].wav on disk the result is msg [3].wav, and the record action uses that numbered name.
TEST_F(ActionTest, ATakenNameGetsTheNextFreeNumber) {
  SetDword("Wave_Disable_Converter", 1);
  WriteTestFile(home.File("msg.wav"), "x");
  EXPECT_EQ(UniqueRecordingPath(home.File("msg.wav")), home.File("msg [2].wav"));
  WriteTestFile(home.File("msg [2].wav"), "x");
  EXPECT_EQ(UniqueRecordingPath(home.File("msg.wav")), home.File("msg [3].wav"));
  EXPECT_EQ(Run("record", home.File("msg.wav")), 30);
  EXPECT_EQ(device.ops.back(), "record " + home.File("msg [3].wav"));
  // A dot in a folder name is not the extension.
  WriteTestFile(home.File("v1.2/msg"), "x");
  EXPECT_EQ(UniqueRecordingPath(home.File("v1.2/msg")), home.File("v1.2/msg [2]"));
  // Far more numbered names than a call makes: a taken name is never reused.
  for (int n = 2; n <= 70; ++n) WriteTestFile(home.File("many/m [" + std::to_string(n) + "].wav"), "x");
  WriteTestFile(home.File("many/m.wav"), "x");
  EXPECT_EQ(UniqueRecordingPath(home.File("many/m.wav")), home.File("many/m [71].wav"));
  // A name that is not taken comes back unchanged.
  EXPECT_EQ(UniqueRecordingPath(home.File("free.wav")), home.File("free.wav"));
}

struct LengthCase {
  int seconds;
  bool kept;
};
class RecordLengthTest : public ActionTest, public ::testing::WithParamInterface<LengthCase> {};

// A kept recording returns its length in seconds and stays listed. A short one returns 0, its file
// is deleted and it is not listed.
TEST_P(RecordLengthTest, ShortRecordingsAreDeletedAndEndTheRun) {
  SetDword("MinRecTime", 20);
  SetDword("Wave_Disable_Converter", 1);
  device.record_seconds = GetParam().seconds;
  const std::string path = home.File("len.wav");
  EXPECT_EQ(Run("record", path), GetParam().kept ? GetParam().seconds : 0);
  EXPECT_EQ(FileExists(path), GetParam().kept);
  EXPECT_EQ(device.GetRecordings(), GetParam().kept ? std::to_string(GetParam().seconds) + "|" + path : "");
}

// With MinRecTime at 20, 24 seconds is dropped and 25 is kept, so the cut-off sits above the
// setting itself.
INSTANTIATE_TEST_SUITE_P(Lengths, RecordLengthTest,
                         ::testing::Values(LengthCase{0, false}, LengthCase{1, false}, LengthCase{24, false},
                                           LengthCase{25, true}, LengthCase{300, true}));

// A caller who hung up at the beep leaves only the line's silence: no message is kept, and
// the run ends (the call is still logged by the device).
TEST_F(ActionTest, ARecordingWithoutVoiceIsNotKept) {
  SetDword("Wave_Disable_Converter", 1);
  device.record_voice = false;
  device.record_seconds = 12;
  const std::string path = home.File("silent.wav");
  EXPECT_EQ(Run("record", path), 0);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(device.GetRecordings(), "");
  EXPECT_TRUE(LogHasLine("COM3: no voice in the recording \"" + path + "\"; it is not kept"));
}

TEST_F(ActionTest, TwoRecordingsOfACallAreJoinedAndConversionIsStarted) {
  SetDword("MinRecTime", 20);
  // Leaves Wave_Disable_Converter without a value. After recording, it reads back as 0 instead of
  // the fallback 7, and the converter is given the kept file.
  WriteValue("Wave_Disable_Converter", nullptr, 0, kSettingNumber);
  EXPECT_EQ(Run("record", home.File("a.wav")), 30);
  EXPECT_EQ(GetDword("Wave_Disable_Converter", 7), 0u) << "a missing setting is written as 0";
  WaitForConversions();
  EXPECT_FALSE(LogLinesWith(home.File("a.wav")).empty()) << "the converter was given the kept file";
  device.record_seconds = 45;
  EXPECT_EQ(Run("record", home.File("b.wav")), 45);
  // A second recording of the same call is appended after a '?', in the order the recordings were
  // made.
  EXPECT_EQ(device.GetRecordings(), "30|" + home.File("a.wav") + "?45|" + home.File("b.wav"));
}

// A caller's name or number put into a recording path stays inside the folder.
class HostileRecordTest : public ActionTest, public ::testing::WithParamInterface<std::string> {};

// The caller's name and number reach the path through ExpandTemplate. The recorded path must
// already be in normal form and sit exactly two levels below folder, as in
// folder/{name}.{number}/{fmt}.wav, whatever the caller ID holds.
TEST_P(HostileRecordTest, TheRecordingStaysInItsFolder) {
  SetDword("Wave_Disable_Converter", 1);
  device.SetCallerId(GetParam().c_str(), GetParam().c_str());
  const std::string folder = home.File("records");
  const std::string parameter =
      ExpandTemplate(&device, &variables, folder + "\\{Phone_Name}.{Phone_Number}\\{Phone_Number_Fmt}.wav");
  const int result = Run("record", parameter);
  ASSERT_EQ(device.ops.size(), 1u);
  // Strips the 7 characters of "record " from the device operation, leaving the path.
  const std::string recorded = device.ops[0].substr(7);
  const fs::path p(recorded);
  EXPECT_EQ(p.lexically_normal().string(), recorded);
  EXPECT_EQ(p.parent_path().parent_path().string(), folder) << recorded;
  EXPECT_EQ(result, 30);
  EXPECT_TRUE(FileExists(recorded));
}

// Each value is used as both the caller's name and number: parent-directory steps, lone dots,
// slashes, backslashes, and runs of 500 characters.
INSTANTIATE_TEST_SUITE_P(Names, HostileRecordTest,
                         ::testing::Values("../../etc/passwd", "..", ".", "a/b", "..\\..\\x", "/", "....//",
                                           std::string(500, '.'), std::string(500, '/'),
                                           "../" + std::string(497, 'x')));

// A 500-letter name is cut to at most 261 characters and still has folder as its parent.
TEST_F(ActionTest, AFiveHundredByteParameterIsCutAndStaysInItsFolder) {
  SetDword("Wave_Disable_Converter", 1);
  const std::string folder = home.File("r");
  const std::string path = RecordingPathFromParameter(folder + "/" + std::string(500, 'n'));
  EXPECT_EQ(fs::path(path).parent_path().string(), folder);
  EXPECT_LE(path.size(), 261u);
}

// ---- pause ----

TEST_F(ActionTest, PauseOfZeroOrNotANumberReturnsAtOnce) {
  // "0", "abc", "" and "-5" all give no pause. On a taken line the action returns 1 after only its
  // opening wait; with the line not taken it returns 0.
  for (const char* p : {"0", "abc", "", "-5"}) {
    // ChangeState takes the flags to set first and the flags to clear second.
    device.ChangeState(kStateLineTaken, 0);
    const int before = device.waits;
    EXPECT_EQ(Run("pause", p), 1) << p;
    EXPECT_EQ(device.waits - before, 1) << "only the wait every action starts with";
    device.ChangeState(0, kStateLineTaken);
    EXPECT_EQ(Run("pause", p), 0) << "ready and nothing else: " << p;
  }
}

// The pause must last at least its 3000 ms and end within a small window after that.
TEST_F(ActionTest, PauseWaitsItsTimeWhileNothingChanges) {
  device.ChangeState(kStateLineTaken, 0);
  const uint32_t start = TickCount();
  EXPECT_EQ(Run("pause", "3"), 1);
  const uint32_t waited = TickCount() - start;
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 3000u + 600u + 100u);
}

// On the fourth wait the caller's digits become complete, which ends a 60-second pause early with
// 1.
TEST_F(ActionTest, PauseEndsAtAChangeOfTheCallState) {
  device.ChangeState(kStateLineTaken, 0);
  int n = 0;
  device.on_wait = [&n](BehaviourTestDevice* d) {
    if (++n == 4) d->ChangeState(kStateCallerDigitsComplete, 0);
  };
  EXPECT_EQ(Run("pause", "60"), 1);
  EXPECT_EQ(n, 4);
  // Caller ID from the modem ends it too, so a script can wait for it with a long pause.
  device.ChangeState(0, kStateCallerDigitsComplete);
  n = 0;
  device.on_wait = [&n](BehaviourTestDevice* d) {
    if (++n == 3) d->ChangeState(kStateCallerIdentified, 0);
  };
  EXPECT_EQ(Run("pause", "60"), 1);
  EXPECT_EQ(n, 3);
  // A change outside the watched flags (has rung) does not end it.
  n = 0;
  device.on_wait = [&n](BehaviourTestDevice* d) {
    if (++n == 3) d->ChangeState(kStateHasRung, 0);
  };
  EXPECT_EQ(Run("pause", "2"), 1);
  // More than five waits pass after the has-rung change at wait 3, so the 2-second pause kept
  // running.
  EXPECT_GT(n, 5);
}

// Clearing the local off-hook flag during a pause makes it return 0.
TEST_F(ActionTest, PauseReturnsZeroWhenTheTelephoneIsPutDown) {
  device.ChangeState(kStateLocalOffHook, 0);
  int n = 0;
  device.on_wait = [&n](BehaviourTestDevice* d) {
    if (++n == 3) d->ChangeState(0, kStateLocalOffHook);
  };
  EXPECT_EQ(Run("pause", "60"), 0);
}

// With the answer ring at 15, the pause never reaches it. A ring on every 16th wait, up to wait
// 64, adds four rings to the first, five in total.
TEST_F(ActionTest, EachRingProlongsAPauseUntilTheRingingStops) {
  SetDword("COM3_rings", 15);
  device.Ring();
  int n = 0;
  device.on_wait = [&n](BehaviourTestDevice* d) {
    ++n;
    if (n % 16 == 0 && n <= 64) d->OnRing();  // every 4.8 s, four more rings
    d->RunStateTimers(TickCount());
  };
  const uint32_t start = TickCount();
  EXPECT_EQ(Run("pause", "10"), 1);
  EXPECT_EQ(device.GetRingCount(), 5);
  // The pause ends 10 s after the last ring, before the ringing flag drops (12 s after it).
  const uint32_t waited = TickCount() - start;
  // The last ring comes at wait 64. At the 300 ms per wait given by the "every 4.8 s" note, that
  // is 64 × 300 ms, and the pause then runs 10000 ms more, with one wait of slack.
  EXPECT_GE(waited, 64u * 300u + 10000u - 300u);
  EXPECT_TRUE(device.GetState() & kStateRinging);
}

// With no further rings, a 60-second pause ends when the ringing flag drops, between 12 and 13
// seconds after the ring.
TEST_F(ActionTest, APauseLongerThanTheRingingEndsWhenTheRingingDrops) {
  device.Ring();
  device.on_wait = [](BehaviourTestDevice* d) { d->RunStateTimers(TickCount()); };
  const uint32_t start = TickCount();
  EXPECT_EQ(Run("pause", "60"), 1);
  EXPECT_FALSE(device.GetState() & kStateRinging);
  const uint32_t waited = TickCount() - start;
  EXPECT_GE(waited, 12000u);
  EXPECT_LT(waited, 13000u);
}

// A ring every 20 waits keeps extending the 10-second pause, but it ends when the count reaches
// the default answer ring of 4.
TEST_F(ActionTest, APauseWhileTheLineRingsEndsAtTheAnswerRing) {
  device.Ring();
  int n = 0;
  device.on_wait = [&n](BehaviourTestDevice* d) {
    if (++n % 20 == 0) d->OnRing();  // a ring every 6 s, for as long as the pause lasts
    d->RunStateTimers(TickCount());
  };
  EXPECT_EQ(Run("pause", "10"), 1);
  EXPECT_EQ(device.GetRingCount(), 4);  // the default answer ring
}

struct RingsCase {
  const char* name;
  // A value over the 15-ring limit is brought down to 15, as the case with 99 shows.
  uint32_t answer_ring;       // "COM3_rings"; 0 leaves it unset
  const char* parameter;
  int rings_offered;          // rings before the caller gives up
  int result;
  int rings_seen;
};

class WaitRingsTest : public ActionTest, public ::testing::WithParamInterface<RingsCase> {};

// Each wait stands for one second of line time. A new ring comes every 6 waits until rings_offered
// is reached; after that, the ringing flag dropping means the caller gave up.
TEST_P(WaitRingsTest, ReturnsAtTheAnswerRingOrWhenTheCallerGivesUp) {
  const RingsCase& c = GetParam();
  if (c.answer_ring) SetDword("COM3_rings", c.answer_ring);
  device.Ring();
  int n = 0;
  device.on_wait = [&](BehaviourTestDevice* d) {
    // One wait is a second of line time: a ring every 6 s while the caller keeps ringing.
    if (++n % 6 == 0 && d->GetRingCount() < c.rings_offered) d->OnRing();
    d->RunStateTimers(TickCount());
  };
  EXPECT_EQ(Run("wait_rings", c.parameter), c.result);
  EXPECT_EQ(device.GetRingCount(), c.rings_seen);
  if (!c.result) {
    // Builds the expected log text with "ring" for one and "rings" otherwise.
    EXPECT_TRUE(LogHasLine("COM3: the caller gave up after " + std::to_string(c.rings_seen) + " ring" +
                           (c.rings_seen == 1 ? "" : "s")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rings, WaitRingsTest,
    ::testing::Values(RingsCase{"DefaultIsTheFourthRing", 0, "", 10, 1, 4},
                      RingsCase{"PortSetting", 2, "", 10, 1, 2},
                      RingsCase{"FirstRingAnswersAtOnce", 1, "", 10, 1, 1},
                      RingsCase{"OutOfRangeSettingIsBroughtIntoRange", 99, "", 20, 1, 15},
                      RingsCase{"ParameterWinsOverTheSetting", 2, "3", 10, 1, 3},
                      RingsCase{"CallerGivesUpFirst", 4, "", 2, 0, 2},
                      RingsCase{"CallerGivesUpAfterOneRing", 0, "", 1, 0, 1}),
    [](const ::testing::TestParamInfo<RingsCase>& info) { return std::string(info.param.name); });

// On a taken line wait_rings returns 1 after the single opening wait, with no ringing checked.
TEST_F(ActionTest, WaitRingsOnATakenLineReturnsAtOnce) {
  device.ChangeState(kStateLineTaken, 0);
  EXPECT_EQ(Run("WAIT_RINGS", ""), 1);
  EXPECT_EQ(device.waits, 1);  // only the common start's read of pending events
}

}  // namespace
}  // namespace tarvolin
