// WAVE files on disk: the reader against files made by hand and by libsndfile, the writer
// checked by libsndfile (and sox), lengths, seeking and recordings cut off mid-way.
#include "audiofile/wave_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "audiofile/wave_test_support.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using test::HandHeader;
using test::TestFormat;

// The message with the file name in place of its "%s".
std::string WithName(std::string message, const std::string& name) {
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, name);
  return message;
}

class WaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }

  std::string Path(const std::string& name) const { return home_.File(name); }

  // A file of a hand-made header followed by the data bytes.
  std::string HandFile(const std::string& name, const TestFormat& format, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = HandHeader(format, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    test::WriteBytes(Path(name), bytes);
    return Path(name);
  }

  // Everything a reader delivers, in reads of chunk bytes.
  static std::vector<uint8_t> ReadAll(WaveFile* file, uint32_t chunk) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
      const uint32_t n = ReadWave(file, buffer.data(), chunk);
      if (n == 0) break;
      EXPECT_LE(n, chunk);
      all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
  }
  static std::vector<int16_t> PlayAll(const std::string& path, uint32_t rate, uint32_t chunk = 4096) {
    std::unique_ptr<WaveFile> file = OpenWaveForPlayback(path, rate);
    EXPECT_NE(file, nullptr) << test::LastLogMessage();
    if (!file) return {};
    const std::vector<uint8_t> bytes = ReadAll(file.get(), chunk);
    CloseWave(std::move(file));
    return test::Samples(bytes.data(), bytes.size());
  }

  testing::TempHome home_{false};
};

// ---- Reading ----

TEST_F(WaveFileTest, HeaderPositionLimits) {
  // A valid header whose "WAVEfmt " begins at `at`, junk before it and after it.
  struct Case {
    size_t at;
    const char* message;  // "" when the file opens
  } cases[] = {
      {8, ""},
      {1000, ""},
      {2040, "Wave data not found withing first 2048 bytes: \"%s\""},
      {2041, "Wave header is not found within first 2048 bytes: \"%s\""},
      {3000, "Wave header is not found within first 2048 bytes: \"%s\""},
  };
  const std::vector<int16_t> samples = {100, -200, 300, -400};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.at - 8, 'x');
    const std::vector<uint8_t> header = HandHeader({}, 8);
    bytes.insert(bytes.end(), header.begin(), header.end());
    const std::vector<uint8_t> data = test::SampleBytes(samples);
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (bytes.size() < 4096) bytes.resize(4096, 'x');
    test::WriteBytes(Path("h.wav"), bytes);

    std::unique_ptr<WaveFile> file = OpenWaveForPlayback(Path("h.wav"), 8000);
    if (*c.message == 0) {
      ASSERT_NE(file, nullptr) << c.at << ": " << test::LastLogMessage();
      EXPECT_EQ(file->dataOffset, c.at + 36) << c.at;
      int16_t first[4];
      ASSERT_EQ(ReadWave(file.get(), first, sizeof first), sizeof first) << c.at;
      EXPECT_EQ(std::vector<int16_t>(first, first + 4), samples) << c.at;
    } else {
      EXPECT_EQ(file, nullptr) << c.at;
      EXPECT_EQ(test::LastLogMessage(), WithName(c.message, Path("h.wav"))) << c.at;
    }
  }
  // A short file reports the bytes it had.
  test::WriteBytes(Path("short.wav"), std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(OpenWaveForReading(Path("short.wav")), nullptr);
  EXPECT_EQ(test::LastLogMessage(), "Wave header is not found within first 100 bytes: \"" + Path("short.wav") + "\"");
}

TEST_F(WaveFileTest, FileWithoutRiffTagIsAccepted) {
  // Four zero bytes instead of "RIFF", a nonsense RIFF size and data size.
  std::vector<uint8_t> bytes = HandHeader({}, 0xFFFFFFFF);
  for (int i = 0; i < 4; ++i) bytes[i] = 0;
  for (int i = 4; i < 8; ++i) bytes[i] = 0x55;
  const std::vector<int16_t> samples = {1, 2, 3, -32768, 32767};
  const std::vector<uint8_t> data = test::SampleBytes(samples);
  bytes.insert(bytes.end(), data.begin(), data.end());
  test::WriteBytes(Path("noriff.wav"), bytes);
  EXPECT_EQ(PlayAll(Path("noriff.wav"), 8000), samples);
}

TEST_F(WaveFileTest, EightBitSamplesAreWidened) {
  const std::vector<uint8_t> bytes = {0x80, 0xFF, 0x00, 0x01, 0x7F, 0x81};
  const std::vector<int16_t> expected = {0, 32512, -32768, -32512, -256, 256};
  // Written by libsndfile as it writes 8-bit WAVE (unsigned bytes).
  ASSERT_TRUE(test::SndWriteRaw(Path("u8.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, bytes));
  EXPECT_EQ(PlayAll(Path("u8.wav"), 8000), expected);
  // Odd requests and tiny reads give the same samples.
  EXPECT_EQ(PlayAll(Path("u8.wav"), 8000, 3), expected);
  EXPECT_EQ(PlayAll(Path("u8.wav"), 8000, 2), expected);
  // Opened for reading only, the file's own bytes come out unchanged.
  std::unique_ptr<WaveFile> raw = OpenWaveForReading(Path("u8.wav"));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(ReadAll(raw.get(), 64), bytes);
  // At another rate the widened samples are resampled: 4000 -> 8000 doubles each one.
  TestFormat half{1, 1, 4000, 4000, 1, 8};
  std::unique_ptr<WaveFile> slow = OpenWaveForReading(HandFile("u8slow.wav", half, bytes));
  ASSERT_NE(slow, nullptr);
  slow->targetRate = 8000;  // the rate check of playback would refuse 4000 Hz
  const std::vector<uint8_t> doubled = ReadAll(slow.get(), 4096);
  EXPECT_EQ(test::Samples(doubled.data(), doubled.size()),
            (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768, -32512, -32512, -256, -256, 256, 256}));
}

TEST_F(WaveFileTest, PlaybackRefusesOtherFormatsWithTheirMessage) {
  const std::vector<int16_t> some(800, 1000);
  struct Case {
    const char* what;
    int sndFormat;  // 0: a hand-made header with `hand`
    int channels;
    int rate;
    TestFormat hand;
    const char* message;
  } cases[] = {
      {"stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, {}, "Wrong file format \"%s\". Only MONO format is supported."},
      {"6000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 6000, {}, "Wrong sampe rate (6000) in \"%s\"."},
      {"7199 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 7199, {}, "Wrong sampe rate (7199) in \"%s\"."},
      {"12-bit", 0, 0, 0, {1, 1, 8000, 16000, 2, 12}, "Wrong file format \"%s\". Only 8 or 16 bit format is supported."},
      {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 8000, {}, "Wrong file format \"%s\". Only 8 or 16 bit format is supported."},
      {"A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000, {}, "Wrong file format \"%s\". Only PCM format is supported."},
      {"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, {}, "Wrong file format \"%s\". Only PCM format is supported."},
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, {}, "Wrong file format \"%s\". Only PCM format is supported."},
      // The tag is checked before the channels, the channels before the rate.
      {"stereo A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 8000, {}, "Wrong file format \"%s\". Only PCM format is supported."},
      {"stereo 6000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 6000, {}, "Wrong file format \"%s\". Only MONO format is supported."},
      {"6000 Hz 12-bit", 0, 0, 0, {1, 1, 6000, 12000, 2, 12}, "Wrong sampe rate (6000) in \"%s\"."},
  };
  for (const Case& c : cases) {
    const std::string path = Path(std::string(c.what) + ".wav");
    if (c.sndFormat) {
      std::vector<int16_t> frames(some.size() * c.channels, 1000);
      ASSERT_TRUE(test::SndWriteSamples(path, c.sndFormat, c.channels, c.rate, frames)) << c.what;
    } else {
      HandFile(std::string(c.what) + ".wav", c.hand, std::vector<uint8_t>(1600, 0));
    }
    EXPECT_EQ(OpenWaveForPlayback(path, 8000), nullptr) << c.what;
    EXPECT_EQ(test::LastLogMessage(), WithName(c.message, path)) << c.what;
    // Opened for reading only, the same file is fine.
    EXPECT_NE(OpenWaveForReading(path), nullptr) << c.what;
  }
  // The lowest rate and both sample sizes that play.
  ASSERT_TRUE(test::SndWriteSamples(Path("7200.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 7200, some));
  EXPECT_NE(OpenWaveForPlayback(Path("7200.wav"), 8000), nullptr);
  ASSERT_TRUE(test::SndWriteSamples(Path("8bit.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, some));
  EXPECT_NE(OpenWaveForPlayback(Path("8bit.wav"), 8000), nullptr);
}

TEST_F(WaveFileTest, MissingAndEmptyFiles) {
  EXPECT_EQ(OpenWaveForReading(Path("missing.wav")), nullptr);
  EXPECT_EQ(test::LastLogMessage(), "Could not open file \"" + Path("missing.wav") + "\" - No such file or directory");
  test::WriteBytes(Path("empty.wav"), {});
  const size_t lines = ProgramLogLines().size();
  EXPECT_EQ(OpenWaveForPlayback(Path("empty.wav"), 8000), nullptr);
  EXPECT_EQ(ProgramLogLines().size(), lines) << "an empty file has no message of its own";
  EXPECT_EQ(MeasureWaveSeconds(Path("empty.wav")), 0u);
}

TEST_F(WaveFileTest, ReadsWhatLibsndfileWrites) {
  const std::vector<int16_t> samples = test::Sine(8000, 440, 12000, 0.5);
  ASSERT_TRUE(test::SndWriteSamples(Path("lib.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, samples));
  EXPECT_EQ(PlayAll(Path("lib.wav"), 8000), samples);
  EXPECT_EQ(PlayAll(Path("lib.wav"), 8000, 2), samples);
  EXPECT_EQ(PlayAll(Path("lib.wav"), 8000, 333), samples);  // rounded down to whole samples

  // A title makes libsndfile write a LIST chunk before the data chunk.
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(Path("titled.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_set_string(f, SF_STR_TITLE, "Greeting for the evening");
  ASSERT_EQ(sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  EXPECT_EQ(PlayAll(Path("titled.wav"), 8000), samples);
  std::unique_ptr<WaveFile> titled = OpenWaveForReading(Path("titled.wav"));
  ASSERT_NE(titled, nullptr);
  EXPECT_GT(titled->dataOffset, 44u);
  EXPECT_EQ(WaveFormatOf(*titled), RecordingWaveFormat(8000));
}

TEST_F(WaveFileTest, ResamplingKeepsFrequencyAndLevel) {
  struct Case {
    uint32_t fileRate;
    uint32_t portRate;
    double hz;
  } cases[] = {
      {11025, 8000, 1000}, {11025, 8000, 440}, {8000, 16000, 1000}, {7200, 8000, 600}, {44100, 8000, 800},
  };
  const double amplitude = 10000;
  const double seconds = 2;
  for (const Case& c : cases) {
    const std::vector<int16_t> tone = test::Sine(c.fileRate, c.hz, amplitude, seconds);
    ASSERT_TRUE(test::SndWriteSamples(Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                      static_cast<int>(c.fileRate), tone));
    for (uint32_t chunk : {320u, 4096u}) {
      const std::vector<int16_t> out = PlayAll(Path("tone.wav"), c.portRate, chunk);
      const std::string what = std::to_string(c.fileRate) + " -> " + std::to_string(c.portRate) + " Hz, " +
                               std::to_string(c.hz) + " Hz tone, reads of " + std::to_string(chunk);
      EXPECT_NEAR(static_cast<double>(out.size()), seconds * c.portRate, 0.01 * seconds * c.portRate) << what;
      EXPECT_NEAR(test::ToneFrequency(out, c.portRate), c.hz, 0.01 * c.hz) << what;
      // Averaging two neighbours takes a little off the top of a high tone; nothing more.
      EXPECT_NEAR(test::Rms(out), amplitude / std::sqrt(2.0), 0.08 * amplitude / std::sqrt(2.0)) << what;
    }
  }
}

// ---- Writing ----

TEST_F(WaveFileTest, RecordingHeaderGetsItsFinalSizes) {
  for (uint32_t dataBytes : {0u, 2u, 16000u, 16002u, 100000u}) {
    std::vector<int16_t> samples(dataBytes / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37);
    const std::vector<uint8_t> data = test::SampleBytes(samples);
    std::unique_ptr<WaveFile> file = CreateWaveForRecording(Path("rec.wav"), 8000);
    ASSERT_NE(file, nullptr) << test::LastLogMessage();
    EXPECT_EQ(file->dataOffset, 44u);
    for (size_t at = 0; at < data.size(); at += 3000) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(3000, data.size() - at));
      ASSERT_EQ(WriteWave(file.get(), data.data() + at, n), n);
    }
    EXPECT_TRUE(CloseWave(std::move(file)));

    const std::vector<uint8_t> bytes = test::ReadBytes(Path("rec.wav"));
    ASSERT_EQ(bytes.size(), 44u + dataBytes);
    EXPECT_EQ(test::Le32At(bytes, 4), bytes.size() - 8) << dataBytes;
    EXPECT_EQ(test::Le32At(bytes, 40), bytes.size() - 44) << dataBytes;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), HandHeader({}, dataBytes)) << dataBytes;

    const test::SndContent lib = test::SndRead(Path("rec.wav"));
    ASSERT_TRUE(lib.opened) << lib.error;
    EXPECT_EQ(lib.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(lib.info.samplerate, 8000);
    EXPECT_EQ(lib.info.channels, 1);
    EXPECT_EQ(lib.samples, samples) << dataBytes;
  }
}

TEST_F(WaveFileTest, WritesAnyFormatRecord) {
  // libsndfile makes a GSM 6.10 file; its data is copied into a file of our own with the
  // same format record, which libsndfile must decode to the same samples.
  // 16 whole blocks of 320 samples, so the data chunk needs no pad byte.
  const std::vector<int16_t> speech = test::Sine(8000, 500, 8000, 16 * 320 / 8000.0);
  ASSERT_EQ(speech.size(), 16u * 320u);
  ASSERT_TRUE(test::SndWriteSamples(Path("lib-gsm.wav"), SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, speech));
  std::unique_ptr<WaveFile> in = OpenWaveForReading(Path("lib-gsm.wav"));
  ASSERT_NE(in, nullptr);
  const WaveFormatRecord format = WaveFormatOf(*in);
  EXPECT_EQ(format.formatTag, 0x31);
  EXPECT_EQ(format.blockAlign, 65);
  EXPECT_EQ(format.extraSize, 2);
  EXPECT_EQ(format.extra, (std::vector<uint8_t>{0x40, 0x01}));  // 320 samples per block
  const std::vector<uint8_t> blocks = ReadAll(in.get(), 65 * 10);
  ASSERT_EQ(blocks.size(), 16u * 65u);

  std::unique_ptr<WaveFile> out = CreateWave(Path("our-gsm.wav"), format);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->dataOffset, 48u);
  ASSERT_EQ(WriteWave(out.get(), blocks.data(), static_cast<uint32_t>(blocks.size())), blocks.size());
  EXPECT_TRUE(CloseWave(std::move(out)));
  const std::vector<uint8_t> bytes = test::ReadBytes(Path("our-gsm.wav"));
  EXPECT_EQ(test::Le32At(bytes, 16), 20u);
  EXPECT_EQ(test::Le32At(bytes, 44), blocks.size());

  const test::SndContent original = test::SndRead(Path("lib-gsm.wav"));
  const test::SndContent copy = test::SndRead(Path("our-gsm.wav"));
  ASSERT_TRUE(copy.opened) << copy.error;
  EXPECT_EQ(copy.info.format, SF_FORMAT_WAV | SF_FORMAT_GSM610);
  EXPECT_EQ(copy.info.samplerate, 8000);
  // Without a fact chunk the copy counts whole blocks; the samples agree where both have them.
  ASSERT_GE(copy.samples.size(), original.samples.size());
  EXPECT_EQ(std::vector<int16_t>(copy.samples.begin(), copy.samples.begin() + static_cast<long>(original.samples.size())),
            original.samples);
}

TEST_F(WaveFileTest, CreateFailures) {
  EXPECT_EQ(CreateWaveForRecording(Path("no/such/dir/rec.wav"), 8000), nullptr);
  EXPECT_EQ(test::LastLogMessage(),
            "Could not create file \"" + Path("no/such/dir/rec.wav") + "\" - No such file or directory");
  // A symbolic link at the name is not followed: the file it points to stays as it was.
  test::WriteBytes(Path("precious.txt"), {'k', 'e', 'e', 'p'});
  fs::create_symlink(Path("precious.txt"), Path("link.wav"));
  EXPECT_EQ(CreateWaveForRecording(Path("link.wav"), 8000), nullptr);
  EXPECT_EQ(test::ReadBytes(Path("precious.txt")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(WaveFileTest, ReadersDoNotWriteAndWritersDoNotRead) {
  std::unique_ptr<WaveFile> writer = CreateWaveForRecording(Path("w.wav"), 8000);
  ASSERT_NE(writer, nullptr);
  const int16_t two[2] = {5, 6};
  ASSERT_EQ(WriteWave(writer.get(), two, 4), 4u);
  int16_t back[2];
  EXPECT_EQ(ReadWave(writer.get(), back, 4), 0u);
  EXPECT_EQ(WavePositionPercent(writer.get()), 100);
  EXPECT_FALSE(SeekWavePercent(writer.get(), 0));
  EXPECT_TRUE(CloseWave(std::move(writer)));

  std::unique_ptr<WaveFile> reader = OpenWaveForPlayback(Path("w.wav"), 8000);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(WriteWave(reader.get(), two, 4), 0u);
  EXPECT_EQ(ReadWave(reader.get(), back, 1), 0u);  // less than a sample
  EXPECT_EQ(ReadWave(reader.get(), back, 4), 4u);
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[1], 6);
  EXPECT_EQ(ReadWave(reader.get(), back, 4), 0u);  // the end
  EXPECT_EQ(ReadWave(nullptr, back, 4), 0u);
  EXPECT_TRUE(CloseWave(nullptr));
  EXPECT_EQ(test::ReadBytes(Path("w.wav")).size(), 48u);
}

// ---- A recording cut off mid-way ----

TEST_F(WaveFileTest, RecordingCutOffAtAnyMomentStillOpens) {
  const std::vector<int16_t> speech = test::Sine(8000, 300, 9000, 1.0);
  const std::vector<uint8_t> data = test::SampleBytes(speech);
  std::unique_ptr<WaveFile> file = CreateWaveForRecording(Path("growing.wav"), 8000);
  ASSERT_NE(file, nullptr);

  // Copies taken while the recording grows, as a crash would leave it.
  size_t written = 0;
  const size_t chunks[] = {0, 320, 4000, 1, 1, 6400};  // odd writes leave half a sample
  int copy = 0;
  for (size_t chunk : chunks) {
    ASSERT_EQ(WriteWave(file.get(), data.data() + written, static_cast<uint32_t>(chunk)), chunk);
    written += chunk;
    const std::string name = Path("copy" + std::to_string(copy++) + ".wav");
    fs::copy_file(Path("growing.wav"), name);
    const test::SndContent lib = test::SndRead(name);
    ASSERT_TRUE(lib.opened) << "after " << written << " bytes: " << lib.error;
    EXPECT_EQ(lib.info.frames, static_cast<sf_count_t>(written / 2)) << written;
    EXPECT_EQ(lib.samples, std::vector<int16_t>(speech.begin(), speech.begin() + static_cast<long>(written / 2)));
  }
  // A file that was never closed keeps a header that counts what it holds.
  file.reset();
  const std::vector<uint8_t> unclosed = test::ReadBytes(Path("growing.wav"));
  EXPECT_EQ(test::Le32At(unclosed, 40), written);

  // Cut at any byte past the header (a power loss can lose the tail but keep a header that
  // counts it): libsndfile reads what is there.
  std::unique_ptr<WaveFile> full = CreateWaveForRecording(Path("full.wav"), 8000);
  ASSERT_EQ(WriteWave(full.get(), data.data(), static_cast<uint32_t>(data.size())), data.size());
  ASSERT_TRUE(CloseWave(std::move(full)));
  for (size_t length : {44u, 45u, 46u, 1001u, 8000u, 15999u}) {
    fs::copy_file(Path("full.wav"), Path("cut.wav"), fs::copy_options::overwrite_existing);
    ASSERT_EQ(::truncate(Path("cut.wav").c_str(), static_cast<off_t>(length)), 0);
    const test::SndContent lib = test::SndRead(Path("cut.wav"));
    ASSERT_TRUE(lib.opened) << length << ": " << lib.error;
    EXPECT_EQ(lib.info.frames, static_cast<sf_count_t>((length - 44) / 2)) << length;
    EXPECT_EQ(PlayAll(Path("cut.wav"), 8000).size(), (length - 44) / 2) << length;
  }
  // A reader for the port delivers whole samples only, even from a file cut mid-sample.
  std::unique_ptr<WaveFile> odd = OpenWaveForPlayback(Path("cut.wav"), 8000);
  ASSERT_NE(odd, nullptr);
  std::vector<uint8_t> all(20000);
  EXPECT_EQ(ReadWave(odd.get(), all.data(), static_cast<uint32_t>(all.size())), 15999u - 45u);
  odd.reset();

  // sox reads the copies too.
  const std::string sox = "/usr/bin/sox";
  if (::access(sox.c_str(), X_OK) != 0) GTEST_SKIP() << "sox is not installed; libsndfile checks passed";
  for (const std::string& name : {Path("copy1.wav"), Path("copy5.wav"), Path("cut.wav")}) {
    testing::ChildProcess child;
    ASSERT_TRUE(child.Start({sox, name, "-t", "raw", Path("sox.raw")}, Path("sox.log")));
    int status = -1;
    ASSERT_TRUE(child.Wait(60000, &status));
    EXPECT_EQ(status, 0) << name << ": " << testing::ReadText(Path("sox.log"));
    const std::vector<uint8_t> decoded = test::ReadBytes(Path("sox.raw"));
    const test::SndContent lib = test::SndRead(name);
    EXPECT_EQ(test::Samples(decoded.data(), decoded.size()), lib.samples) << name;
  }
}

// ---- Length, seeking and position ----

TEST_F(WaveFileTest, LengthInSeconds) {
  struct Case {
    TestFormat format;
    uint32_t dataBytes;
    uint32_t seconds;
  } cases[] = {
      {{}, 16000, 1},
      {{}, 15999, 0},
      {{}, 0, 0},
      {{}, 47999, 2},
      {{1, 1, 8000, 0, 2, 16}, 32000, 2},   // no byte rate: bits x rate / 8
      {{1, 1, 8000, 1, 1, 8}, 16000, 2},    // a byte rate below 2 counts as missing
      {{1, 1, 1, 1, 1, 8}, 16000, 0},       // 1 x 8 / 8 = 1 byte per second: unusable
      {{0x31, 1, 8000, 1625, 65, 0}, 1625 * 3 + 64, 3},
  };
  for (const Case& c : cases) {
    const std::string path = HandFile("len.wav", c.format, std::vector<uint8_t>(c.dataBytes, 0));
    EXPECT_EQ(MeasureWaveSeconds(path), c.seconds) << c.dataBytes << " bytes at " << c.format.bytesPerSecond;
  }
  EXPECT_EQ(MeasureWaveSeconds(Path("missing.wav")), 0u);

  // A recording being written is measured by its current size.
  std::unique_ptr<WaveFile> rec = CreateWaveForRecording(Path("rec.wav"), 8000);
  EXPECT_EQ(WaveLengthSeconds(rec.get()), 0u);
  const std::vector<uint8_t> second(16000, 0);
  WriteWave(rec.get(), second.data(), 16000);
  WriteWave(rec.get(), second.data(), 16000);
  EXPECT_EQ(WaveLengthSeconds(rec.get()), 2u);
  CloseWave(std::move(rec));
  EXPECT_EQ(MeasureWaveSeconds(Path("rec.wav")), 2u);
}

TEST_F(WaveFileTest, SeekAndPositionInPercent) {
  std::vector<int16_t> samples(500);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  const std::string path = HandFile("seek.wav", {}, test::SampleBytes(samples));  // 1044 bytes
  std::unique_ptr<WaveFile> file = OpenWaveForPlayback(path, 8000);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileSize, 1044u);
  EXPECT_EQ(WavePositionPercent(file.get()), 4);  // 44 x 100 / 1044
  struct Case {
    int percent;
    int16_t firstSample;  // -1: at the end
    int position;
  } cases[] = {
      {0, 0, 4},
      {3, 15, 7},       // 1044 x 3 / 100 = 31 -> 30 (whole samples): 44 + 30 = 74
      {50, 261, 54},    // 522 -> offset 566
      {95, 495, 99},    // 991 -> 990 -> offset 1034
      {96, -1, 100},    // 1002 -> offset 1046, past the end: the end
      {100, -1, 100},
      {-20, 0, 4},      // taken as 0
      {250, -1, 100},   // taken as 100
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SeekWavePercent(file.get(), c.percent)) << c.percent;
    EXPECT_EQ(WavePositionPercent(file.get()), c.position) << c.percent;
    int16_t sample = 0;
    const uint32_t n = ReadWave(file.get(), &sample, 2);
    if (c.firstSample < 0) {
      EXPECT_EQ(n, 0u) << c.percent;
    } else {
      EXPECT_EQ(n, 2u) << c.percent;
      EXPECT_EQ(sample, c.firstSample) << c.percent;
    }
  }
}

}  // namespace
}  // namespace tarvolin
