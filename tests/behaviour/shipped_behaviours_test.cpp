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

const char* const kShipped[] = {"answering-machine", "touch-tone-menu", "caller-id-announcer"};
const char* const kActions[] = {"pickup", "hangup", "playback", "record", "playback_text",
                                "playback_tfile", "pause", "stop", "set_var"};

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
  EXPECT_TRUE(EqualsNoCase(sections.front(), "incoming_*"));
  BehaviourTestDevice device;
  for (const std::string& section : sections) {
    auto lines = FindBehaviourSection(text, section);
    ASSERT_TRUE(lines) << section;
    for (const std::string& line : *lines) {
      BehaviourStatement s;
      ASSERT_TRUE(ParseBehaviourLine(nullptr, nullptr, line, &s)) << line;
      bool known = false;
      for (const char* a : kActions) known = known || s.action == a;
      EXPECT_TRUE(known) << line;
      if (s.action == "playback") {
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
  BehaviourTestDevice device("COM2");
  device.SetCallerId("5551234", "Bob/../../x");
  device.ChangeState(kStateHasRung, 0);
  device.OnRing();
  std::string path;
  ASSERT_TRUE(FindSupportFile("answering-machine", "bhv", &path));
  RunBehaviour(&device, path, "Incoming");
  const std::string program = GetProgramDirectory();
  ASSERT_EQ(device.ops.size(), 5u);
  EXPECT_EQ(device.ops[0], "pickup");
  EXPECT_EQ(device.ops[1], "play " + program + "answering-machine-greeting.wav");
  EXPECT_EQ(device.ops[2], "play " + program + "beep.wav");
  const std::string records = GetDataDirectory() + "records/";
  EXPECT_TRUE(StartsWithNoCase(device.ops[3], "record " + records)) << device.ops[3];
  EXPECT_EQ(device.ops[3].find('/', 7 + records.size()), std::string::npos) << device.ops[3];
  EXPECT_NE(device.ops[3].find(" COM2 5551234.wav"), std::string::npos) << device.ops[3];
  EXPECT_EQ(device.ops[4], "hangup");
  EXPECT_EQ(device.GetRecordings().rfind("30|" + records, 0), 0u);
  CloseProgramLog();
}

}  // namespace
}  // namespace tarvolin
