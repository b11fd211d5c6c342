// The behaviour files that come with the program: every statement is one the interpreter
// runs, every greeting they play exists as a playable WAVE file, and a call runs through.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "behaviour/behaviour_file.h"
#include "behaviour/behaviour_script.h"
#include "behaviour/name_template.h"
#include "behaviour_test_device.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::BehaviourTestDevice;
using testing::TempHome;
using Ops = std::vector<std::string>;

// Names FindSupportFile looks up with extension "bhv"; each must be found in the program
// directory.
const char* const kShipped[] = {"answering-machine", "touch-tone-menu", "caller-id-announcer", "remote-access"};
// Every action a shipped statement may parse to; any other action fails the test.
const char* const kActions[] = {"pickup", "hangup", "playback", "record", "playback_text", "playback_tfile",
                                "pause", "stop", "set_var", "wait_rings", "max_passes", "greeting",
                                "play_messages", "record_greeting", "goto"};

// A plainer header scan than ListBehaviourSections. A '[' counts only at the start of the text or
// right after '\n', so indented headers are skipped. The name runs to the next ']' even on a later
// line, and duplicates are kept; e.g. "[a]\r\n[b]" gives a, b.
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names;
  for (size_t p = 0; (p = text.find('[', p)) != std::string::npos; ++p) {
    size_t end = text.find(']', p);
    if (end != std::string::npos && (p == 0 || text[p - 1] == '\n')) names.push_back(text.substr(p + 1, end - p - 1));
  }
  return names;
}

class ShippedTest : public ::testing::TestWithParam<const char*> {
 protected:
  TempHome home;
};

TEST_P(ShippedTest, UsesOnlyRunnableStatementsAndExistingGreetings) {
  std::string path;
  ASSERT_TRUE(FindSupportFile(GetParam(), "bhv", &path)) << path;
  EXPECT_EQ(path, GetProgramDirectory() + GetParam() + ".bhv");
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path, &text));
  const auto sections = SectionNames(text);
  ASSERT_FALSE(sections.empty());
  // The first section must be "incoming_*" in any case.
  EXPECT_TRUE(EqualsNoCase(sections.front(), "incoming_*"));
  BehaviourTestDevice device;
  for (const std::string& section : sections) {
    auto lines = FindBehaviourSection(text, section);
    ASSERT_TRUE(lines) << section;
    for (const std::string& line : *lines) {
      BehaviourStatement s;
      // No device or variables are needed just to parse a line.
      ASSERT_TRUE(ParseBehaviourLine(nullptr, nullptr, line, &s)) << line;
      bool known = false;
      for (const char* a : kActions) known = known || s.action == a;
      EXPECT_TRUE(known) << line;
      if (s.action == "playback" || s.action == "greeting") {
        // The parameter is expanded with a device so brace names resolve to a real path. The file
        // must then be mono 16-bit PCM WAVE of at least 7200 Hz, with more frames than a quarter
        // second, e.g. over 2000 at 8000 Hz.
        const std::string wave = ExpandTemplate(&device, nullptr, s.parameter);
        SF_INFO info{};
        SNDFILE* f = sf_open(wave.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << wave;
        sf_close(f);
        EXPECT_EQ(info.channels, 1) << wave;
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << wave;
        EXPECT_GE(info.samplerate, 7200) << wave;
        EXPECT_GT(info.frames, info.samplerate / 4) << wave;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedTest, ::testing::ValuesIn(kShipped));

TEST(AnsweringMachineTest, GreetsBeepsRecordsAndHangsUp) {
  TempHome home;
  CloseProgramLog();
  OpenProgramLog(false);
  SetDword("Wave_Disable_Converter", 1);
  // The port's answer ring is the first, so the single OnRing below is enough for the pickup.
  SetDword("COM2_rings", 1);
  BehaviourTestDevice device("COM2");
  // A caller name holding separators and ".." must not move the recording out of records/; no '/'
  // may follow the folder prefix after the 7 characters of "record ".
  device.SetCallerId("5551234", "Bob/../../x");
  device.ChangeState(kStateHasRung, 0);
  device.OnRing();
  std::string path;
  ASSERT_TRUE(FindSupportFile("answering-machine", "bhv", &path));
  RunBehaviour(&device, path, "Incoming");
  const std::string program = GetProgramDirectory();
  ASSERT_EQ(device.ops.size(), 6u);
  EXPECT_EQ(device.ops[0], "pickup");
  EXPECT_EQ(device.ops[1], "play " + program + "answering-machine-greeting.wav");
  EXPECT_EQ(device.ops[2], "play " + program + "beep.wav");
  const std::string records = GetDataDirectory() + "records/";
  EXPECT_TRUE(StartsWithNoCase(device.ops[3], "record " + records)) << device.ops[3];
  EXPECT_EQ(device.ops[3].find('/', 7 + records.size()), std::string::npos) << device.ops[3];
  EXPECT_NE(device.ops[3].find(" COM2 5551234.wav"), std::string::npos) << device.ops[3];
  // The caller is still on the line (the recording ended on its own): thanked, then hung up.
  EXPECT_EQ(device.ops[4], "play " + program + "menu-goodbye.wav");
  EXPECT_EQ(device.ops[5], "hangup");
  // The recordings list starts with the 30 seconds the test device's Record reports, then the file
  // path in the records folder.
  EXPECT_EQ(device.GetRecordings().rfind("30|" + records, 0), 0u);
  CloseProgramLog();
}

// A real line: a ring every 6 s, caller ID between the first and second ring, no key and no
// word from the caller. Every shipped behaviour takes the line at the port's answer ring,
// with the caller ID known by then, and a call without keys ends with one recording.
struct LineCase {
  const char* behaviour;
  int menu_prompts;  // how often the menu prompt is played before the message is taken
};

class ShippedLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ShippedLineTest, TakesTheLineAtTheAnswerRingWithTheCallerIdKnown) {
  TempHome home;
  CloseProgramLog();
  OpenProgramLog(false);
  SetDword("Wave_Disable_Converter", 1);
  SetDword("COM2_rings", 3);
  BehaviourTestDevice device("COM2");
  device.Ring();
  uint32_t last_ring = TickCount();
  int rings_at_pickup = 0;
  std::string number_at_pickup;
  // Simulates the line on each WaitEvents, which has already advanced the tick count by its
  // timeout. Until the line is taken, a ring comes every 6000 ms, and the caller ID arrives once
  // 3000 ms after the first ring. RunStateTimers is then given the moved clock.
  device.on_wait = [&](BehaviourTestDevice* d) {
    const uint32_t now = TickCount();
    const bool taken = d->GetState() & kStateLineTaken;
    if (!taken && d->GetRingCount() == 1 && now - last_ring >= 3000 && !(d->GetState() & kStateCallerIdentified))
      d->SetCallerId("5551234", nullptr);
    if (!taken && now - last_ring >= 6000) {
      d->OnRing();
      last_ring = now;
    }
    d->RunStateTimers(now);
  };
  // The first play comes after the pickup, so the ring count and caller number recorded here are
  // those at the pickup.
  device.on_play = [&](BehaviourTestDevice* d, const std::string&) {
    if (!rings_at_pickup) {
      rings_at_pickup = d->GetRingCount();
      d->GetCallerId(&number_at_pickup, nullptr);
    }
  };
  std::string path;
  ASSERT_TRUE(FindSupportFile(GetParam().behaviour, "bhv", &path));
  RunBehaviour(&device, path, "Incoming");
  ASSERT_FALSE(device.ops.empty());
  EXPECT_EQ(device.ops[0], "pickup");
  // COM2_rings is 3, so the pickup must come at the third ring, after the caller ID sent between
  // rings one and two.
  EXPECT_EQ(rings_at_pickup, 3);
  EXPECT_EQ(device.GetRingCount(), 3);
  EXPECT_EQ(number_at_pickup, "5551234");
  size_t records = 0;
  // Counts the operations that begin with "record ".
  for (const std::string& op : device.ops) records += op.rfind("record ", 0) == 0;
  EXPECT_EQ(records, 1u);
  EXPECT_NE(device.GetRecordings().find("5551234"), std::string::npos) << device.GetRecordings();
  // With no key pressed, the touch-tone menu plays its prompt three times; the other behaviours
  // never play it.
  EXPECT_EQ(device.plays[GetProgramDirectory() + "menu-prompt.wav"], GetParam().menu_prompts);
  CloseProgramLog();
}

// Names replace '-' with '_' because gtest test names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ShippedLineTest,
                         ::testing::Values(LineCase{"answering-machine", 0}, LineCase{"touch-tone-menu", 3},
                                           LineCase{"caller-id-announcer", 0}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           std::string name = info.param.behaviour;
                           for (char& c : name) if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tarvolin
