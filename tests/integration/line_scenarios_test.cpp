// Calls on a modelled telephone line, through the real tarvolin /srv and tarvolin-vmodem: caller
// ID after or before the first ring or not at all, callers who hang up in every phase and by
// every signal, callers who give up, calls close together. Each row prints what happened: the
// ring at which the line was taken, the caller-log lines and the recording against the message
// that was spoken.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "records/caller_log.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using namespace integration;

constexpr int kScenarioMs = 180000;  // the longest row, on a loaded machine

struct Scenario {
  const char* name;
  const char* behaviour;             // nullptr: the setting is left absent
  int answer_ring;                   // "COM1_rings"; 0 leaves it absent (4)
  std::vector<std::string> switches;  // of the virtual modem
  std::string timeline;               // MSG stands for the spoken message, MSG_MS for its length
  int taken_at_ring;                  // 0: the line is never taken
  std::vector<std::string> numbers;   // one per call, in order
  bool message;                       // a recording of the message is kept
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

double WaveSeconds(const std::string& path, bool* opens) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  *opens = file != nullptr;
  if (!file) return 0;
  sf_close(file);
  return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

// The ring at which the modem noted the line taken, 0 when it never was.
int TakenAtRing(const std::string& transcript) {
  const std::string mark = "call: line taken at ring ";
  const size_t at = transcript.find(mark);
  return at == std::string::npos ? 0 : std::atoi(transcript.c_str() + at + mark.size());
}

class LineScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  TempHome home_;
};

TEST_P(LineScenario, OneLogLinePerCallAndTheMessageAsSpoken) {
  const Scenario& s = GetParam();
  // The caller's words, spoken by espeak-ng.
  const std::string message = home_.File("message.wav");
  const std::string speak = "espeak-ng -v en -s 150 -w '" + message +
                            "' 'Hello, this is Anna. Please call me back about the tickets. Thank you.'";
  ASSERT_EQ(std::system(speak.c_str()), 0);
  bool opens = false;
  const double spoken = WaveSeconds(message, &opens);
  ASSERT_TRUE(opens && spoken > 2.0);
  const std::string timeline = Replace(Replace(s.timeline, "MSG_MS", std::to_string(static_cast<int>(spoken * 1000))),
                                       "MSG", message);

  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("v253", timeline, s.switches));
  // Set up as a user does: the store, the port and its device; nothing else unless the row says.
  std::string error;
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", modem.link());
  if (s.behaviour) SetString("COM1_behaviour", s.behaviour);
  if (s.answer_ring) SetDword("COM1_rings", static_cast<uint32_t>(s.answer_ring));
  SetDword("Wave_Disable_Converter", 1);  // the recording stays the WAVE file the line wrote
  Program program(home_);
  ASSERT_TRUE(program.Start());

  const std::string log_path = home_.File("data/caller.log");
  std::vector<CallerLogEntry> entries;
  const bool logged = WaitUntil([&] { return (entries = LoadCallerLog(log_path, {})).size() >= s.numbers.size(); },
                                kScenarioMs);
  // The line is idle and set up again after the last call; nothing more is logged meanwhile.
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= static_cast<int>(s.numbers.size()) + 1; }, kEventMs))
      << modem.Transcript();
  entries = LoadCallerLog(log_path, {});
  const std::string diagnosis = CallDiagnosis(program, modem.Transcript());
  EXPECT_TRUE(logged) << diagnosis;

  const int taken = TakenAtRing(modem.Transcript());
  EXPECT_EQ(taken, s.taken_at_ring) << diagnosis;
  ASSERT_EQ(entries.size(), s.numbers.size()) << diagnosis;
  std::string numbers, recording_text = "none";
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].number, s.numbers[i]) << diagnosis;
    numbers += (i ? ", \"" : "\"") + entries[i].number + "\"";
  }
  std::string recordings;
  for (const CallerLogEntry& e : entries) recordings += e.recordings;
  if (s.message) {
    const size_t bar = recordings.find('|');
    ASSERT_NE(bar, std::string::npos) << diagnosis;
    const std::string path = recordings.substr(bar + 1, recordings.find('?') - bar - 1);
    const double seconds = WaveSeconds(path, &opens);
    EXPECT_TRUE(opens) << path;
    // The caller starts 0.5 s into the recording; at most 1 s of what ended it is kept.
    EXPECT_GE(seconds, spoken - 0.3) << diagnosis;
    EXPECT_LE(seconds, spoken + 0.5 + 1.0 + 0.3) << diagnosis;
    char text[160];
    std::snprintf(text, sizeof text, "%.1f s for %.1f s spoken, %s", seconds, spoken,
                  opens ? "opens in libsndfile" : "DOES NOT OPEN");
    recording_text = text;
  } else {
    EXPECT_EQ(recordings, "") << diagnosis;
  }
  std::printf("line-scenario | %s | %s | %zu caller-log line(s): %s | recording: %s\n", s.name,
              taken ? ("taken at ring " + std::to_string(taken)).c_str() : "never taken", entries.size(),
              numbers.c_str(), recording_text.c_str());
  EXPECT_EQ(program.Stop(), 0);
}

// The caller speaks the message once the recording runs, then hangs up by kind.
std::string Message(const std::string& kind) {
  return "after record 500 audio MSG\nafter record MSG_MS caller-hangup " + kind + "\n";
}
// (MSG_MS counts from the recording's start; the audio starts 500 ms later, so the hang-up
// comes 500 ms after the last word.)

const std::vector<std::string> kFast = {"--speed", "2"};

INSTANTIATE_TEST_SUITE_P(
    Lines, LineScenario,
    ::testing::Values(
        Scenario{"SetUpWithOnlyThePortCallerIdAfterTheFirstRing", nullptr, 0, kFast,
                 "start ready\nat 500 call number=5551234\n" + Message("busy"), 4, {"5551234"}, true},
        Scenario{"CallerIdBeforeTheFirstRing", "answering-machine", 2, {"--speed", "2", "--cid", "before"},
                 "start ready\nat 500 call number=5551234\n" + Message("busy"), 2, {"5551234"}, true},
        Scenario{"CallerIdBeforeTheFirstRingAtTheDefaultRing", nullptr, 0, {"--speed", "2", "--cid", "before"},
                 "start ready\nat 500 call number=5551234\n" + Message("busy"), 4, {"5551234"}, true},
        // A caller-ID name holding a line break and a number field (the same bytes as a block
        // with a second NMBR line): the caller's number stays the one the block gave first.
        Scenario{"ACallerIdNameHidingASecondNumber", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=5551234 cid=none\n"
                 "at 3500 cid DATE=1213 TIME=2000 NMBR=5551234 NAME=EVIL NMBR=6660000\n" + Message("busy"), 2,
                 {"5551234"}, true},
        Scenario{"NoCallerId", "answering-machine", 2, kFast,
                 "start ready\nat 500 call cid=none\n" + Message("busy"), 2, {""}, true},
        Scenario{"PrivateNumber", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=P\n" + Message("busy"), 2, {"P"}, true},
        Scenario{"OutOfAreaNumber", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=O\n" + Message("busy"), 2, {"O"}, true},
        Scenario{"HangUpDuringTheGreeting", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=5551234\nafter pickup 1500 caller-hangup busy\n", 2,
                 {"5551234"}, false},
        Scenario{"HangUpDuringTheMenu", "touch-tone-menu", 2, kFast,
                 "start ready\nat 500 call number=5551234\nafter pickup 1500 caller-hangup busy\n", 2,
                 {"5551234"}, false},
        Scenario{"SilentCallerInTheMenuOnAModemThatReportsNothing", "touch-tone-menu", 2,
                 {"--speed", "2", "--no-line-reports"},
                 "start ready\nat 500 call number=5551234\nafter pickup 1000 caller-hangup silence\n", 2,
                 {"5551234"}, false},
        Scenario{"HangUpAfterTheBeepWithoutAWord", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=5551234\nafter record 300 caller-hangup busy\n", 2,
                 {"5551234"}, false},
        Scenario{"HangUpAfterAMessageByDialTone", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=5551234\n" + Message("dialtone"), 2, {"5551234"}, true},
        Scenario{"HangUpAfterAMessageBySilence", "answering-machine", 2, kFast,
                 "start ready\nat 500 call number=5551234\n" + Message("silence"), 2, {"5551234"}, true},
        Scenario{"HangUpAfterAMessageBySilenceOnAModemThatReportsNothing", "answering-machine", 2,
                 {"--speed", "2", "--no-line-reports"},
                 "start ready\nat 500 call number=5551234\n" + Message("silence"), 2, {"5551234"}, true},
        Scenario{"CallerGivesUpAfterTwoRings", "answering-machine", 4, kFast,
                 "start ready\nat 500 call number=5551234 rings=2\n", 0, {"5551234"}, false},
        Scenario{"TwoCallsFifteenSecondsApart", "answering-machine", 3, {},
                 "start ready\nat 500 call number=5550001 rings=2\nat 24500 call number=5550002\n" + Message("busy"),
                 3, {"5550001", "5550002"}, true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin
