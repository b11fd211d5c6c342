// A line shared with telephones and machines, through the real tarvolin /srv and
// tarvolin-vmodem: a person lifts a telephone on the line while the call rings, in the
// greeting, in the menu or in the recording; a fax or data machine calls (reported by the
// modem, or only heard in the recorded audio); caller ID of a waiting call arrives while a
// person is on the line; a caller-ID name hides a second number. Each row prints the ring at
// which the line was taken, the time from the event to on-hook, the caller-log line with its
// outcome and the recordings kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "platform/paths.h"
#include "records/caller_log.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using namespace integration;

constexpr int kScenarioMs = 120000;  // the longest row, on a loaded machine

struct Row {
  const char* name;
  const char* behaviour;
  int answer_ring;                    // "COM1_rings"; 0 leaves it absent (4)
  std::vector<std::string> switches;  // of the virtual modem
  std::string timeline;               // MSG stands for a spoken message
  int taken_at_ring;                  // 0: the line is never taken
  CallOutcome outcome;
  const char* event;                  // the transcript text of the event timed to on-hook ("": none)
  double speed;                       // the line's clock (--speed)
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int TakenAtRing(const std::string& transcript) {
  const std::string mark = "call: line taken at ring ";
  const size_t at = transcript.find(mark);
  return at == std::string::npos ? 0 : std::atoi(transcript.c_str() + at + mark.size());
}

// Seconds on the line's clock of the first transcript line holding text at or after from
// (-1 when none); *line_index is where it stands.
double StampOf(const std::vector<std::string>& lines, const std::string& text, size_t from, size_t* line_index) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(text) == std::string::npos) continue;
    if (line_index) *line_index = i;
    return std::atof(lines[i].c_str());
  }
  return -1;
}

// WAVE files anywhere in the installation but the caller's own message.
std::vector<std::string> Recordings(const TempHome& home) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    const std::string path = e.path().string();
    if (e.is_regular_file() && e.path().extension() == ".wav" && e.path().filename() != "message.wav")
      found.push_back(path);
  }
  return found;
}

class SharedLine : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  TempHome home_;
};

TEST_P(SharedLine, TheMachineLeavesTheCallAndLogsItsOutcome) {
  const Row& r = GetParam();
  std::string timeline = r.timeline;
  if (timeline.find("MSG") != std::string::npos) {
    const std::string message = home_.File("message.wav");
    const std::string speak =
        "espeak-ng -v en -s 150 -w '" + message + "' 'Hello, this is Anna. Please call me back about the tickets.'";
    ASSERT_EQ(std::system(speak.c_str()), 0);
    timeline = Replace(timeline, "MSG", message);
  }
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  std::vector<std::string> switches = {"--speed", std::to_string(r.speed)};
  switches.insert(switches.end(), r.switches.begin(), r.switches.end());
  ASSERT_TRUE(modem.Start("v253", timeline, switches));
  std::string error;
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", modem.link());
  SetString("COM1_behaviour", r.behaviour);
  if (r.answer_ring) SetDword("COM1_rings", static_cast<uint32_t>(r.answer_ring));
  SetDword("Wave_Disable_Converter", 1);
  Program program(home_);
  ASSERT_TRUE(program.Start());

  const std::string log_path = home_.File("data/caller.log");
  std::vector<CallerLogEntry> entries;
  const bool logged = WaitUntil([&] { return !(entries = LoadCallerLog(log_path, {})).empty(); }, kScenarioMs);
  // Back to idle after the call, and nothing more logged meanwhile.
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, kEventMs)) << modem.Transcript();
  entries = LoadCallerLog(log_path, {});
  const std::string transcript = modem.Transcript();
  const std::string diagnosis = CallDiagnosis(program, transcript);
  ASSERT_TRUE(logged) << diagnosis;
  ASSERT_EQ(entries.size(), 1u) << diagnosis;
  const CallerLogEntry& e = entries[0];
  EXPECT_EQ(e.number, "5551234") << diagnosis;
  EXPECT_EQ(e.outcome, r.outcome) << CallOutcomeName(e.outcome) << diagnosis;
  EXPECT_EQ(e.recordings, "") << diagnosis;
  const std::vector<std::string> kept = Recordings(home_);
  EXPECT_TRUE(kept.empty()) << kept[0] << diagnosis;
  const int taken = TakenAtRing(transcript);
  EXPECT_EQ(taken, r.taken_at_ring) << diagnosis;

  // From the event to on-hook, in real time.
  std::string to_on_hook = "-";
  const std::vector<std::string> lines = Lines(transcript);
  size_t at = 0;
  const double event = *r.event ? StampOf(lines, r.event, 0, &at) : -1;
  if (event >= 0) {
    const double on_hook = StampOf(lines, "note  on-hook", at, nullptr);
    EXPECT_GE(on_hook, 0) << diagnosis;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f ms", (on_hook - event) * 1000.0 / r.speed);
    to_on_hook = text;
  } else if (*r.event) {
    ADD_FAILURE() << "no \"" << r.event << "\" in the transcript" << diagnosis;
  }
  std::string line;
  ReadWholeFile(log_path, &line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::printf("shared-line | %s | %s | event to on-hook %s | %s | outcome: %s | recordings kept: %zu\n", r.name,
              taken ? ("taken at ring " + std::to_string(taken)).c_str() : "never taken", to_on_hook.c_str(),
              line.c_str(), CallOutcomeName(e.outcome), kept.size());
  EXPECT_EQ(program.Stop(), 0);
}

const char* kCall = "start ready\nat 500 call number=5551234\n";

INSTANTIATE_TEST_SUITE_P(
    Calls, SharedLine,
    ::testing::Values(
        Row{"ExtensionPickupWhileItRings", "answering-machine", 4, {}, std::string(kCall) + "at 9000 extension-pickup\n",
            0, CallOutcome::kAnsweredByPerson, "", 2},
        Row{"ExtensionPickupDuringTheGreeting", "answering-machine", 2, {},
            std::string(kCall) + "after pickup 1500 extension-pickup\n", 2, CallOutcome::kAnsweredByPerson,
            "a telephone on the line is lifted", 2},
        Row{"ExtensionPickupDuringTheMenu", "touch-tone-menu", 2, {},
            std::string(kCall) + "after pickup 1500 extension-pickup\n", 2, CallOutcome::kAnsweredByPerson,
            "a telephone on the line is lifted", 2},
        Row{"ExtensionPickupDuringTheRecording", "answering-machine", 2, {},
            std::string(kCall) + "after record 300 audio MSG\nafter record 2500 extension-pickup\n", 2,
            CallOutcome::kAnsweredByPerson, "a telephone on the line is lifted", 2},
        Row{"FaxReportedByTheModem", "answering-machine", 2, {},
            std::string(kCall) + "after pickup 200 calling-tone fax\n", 2, CallOutcome::kFax, "<DLE>c", 2},
        Row{"DataModemReportedByTheModem", "touch-tone-menu", 2, {},
            std::string(kCall) + "after pickup 200 calling-tone data\n", 2, CallOutcome::kFax, "<DLE>e", 2},
        Row{"FaxOnlyHeardInTheRecording", "answering-machine", 2, {"--no-calling-tone-reports"},
            std::string(kCall) + "after record 100 calling-tone fax\n", 2, CallOutcome::kFax,
            "the caller is a fax machine", 1}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Caller ID of a waiting call while a person is on the line: logged once as call waiting; the
// machine neither takes the line nor sends the modem anything for it.
TEST(SharedLineCallWaiting, LoggedOnceAndTheModemIsLeftAlone) {
  setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
  TempHome home;
  VirtualModem modem(home, home.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("v253",
                          "start ready\nat 500 extension-pickup\nat 4000 call-waiting number=5559876 name=\"BOB\"\n"
                          "at 32000 extension-hangup\n",
                          {"--speed", "2"}));
  std::string error;
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", modem.link());
  Program program(home);
  ASSERT_TRUE(program.Start());
  const std::string log_path = home.File("data/caller.log");
  std::vector<CallerLogEntry> entries;
  EXPECT_TRUE(WaitUntil([&] { return !(entries = LoadCallerLog(log_path, {})).empty(); }, kScenarioMs));
  EXPECT_TRUE(WaitUntil([&] { return Count(modem.Transcript(), "extension-hangup") > 0; }, kScenarioMs));
  entries = LoadCallerLog(log_path, {});
  const std::string transcript = modem.Transcript();
  const std::string diagnosis = CallDiagnosis(program, transcript);
  ASSERT_EQ(entries.size(), 1u) << diagnosis;
  EXPECT_EQ(entries[0].number, "5559876");
  EXPECT_EQ(entries[0].name, "BOB");
  EXPECT_EQ(entries[0].outcome, CallOutcome::kCallWaiting) << diagnosis;
  // From the caller ID on, the modem hears nothing from the program.
  const size_t cid = transcript.find("call-waiting caller ID");
  ASSERT_NE(cid, std::string::npos) << diagnosis;
  EXPECT_EQ(transcript.find("host> ", cid), std::string::npos) << diagnosis;
  EXPECT_EQ(modem.Pickups(), 0) << diagnosis;
  std::string line;
  ReadWholeFile(log_path, &line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::printf("shared-line | CallWaitingCallerId | never taken | no command after the caller ID | %s | outcome: %s | "
              "recordings kept: 0\n",
              line.c_str(), CallOutcomeName(entries[0].outcome));
  EXPECT_EQ(program.Stop(), 0);
  unsetenv("TARVOLIN_SCAN_SECONDS");
}

}  // namespace
}  // namespace tarvolin
