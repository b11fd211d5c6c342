// Voice streams of a ModemDevice through the virtual modem on a real pseudo-terminal: every
// family with each of its codecs plays a greeting that the modem captures and records the
// caller's audio; recordings end on a touch-tone key and on a busy tone in the audio; the
// modem keeps its voice mode between streams; and the time from a touch-tone key to the end
// of the audio on the line is measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audiofile/wave_file.h"
#include "core/text.h"
#include "devices/modem_device.h"
#include "modem_test_support.h"
#include "platform/paths.h"
#include "support/voice_signal.h"
#include "voice/codec_registry.h"

namespace tarvolin {
namespace {

using test::LogHas;
using test::LogLinesWith;
using test::LogText;

constexpr double kSpeed = 4.0;  // the line runs this much faster in tests that allow it

bool WriteWav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
  std::unique_ptr<WaveFile> file = CreateWaveForRecording(path, static_cast<uint32_t>(rate));
  if (!file) return false;
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  const bool ok = WriteWave(file.get(), samples.data(), bytes) == bytes;
  return CloseWave(std::move(file)) && ok;
}

std::vector<int16_t> ReadWavSamples(const std::string& path, uint32_t* rate = nullptr) {
  std::vector<int16_t> out;
  std::unique_ptr<WaveFile> file = OpenWaveForReading(path);
  if (!file) return out;
  if (rate) *rate = WaveFormatOf(*file).samplesPerSecond;
  std::vector<int16_t> block(4096);
  while (uint32_t n = ReadWave(file.get(), block.data(), static_cast<uint32_t>(block.size() * 2)))
    out.insert(out.end(), block.begin(), block.begin() + n / 2);
  CloseWave(std::move(file));
  return out;
}

// What the codec makes of the signal: encoded and decoded in pieces.
std::vector<int16_t> ThroughCodec(const char* codec, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> line = test::EncodeInChunks(codec, test::PcmBytes(pcm), 3000);
  return test::PcmSamples(test::DecodeInChunks(codec, test::Unshield(line), 1000));
}

struct CodecCase {
  const char* personality;
  const char* base;  // the shipped command set the case is made from
  const char* codec;
  int v253_format;   // +VSM method for the V.253 family, else -1
  int rate;
  double snr_floor;  // dB of the played or recorded speech against the original
};

std::string CaseName(const CodecCase& c) { return std::string(c.personality) + "_" + c.codec; }

// A command set like the shipped one of the family, with another codec.
bool WriteCommandSet(const CodecCase& c, std::string* type) {
  std::string text;
  if (!ReadWholeFile(std::string(TARVOLIN_SOURCE_DIR) + "/data/" + c.base + ".mdm", &text)) return false;
  const size_t at = text.find("Codec=");
  if (at == std::string::npos) return false;
  text.replace(at, text.find('\n', at) - at, std::string("Codec=") + c.codec + "\r");
  if (c.v253_format >= 0) {
    const std::string method = "AT+VSM=" + std::to_string(c.v253_format) + ",";
    for (size_t p = text.find("AT+VSM=1,"); p != std::string::npos; p = text.find("AT+VSM=1,", p + method.size()))
      text.replace(p, 9, method);
  }
  *type = std::string("T") + c.base + c.codec;
  return WriteWholeFile(GetDataDirectory() + *type + ".mdm", text);
}

class VoiceLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    link_ = home_.Dir() + "/ttyV0";
    log_ = home_.Dir() + "/vmodem.log";
  }
  void StartModem(const std::string& personality, const std::string& timeline, double speed) {
    const std::string file = home_.Dir() + "/timeline.txt";
    ASSERT_TRUE(WriteWholeFile(file, timeline));
    char factor[16];
    std::snprintf(factor, sizeof factor, "%g", speed);
    ASSERT_TRUE(modem_.Start(personality, link_, file, {"--log", log_, "--speed", factor})) << personality;
  }
  // Opens COM1 on the modem with the command set type and takes the line.
  void OpenAndPickUp(const std::string& type) {
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", link_);
    SetString("COM1_modem_type", type);
    ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
    ASSERT_EQ(device_.Initialize(), 1) << LogText();
    ASSERT_EQ(device_.Pickup(), 1) << LogText();
  }
  std::string ModemLog() {
    std::string text;
    ReadWholeFile(log_, &text);
    return text;
  }

  test::TempHome home_;
  std::string link_, log_;
  test::VirtualModem modem_;
  ModemDevice device_;
};

class CodecLineTest : public VoiceLineTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(CodecLineTest, GreetingPlayedReachesTheLineWhole) {
  const CodecCase& c = GetParam();
  std::string type;
  ASSERT_TRUE(WriteCommandSet(c, &type));
  const std::string capture = home_.Dir() + "/captured.wav";
  StartModem(c.personality, "capture " + capture + "\n", 1.0);
  OpenAndPickUp(type);

  const std::vector<int16_t> greeting = test::SpeechLikeSignal(c.rate, 1.2);
  const std::string greetingFile = home_.Dir() + "/greeting.wav";
  ASSERT_TRUE(WriteWav(greetingFile, c.rate, greeting));
  EXPECT_EQ(device_.Play(greetingFile.c_str()), 1) << LogText();
  EXPECT_EQ(device_.StopVoice(0, 1), 1) << LogText();
  EXPECT_EQ(device_.Hangup(), 1) << LogText();
  modem_.Stop();

  uint32_t rate = 0;
  const std::vector<int16_t> captured = ReadWavSamples(capture, &rate);
  EXPECT_EQ(rate, static_cast<uint32_t>(c.rate));
  ASSERT_GE(captured.size(), greeting.size()) << ModemLog();
  // Nothing lost between chunks: the line got exactly what the codec makes of the file.
  const std::vector<int16_t> expected = ThroughCodec(c.codec, greeting);
  ASSERT_GE(expected.size(), greeting.size());
  for (size_t i = 0; i < greeting.size(); ++i) {
    ASSERT_EQ(captured[i], expected[i]) << "sample " << i;
  }
  const double snr = test::SnrDb(greeting, captured);
  EXPECT_GE(snr, c.snr_floor) << c.codec;
  std::printf("[ played   ] %-10s SNR %.1f dB\n", c.codec, snr);
}

TEST_P(CodecLineTest, CallersAudioIsRecordedWhole) {
  const CodecCase& c = GetParam();
  std::string type;
  ASSERT_TRUE(WriteCommandSet(c, &type));
  const std::vector<int16_t> caller = test::SpeechLikeSignal(c.rate, 2.0);
  const std::string callerFile = home_.Dir() + "/caller.wav";
  ASSERT_TRUE(WriteWav(callerFile, c.rate, caller));
  // Without the modem's silence filler the recording ends 3 s after the caller's audio.
  StartModem(c.personality, "filler off\nafter record 0 audio " + callerFile + "\n", kSpeed);
  OpenAndPickUp(type);

  const std::string recording = home_.Dir() + "/message.wav";
  EXPECT_EQ(device_.Record(recording.c_str()), 2) << LogText();
  EXPECT_TRUE(device_.GetState() & kStateRecording);  // the modem stays in its mode
  EXPECT_EQ(device_.StopVoice(1, 0), 1) << LogText();
  EXPECT_FALSE(device_.GetState() & kStateRecording);
  EXPECT_EQ(device_.Hangup(), 1) << LogText();

  const std::vector<int16_t> recorded = ReadWavSamples(recording);
  ASSERT_GE(recorded.size(), caller.size()) << LogText();
  const std::vector<int16_t> expected = ThroughCodec(c.codec, caller);
  for (size_t i = 0; i < caller.size(); ++i) {
    ASSERT_EQ(recorded[i], expected[i]) << "sample " << i;
  }
  const double snr = test::SnrDb(caller, recorded);
  EXPECT_GE(snr, c.snr_floor) << c.codec;
  std::printf("[ recorded ] %-10s SNR %.1f dB\n", c.codec, snr);
}

// Floors sit a little below what each codec reaches on the speech-like signal.
const CodecCase kCodecCases[] = {
    {"v253", "V253", "8bitPCM", 1, 8000, 18.0},       {"v253", "V253", "8bitSIG", 0, 8000, 18.0},
    {"v253", "V253", "ULAW", 4, 8000, 34.0},          {"v253", "V253", "ALAW", 5, 8000, 34.0},
    {"v253", "V253", "16bit", 133, 8000, 90.0},       {"v253", "V253", "Rockwell2", 140, 8000, 9.0},
    {"v253", "V253", "Rockwell4", 141, 8000, 20.0},   {"rockwell", "Rockwell", "Rockwell2", -1, 7200, 9.0},
    {"rockwell", "Rockwell", "Rockwell3", -1, 7200, 13.0}, {"rockwell", "Rockwell", "Rockwell4", -1, 7200, 19.0},
    {"rockwell", "Rockwell", "8bitPCM", -1, 7200, 18.0}, {"zyxel", "ZyXEL", "Zyxel2", -1, 9600, 8.0},
    {"zyxel", "ZyXEL", "Zyxel3", -1, 9600, 13.0},     {"zyxel", "ZyXEL", "Zyxel3N", -1, 9600, 13.0},
    {"zyxel", "ZyXEL", "Zyxel4", -1, 9600, 11.5},
};
INSTANTIATE_TEST_SUITE_P(Codecs, CodecLineTest, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return CaseName(info.param); });

struct Family {
  const char* personality;
  const char* type;
};
class FamilyLineTest : public VoiceLineTest, public ::testing::WithParamInterface<Family> {};

TEST_P(FamilyLineTest, TouchToneKeyStopsTheRecording) {
  const Family& f = GetParam();
  // The audio before the key holds result words; they must not be taken for the reply.
  std::string text;
  while (text.size() < 40000) text += "\r\nERROR\r\n";
  const std::string raw = home_.Dir() + "/words.raw";
  ASSERT_TRUE(WriteWholeFile(raw, text));
  StartModem(f.personality, "after record 0 audio " + raw + "\nafter record 1500 keys 5\n", 1.0);
  OpenAndPickUp(f.type);
  device_.SetTouchToneStopsVoice(true);

  const std::string recording = home_.Dir() + "/stopped.wav";
  device_.Record(recording.c_str());
  EXPECT_EQ(device_.GetAllKeys(), "5");
  EXPECT_FALSE(device_.GetState() & kStateRecording) << LogText();
  EXPECT_FALSE(LogHas("reply was expected")) << LogText();
  EXPECT_TRUE(LogHas("COM1: recording finished")) << LogText();
  // The modem is in command mode again and answers.
  EXPECT_EQ(device_.Hangup(), 1) << LogText();
  EXPECT_EQ(device_.Initialize(), 1) << LogText();
  // What was stored is a valid WAVE file.
  std::unique_ptr<WaveFile> file = OpenWaveForReading(recording);
  ASSERT_TRUE(file != nullptr);
  CloseWave(std::move(file));
}

TEST_P(FamilyLineTest, BusyToneInTheAudioEndsTheRecording) {
  const Family& f = GetParam();
  StartModem(f.personality, "after record 300 sound busy 40\n", kSpeed);
  OpenAndPickUp(f.type);
  const std::string recording = home_.Dir() + "/busy.wav";
  const int seconds = device_.Record(recording.c_str());
  EXPECT_TRUE(LogHas("software_busy")) << LogText();
  EXPECT_TRUE(device_.GetState() & kStateBreak);
  EXPECT_FALSE(device_.GetState() & kStateRecording);
  // The busy tone was recorded up to the stop, which comes after a few cycles (later on a busy
  // machine, where the program reads behind the sped-up line); the whole 40 s would be longer.
  EXPECT_GE(seconds, 1);
  EXPECT_LT(seconds, 40);
}

// A caller who never stops talking (the modem's filler never falls silent here) is recorded
// for "MaxRecTime" seconds; the recording is kept whole and the modem still answers.
TEST_P(FamilyLineTest, ARecordingEndsAtItsLongestLength) {
  const Family& f = GetParam();
  StartModem(f.personality, "", kSpeed);
  OpenAndPickUp(f.type);
  SetDword("MaxRecTime", 3);
  const std::string recording = home_.Dir() + "/endless.wav";
  const int seconds = device_.Record(recording.c_str());
  EXPECT_EQ(seconds, 3) << LogText();
  EXPECT_TRUE(LogHas("COM1: the recording reached its longest length (3 s, \"MaxRecTime\")")) << LogText();
  std::unique_ptr<WaveFile> file = OpenWaveForReading(recording);
  ASSERT_TRUE(file != nullptr);
  EXPECT_EQ(WaveLengthSeconds(file.get()), 3u);
  CloseWave(std::move(file));
  EXPECT_EQ(device_.Hangup(), 1) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyLineTest,
                         ::testing::Values(Family{"v253", "V253"}, Family{"rockwell", "Rockwell"},
                                           Family{"zyxel", "ZyXEL"}),
                         [](const auto& info) { return std::string(info.param.type); });

TEST_F(VoiceLineTest, TheModemKeepsItsModeBetweenStreams) {
  StartModem("rockwell", "", kSpeed);
  OpenAndPickUp("Rockwell");
  const std::string greeting = home_.Dir() + "/short.wav";
  ASSERT_TRUE(WriteWav(greeting, 7200, test::SpeechLikeSignal(7200, 0.3)));
  EXPECT_EQ(device_.Play(greeting.c_str()), 1) << LogText();
  EXPECT_EQ(device_.Play(greeting.c_str()), 1) << LogText();
  EXPECT_EQ(LogLinesWith("AT#VTX").size(), 1u) << LogText();
  EXPECT_TRUE(device_.GetState() & kStatePlaying);

  // A recording after a playback ends the playback first. The modem's silence filler keeps
  // the recording going until a stop, so stop it with a key.
  device_.SetTouchToneStopsVoice(true);
  modem_.Command("at 1500 keys 1");
  const std::string recording = home_.Dir() + "/after.wav";
  device_.Record(recording.c_str());
  const std::string log = LogText();
  const size_t stopPlayback = log.find("<16><3>");
  const size_t record = log.find("AT#VRX");
  ASSERT_NE(stopPlayback, std::string::npos) << log;
  ASSERT_NE(record, std::string::npos) << log;
  EXPECT_LT(stopPlayback, record);
  EXPECT_FALSE(device_.GetState() & kStatePlaying);
}

// The touch-tone key to the end of the greeting on the line, as the modem hears it. Printed,
// not asserted: the figure depends on the machine's load.
TEST_F(VoiceLineTest, KeyToSilenceIsMeasured) {
  StartModem("v253", "after play 1200 keys 5\n", 1.0);
  OpenAndPickUp("V253");
  device_.SetTouchToneStopsVoice(true);
  const std::string greeting = home_.Dir() + "/long.wav";
  ASSERT_TRUE(WriteWav(greeting, 8000, test::SpeechLikeSignal(8000, 4.0)));
  EXPECT_EQ(device_.Play(greeting.c_str()), 1) << LogText();
  EXPECT_FALSE(device_.GetState() & kStatePlaying);
  modem_.Stop();
  const std::string log = ModemLog();
  const std::string marker = "playback audio ended ";
  const size_t at = log.find(marker);
  ASSERT_NE(at, std::string::npos) << log;
  const int ms = std::atoi(log.c_str() + at + marker.size());
  std::printf("key-to-silence: %d ms\n", ms);
  RecordProperty("key_to_silence_ms", ms);
}

}  // namespace
}  // namespace tarvolin
