// The voice streams on a port that lives in memory: the modem's data comes in reads of
// random sizes, what is played is kept. The streams over real modem lines are tested in
// tests/modem; here are the cuts, the codecs without a virtual-modem family (GSM) and the
// edge cases of starting and ending.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "support/temp_home.h"
#include "support/voice_signal.h"
#include "voice/codec_registry.h"
#include "voice/voice_stream.h"

namespace tarvolin {
namespace {

class MemoryVoicePort : public VoicePort {
 public:
  MemoryVoicePort(std::string codec, int rate) : codec_(std::move(codec)), rate_(rate) {}

  const char* VoicePortName() const override { return "COM9"; }
  const char* VoiceCodecName() const override { return codec_.c_str(); }
  int VoiceSampleRate() const override { return rate_; }
  uint32_t VoiceBreakCount() const override { return break_count_; }
  void ClearVoiceBreak() override { break_count_ = 0; }
  size_t WriteVoice(const uint8_t* data, size_t size) override {
    written.insert(written.end(), data, data + size);
    return size;
  }
  size_t ReadArrived(uint8_t*, size_t) override { return 0; }
  bool WaitInput(int) override { return false; }
  // Hands out the incoming data in reads of random size (1 to maxCut bytes).
  size_t ReadVoiceData(uint8_t* buffer, size_t size, int) override {
    if (position_ >= incoming.size()) return 0;
    std::uniform_int_distribution<size_t> cut(1, max_cut);
    size_t n = std::min({size, cut(rng_), incoming.size() - position_});
    if (position_ < stop_at) n = std::min(n, stop_at - position_);
    std::copy(incoming.begin() + position_, incoming.begin() + position_ + n, buffer);
    position_ += n;
    // A stop asked for while this read was under way.
    if (position_ >= stop_at) break_count_ = 1;
    return n;
  }
  ToneDetector* VoiceToneDetector() override { return nullptr; }

  std::vector<uint8_t> incoming;  // the modem's voice data, shielding removed
  std::vector<uint8_t> written;   // what playback wrote
  size_t max_cut = 5000;
  size_t stop_at = SIZE_MAX;  // the incoming byte count at which a stop comes

 private:
  std::string codec_;
  int rate_;
  uint32_t break_count_ = 0;
  size_t position_ = 0;
  std::mt19937 rng_{7};
};

class VoiceStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }
  bool LogHas(const std::string& fragment) {
    for (const std::string& line : ProgramLogLines())
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }
  std::string WriteGreeting(int rate, const std::vector<int16_t>& samples) {
    const std::string path = home_.File("greeting.wav");
    std::unique_ptr<WaveFile> file = CreateWaveForRecording(path, static_cast<uint32_t>(rate));
    if (!samples.empty()) WriteWave(file.get(), samples.data(), static_cast<uint32_t>(samples.size() * 2));
    CloseWave(std::move(file));
    return path;
  }
  std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> out;
    std::unique_ptr<WaveFile> file = OpenWaveForReading(path);
    if (!file) return out;
    uint8_t block[4096];
    while (uint32_t n = ReadWave(file.get(), block, sizeof block)) out.insert(out.end(), block, block + n);
    CloseWave(std::move(file));
    return out;
  }

  testing::TempHome home_;
};

// Codecs whose codes cross byte boundaries or come in frames, so cuts fall inside them.
class CutTest : public VoiceStreamTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CutTest, RecordingReadInRandomCutsEqualsTheDataDecodedAtOnce) {
  const char* codec = GetParam();
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 3.0);
  const std::vector<uint8_t> line =
      test::Unshield(test::EncodeInChunks(codec, test::PcmBytes(speech), 100000000u));
  MemoryVoicePort port(codec, 8000);
  port.incoming = line;
  port.max_cut = 997;
  const std::string path = home_.File("cut.wav");
  EXPECT_EQ(RecordVoiceFile(&port, path.c_str()), 3u);
  EXPECT_EQ(ReadBytes(path), test::DecodeInChunks(codec, line, 100000000u));
}

INSTANTIATE_TEST_SUITE_P(Codecs, CutTest,
                         ::testing::Values("Rockwell3", "Zyxel3", "Zyxel3N", "GSM", "16bit", "ULAW"));

TEST_F(VoiceStreamTest, GsmPlaybackWritesWholeFramesUpToTheLastSample) {
  // 1.01 s: the last block is short of a frame and is completed with silence.
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 1.01);
  MemoryVoicePort port("GSM", 8000);
  EXPECT_EQ(PlayVoiceFile(&port, WriteGreeting(8000, speech).c_str()), 1);
  std::vector<int16_t> padded = speech;
  padded.resize((speech.size() + 159) / 160 * 160, 0);
  EXPECT_EQ(port.written, test::EncodeInChunks("GSM", test::PcmBytes(padded), 3200));
}

TEST_F(VoiceStreamTest, EmptyGreetingPlaysNothingAndSucceeds) {
  MemoryVoicePort port("Rockwell4", 8000);
  const std::string path = WriteGreeting(8000, {});
  EXPECT_EQ(PlayVoiceFile(&port, path.c_str()), 1);
  EXPECT_TRUE(port.written.empty());
  EXPECT_TRUE(LogHas("COM9: playing back \"" + path + "\""));
  EXPECT_TRUE(LogHas("COM9: playing back finished \"" + path + "\""));
}

TEST_F(VoiceStreamTest, UnknownCodecEndsPlaybackAndStoresAnEmptyRecording) {
  MemoryVoicePort port("Martian", 8000);
  EXPECT_EQ(PlayVoiceFile(&port, WriteGreeting(8000, test::SpeechLikeSignal(8000, 0.5)).c_str()), 0);
  EXPECT_TRUE(port.written.empty());

  port.incoming.assign(2000, 0x55);
  const std::string path = home_.File("unknown.wav");
  EXPECT_EQ(RecordVoiceFile(&port, path.c_str()), 0u);
  EXPECT_TRUE(LogHas("COM9: codec: 0, "));
  EXPECT_EQ(std::filesystem::file_size(path), 44u);  // a header without data
}

// A stop ends the read in progress; what that read brought came before the stop and is
// kept, while the data the modem sends after it is not recorded.
TEST_F(VoiceStreamTest, AStopKeepsTheAudioReadBeforeItAndNothingAfter) {
  MemoryVoicePort port("8bitPCM", 8000);
  port.incoming.assign(5 * 8000, 0x80);
  for (size_t i = 0; i < 4 * 8000; ++i) port.incoming[i] = static_cast<uint8_t>(0x70 + i % 32);
  port.max_cut = 4 * 8000;
  port.stop_at = 4 * 8000;
  const std::string path = home_.File("stopped.wav");
  EXPECT_EQ(RecordVoiceFile(&port, path.c_str()), 4u);
  const std::vector<uint8_t> before(port.incoming.begin(), port.incoming.begin() + 4 * 8000);
  const std::vector<uint8_t> recorded = ReadBytes(path), expected = test::DecodeInChunks("8bitPCM", before, 100000000u);
  ASSERT_EQ(recorded.size(), expected.size());
  EXPECT_TRUE(recorded == expected);
}

TEST_F(VoiceStreamTest, SilentModemGivesAHeaderOnly) {
  MemoryVoicePort port("8bitPCM", 8000);
  const std::string path = home_.File("silent.wav");
  EXPECT_EQ(RecordVoiceFile(&port, path.c_str()), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 44u);
  EXPECT_TRUE(LogHas("COM9: recording finished"));
}

TEST_F(VoiceStreamTest, MissingArgumentsFailSilently) {
  MemoryVoicePort port("8bitPCM", 8000);
  EXPECT_EQ(PlayVoiceFile(nullptr, "x.wav"), 0);
  EXPECT_EQ(PlayVoiceFile(&port, nullptr), 0);
  EXPECT_EQ(RecordVoiceFile(&port, nullptr), 0u);
  EXPECT_TRUE(ProgramLogLines().empty());
}

TEST_F(VoiceStreamTest, UnreadableGreetingIsLoggedWithItsName) {
  MemoryVoicePort port("8bitPCM", 8000);
  const std::string path = home_.File("missing.wav");
  EXPECT_EQ(PlayVoiceFile(&port, path.c_str()), 0);
  EXPECT_TRUE(LogHas("(" + path + ")"));
  EXPECT_FALSE(LogHas("playing back"));
}

}  // namespace
}  // namespace tarvolin
