// The speaker-side reader: files libsndfile writes (PCM, stereo, GSM 6.10) come out as
// 16-bit mono at their own rate, with positions and seeks in percent.
#include "audiofile/sound_file_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "support/temp_home.h"

namespace tarvolin {
namespace {

// Writes frames of channels interleaved samples; each channel holds its own constant value
// unless tone is set (a 440 Hz sine on every channel).
std::string WriteFile(const std::string& path, int format, int rate, int channels, int frames,
                      std::vector<int16_t> values, bool tone = false) {
  // Uses EXPECT_NE rather than ASSERT_NE because an ASSERT cannot be used in a function that
  // returns a value. values needs one entry per channel unless tone is set.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<int16_t> data(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      data[static_cast<size_t>(i * channels + c)] =
          tone ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate)) : values[c];
  sf_writef_short(f, data.data(), frames);
  sf_close(f);
  return path;
}

TEST(SoundFileReader, ReadsMonoPcmAtItsRate) {
  testing::TempHome home(false);
  auto path = WriteFile(home.File("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 8000, {1234});
  std::string error;
  auto reader = SoundFileReader::Open(path, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->SampleRate(), 8000);
  EXPECT_EQ(reader->Frames(), 8000);
  std::vector<int16_t> out(6000);
  ASSERT_EQ(reader->Read(out.data(), out.size()), 6000u);
  EXPECT_EQ(out[0], 1234);
  EXPECT_EQ(out[5999], 1234);
  // Reading 6000 of 8000 frames puts the position at 75 percent.
  EXPECT_EQ(reader->PositionPercent(), 75);
  EXPECT_EQ(reader->Read(out.data(), out.size()), 2000u);
  EXPECT_EQ(reader->PositionPercent(), 100);
  EXPECT_EQ(reader->Read(out.data(), out.size()), 0u);
}

TEST(SoundFileReader, MixesChannelsToMono) {
  testing::TempHome home(false);
  auto path = WriteFile(home.File("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, 1000,
                        {1000, -3000});
  auto reader = SoundFileReader::Open(path, nullptr);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->SampleRate(), 22050);
  std::vector<int16_t> out(1000);
  ASSERT_EQ(reader->Read(out.data(), out.size()), 1000u);
  // Channels of 1000 and -3000 average to -1000 for each mixed sample.
  EXPECT_EQ(out[0], -1000);
  EXPECT_EQ(out[999], -1000);
}

TEST(SoundFileReader, DecodesGsmAndSeeks) {
  testing::TempHome home(false);
  auto path = WriteFile(home.File("g.wav"), SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 16000,
                        {0}, true);
  auto reader = SoundFileReader::Open(path, nullptr);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->SampleRate(), 8000);
  std::vector<int16_t> out(4000);
  ASSERT_EQ(reader->Read(out.data(), out.size()), 4000u);
  // The mean square must exceed 1e6, an RMS above 1000, while the written tone's RMS is about
  // 5657.
  double energy = 0;
  for (int16_t s : out) energy += double(s) * s;
  EXPECT_GT(energy / out.size(), 1e6);  // the tone survives the codec
  // On 16000 frames, 50 percent is frame 8000.
  EXPECT_TRUE(reader->SeekPercent(50));
  EXPECT_EQ(reader->PositionPercent(), 50);
  EXPECT_GT(reader->Read(out.data(), out.size()), 0u);
  // Percentages outside 0 to 100 are refused. Seeking to 100 moves to the end, where a read
  // returns nothing.
  EXPECT_FALSE(reader->SeekPercent(101));
  EXPECT_FALSE(reader->SeekPercent(-1));
  EXPECT_TRUE(reader->SeekPercent(100));
  EXPECT_EQ(reader->Read(out.data(), out.size()), 0u);
  // Back again from the end.
  EXPECT_TRUE(reader->SeekPercent(25));
  EXPECT_EQ(reader->PositionPercent(), 25);
  // From 25 percent, which is frame 4000, reading 4000 frames ends at frame 8000, which is 50
  // percent.
  EXPECT_EQ(reader->Read(out.data(), out.size()), 4000u);
  EXPECT_EQ(reader->PositionPercent(), 50);
}

// A missing file and a text file with a .wav name both fail to open, each with a non-empty reason.
TEST(SoundFileReader, TellsWhyAFileCannotBeRead) {
  testing::TempHome home(false);
  std::string error;
  EXPECT_FALSE(SoundFileReader::Open(home.File("missing.wav"), &error));
  EXPECT_FALSE(error.empty());
  testing::WriteTestFile(home.File("text.wav"), "not a sound file at all");
  error.clear();
  EXPECT_FALSE(SoundFileReader::Open(home.File("text.wav"), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tarvolin
