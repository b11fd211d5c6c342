// The shipped command sets driven against tarvolin-vmodem with the habits of real modems.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/settings_store.h"
#include "modem/command_engine.h"
#include "modem/command_set.h"
#include "modem/modem_line.h"
#include "modem/modem_port.h"
#include "modem_test_support.h"

namespace tarvolin {
namespace {

using test::LogText;

class ModemQuirksTest : public ::testing::Test, public test::RecordingLineSink {
 protected:
  void SetUp() override { ASSERT_TRUE(home_.Ready()); }
  void TearDown() override {
    line_.DetachPort();
    modem_.Stop();
  }

  std::string Link() const { return home_.Dir() + "/vmodem"; }
  std::string TranscriptPath() const { return home_.Dir() + "/vmodem.log"; }
  std::string Transcript() const {
    std::ifstream in(TranscriptPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Starts the modem; the transcript goes to TranscriptPath().
  void StartModem(const std::string& personality, std::vector<std::string> extra = {}) {
    extra.push_back("--log");
    extra.push_back(TranscriptPath());
    ASSERT_TRUE(modem_.Start(personality, Link(), "", extra));
  }
  // A line on the modem with the sections of a shipped command set.
  void OpenLine(const std::string& type) {
    const std::string path = GetProgramDirectory() + type + ".mdm";
    for (int i = 0; i < kCommandSectionCount; ++i)
      if (auto lines = ReadSection(kCommandSectionNames[i], path)) line_.SetCommands(CommandSection(i), *lines);
    PortSettings settings = test::SettingsFor(Link());
    settings.modem_type = type;
    line_.SetName("COM1");
    line_.AttachPort(OpenModemPort(&settings, &line_));
    ASSERT_NE(line_.Port(), nullptr) << LogText();
  }
  // Waits for events until the condition holds or the line stays quiet three times.
  template <typename Done>
  void WaitFor(Done done) {
    for (int quiet = 0; quiet < 3 && !done();)
      quiet = line_.WaitEvents(500) == LineWait::kQuiet ? quiet + 1 : 0;
  }

  test::TempHome home_;
  test::VirtualModem modem_;
  ModemLine line_{this};
};

// Detection goes by the voice commands: a modem that answers ERROR to identification
// commands is still found.
TEST_F(ModemQuirksTest, DetectionNeedsNoIdentificationCommands) {
  struct Case {
    std::string personality;
    std::vector<std::string> extra;
    std::string type;
  } cases[] = {
      {"v253", {"--no-ident"}, "V253"},
      {"v253", {"--no-ident", "--chip", "md566x"}, "V253"},
      {"v253", {"--chip", "rc56", "--late-results", "150"}, "V253"},
      {"rockwell", {"--no-ident"}, "Rockwell"},
      {"zyxel", {"--no-ident", "--split-writes", "3"}, "ZyXEL"},
  };
  for (const Case& c : cases) {
    StartModem(c.personality, c.extra);
    PortSettings settings = test::SettingsFor(Link());
    std::unique_ptr<ModemPort> port = OpenModemPort(&settings, nullptr);
    ASSERT_NE(port, nullptr) << LogText();
    std::string type;
    EXPECT_GE(DetectModemType(port.get(), &type), 1) << c.personality;
    EXPECT_EQ(type, c.type) << c.personality << "\n" << LogText();
    port.reset();
    modem_.Stop();
  }
}

// The voice format is taken from the chip's list: 8-bit linear PCM has another id on each.
TEST_F(ModemQuirksTest, VoiceFormatFollowsTheChip) {
  struct Case {
    std::string chip;
    std::string selected;  // +VSM? after Initialize
    std::string codec;
  } cases[] = {
      {"rc56", "1,8000", "8bitPCM"},
      {"md566x", "0,8000", "8bitSIG"},
  };
  for (const Case& c : cases) {
    StartModem("v253", {"--chip", c.chip});
    OpenLine("V253");
    EXPECT_EQ(line_.RunSection(kCmdInitialize), 1) << c.chip << "\n" << LogText();
    std::string reply;
    SendCommand(line_.Port(), "AT+VSM?", "OK", &reply);
    EXPECT_NE(reply.find(c.selected), std::string::npos) << c.chip << ": " << reply;
    EXPECT_EQ(line_.Port()->codec_name, c.codec);
    line_.DetachPort();
    modem_.Stop();
  }
}

TEST(ChooseVoiceMethodTest, PicksTheIdOfTheCodec) {
  const std::string rc56 =
      "1,\"UNSIGNED PCM\",8,0,(7200,8000,11025),0,0\r\n129,\"IMA ADPCM\",4,0,(7200,8000),0,0\r\n"
      "140,\"2 Bit ADPCM\",2,0,(7200,8000,11025),0,0\r\n141,\"4 Bit ADPCM\",4,0,(7200,8000,11025),0,0\r\nOK\r\n";
  const std::string md566x =
      "0,\"8-BIT LINEAR\",8,0,(7200,8000),(0),(0)\r\n1,\"16-BIT LINEAR\",16,0,(7200,8000),(0),(0)\r\n"
      "140,\"8-BIT A-LAW\",8,0,(8000),(0),(0)\r\n";
  // Line noise in the list: ids no command can name are passed over.
  const std::string garbled =
      "-58,\"UNSIGNED PCM\",8,0,(8000),(0),(0)\r\n99999999999,\"8-BIT LINEAR\",8,0,(8000),(0),(0)\r\n"
      "4,\"G.711U\",8,0,(8000),(0),(0)\r\n";
  struct Case {
    const std::string* list;
    const char* codec;
    int rate;
    int id;
    const char* chosen;
  } cases[] = {
      {&rc56, "8bitPCM", 8000, 1, "8bitPCM"},   {&rc56, "Rockwell4", 7200, 141, "Rockwell4"},
      {&rc56, "8bitSIG", 8000, 1, "8bitPCM"},   {&md566x, "8bitPCM", 8000, 0, "8bitSIG"},
      {&md566x, "16bit", 8000, 1, "16bit"},     {&md566x, "ALAW", 8000, 140, "ALAW"},
      {&md566x, "ALAW", 7200, -1, ""},          {&rc56, "ULAW", 8000, -1, ""},
      {&garbled, "8bitPCM", 8000, -1, ""},      {&garbled, "ULAW", 8000, 4, "ULAW"},
  };
  for (const Case& c : cases) {
    std::string chosen;
    EXPECT_EQ(ChooseVoiceMethod(*c.list, c.codec, c.rate, &chosen), c.id) << c.codec << " " << c.rate;
    if (c.id >= 0) {
      EXPECT_EQ(chosen, c.chosen);
    }
  }
  EXPECT_EQ(ChooseVoiceMethod("2;ADPCM;2;0;(9600)\r\nOK\r\n", "Zyxel2", 9600, nullptr), -1);
  EXPECT_EQ(ChooseVoiceMethod("\r\nOK\r\n", "8bitPCM", 8000, nullptr), 1);
  EXPECT_EQ(ChooseVoiceMethod("\r\nOK\r\n", "Rockwell4", 7200, nullptr), -1);
}

// Every family sets hardware flow control: playback data holding XON and XOFF bytes play whole
// on a modem whose default is XON/XOFF; the stream's DLE ETX is no unknown event.
TEST_F(ModemQuirksTest, PlaybackIsNotCutByXonXoff) {
  for (const std::string type : {"V253", "Rockwell", "ZyXEL"}) {
    std::string personality = type == "V253" ? "v253" : type == "Rockwell" ? "rockwell" : "zyxel";
    StartModem(personality, {"--xonxoff-default", "--split-writes", "11"});
    OpenLine(type);
    ASSERT_EQ(line_.RunSection(kCmdInitialize), 1) << type << "\n" << LogText();
    if (line_.Commands(kCmdCallIn)) {
      ASSERT_EQ(line_.RunSection(kCmdCallIn), 1) << type;
    }
    ASSERT_EQ(line_.RunSection(kCmdPickup), 1) << type << "\n" << LogText();
    ASSERT_EQ(line_.RunSection(kCmdPlayback), 1) << type << "\n" << LogText();
    std::string data;
    for (int i = 0; i < 100; ++i) data += "\x11\x13";
    ASSERT_EQ(WritePort(line_.Port(), reinterpret_cast<const uint8_t*>(data.data()), data.size()), data.size());
    EXPECT_EQ(line_.RunSection(kCmdStopPlayback), 1) << type << "\n" << LogText();
    EXPECT_NE(Transcript().find("after 200 data bytes"), std::string::npos) << type << "\n" << Transcript();
    EXPECT_FALSE(test::LogHas("unknown event")) << LogText();
    line_.DetachPort();
    modem_.Stop();
  }
}

// A recording that ends with DLE ETX and no result code still stops cleanly.
TEST_F(ModemQuirksTest, RecordingEndedWithoutResultCode) {
  StartModem("v253", {"--record-end-without-result"});
  OpenLine("V253");
  ASSERT_EQ(line_.RunSection(kCmdInitialize), 1) << LogText();
  ASSERT_EQ(line_.RunSection(kCmdPickup), 1) << LogText();
  ASSERT_EQ(line_.RunSection(kCmdRecord), 1) << LogText();
  uint8_t voice[800];
  EXPECT_GT(ReadVoice(line_.Port(), voice, sizeof voice, 2000), 0u);
  EXPECT_EQ(line_.RunSection(kCmdStopRecord), 1) << LogText();
  // The next command is answered on its own.
  EXPECT_EQ(line_.RunSection(kCmdHangup), 1) << LogText();
  EXPECT_FALSE(test::LogHas("unknown event")) << LogText();
}

// Rockwell: keys pressed in online voice mode arrive because the rate is fixed (#BDR).
TEST_F(ModemQuirksTest, RockwellKeysArriveInOnlineVoiceMode) {
  StartModem("rockwell", {"--autobaud-mutes-dle"});
  OpenLine("Rockwell");
  ASSERT_EQ(line_.RunSection(kCmdInitialize), 1) << LogText();
  ASSERT_EQ(line_.RunSection(kCmdCallIn), 1) << LogText();
  ASSERT_EQ(line_.RunSection(kCmdPickup), 1) << LogText();
  modem_.Command("at 0 keys 5");
  WaitFor([&] { return Count(LineEventType::kKey) > 0; });
  ASSERT_EQ(Count(LineEventType::kKey), 1u) << Transcript();
}

// Caller ID with DDN_NMBR, rings in a reply stream split at random points, results that come
// late: every event arrives once, every command gets its own answer.
TEST_F(ModemQuirksTest, EventsSurviveSplitStreamsAndLateResults) {
  for (const std::string type : {"V253", "Rockwell", "ZyXEL"}) {
    std::string personality = type == "V253" ? "v253" : type == "Rockwell" ? "rockwell" : "zyxel";
    events_.clear();
    StartModem(personality, {"--split-writes", "5", "--late-results", "200", "--no-ident"});
    OpenLine(type);
    ASSERT_EQ(line_.RunSection(kCmdInitialize), 1) << type << "\n" << LogText();
    // An identification command answered ERROR fails, even behind a late result code.
    EXPECT_EQ(RunCommandLine(line_.Port(), "AT+GMI = OK"), 0) << type;
    modem_.Command("every 20 ring x40");
    modem_.Command("at 900 cid DATE=0321 TIME=1405 DDN_NMBR=5551234");
    WaitFor([&] { return Count(LineEventType::kRing) >= 40 && Count(LineEventType::kCallerNumber) >= 1; });
    EXPECT_EQ(Count(LineEventType::kRing), 40u) << type;
    ASSERT_EQ(Count(LineEventType::kCallerNumber), 1u) << type;
    EXPECT_FALSE(test::LogHas("unknown event")) << LogText();
    line_.DetachPort();
    modem_.Stop();
  }
}

}  // namespace
}  // namespace tarvolin
