// Runs the tarvolin-codec program on real files.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiofile/wave_file.h"
#include "support/voice_signal.h"
#include "voice/dle_shielding.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

class CodecTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvolin-codec-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the program with the arguments; returns its exit status and keeps its stderr.
  int Tool(const std::string& args) {
    const std::string command = std::string("\"") + TARVOLIN_BIN_DIR "/tarvolin-codec\" " + args +
                                " >\"" + Path("stdout.txt") + "\" 2>\"" + Path("stderr.txt") + "\"";
    const int status = std::system(command.c_str());
    stderr_ = ReadText(Path("stderr.txt"));
    stdout_ = ReadText(Path("stdout.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // Writes 16-bit samples as a WAVE file through libsndfile (format: SF_FORMAT_PCM_*).
  static void WriteWave(const std::string& path, int format, int channels, int rate,
                        const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    EXPECT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    sf_close(f);
  }
  // A WAVE file as libsndfile reads it.
  struct WaveContent {
    SF_INFO info{};
    std::vector<int16_t> samples;
  };
  static WaveContent ReadWaveFile(const std::string& path) {
    WaveContent c;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &c.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return c;
    c.samples.resize(static_cast<size_t>(c.info.frames * c.info.channels));
    c.samples.resize(static_cast<size_t>(sf_read_short(f, c.samples.data(), static_cast<sf_count_t>(c.samples.size()))));
    sf_close(f);
    return c;
  }

  fs::path dir_;
  std::string stderr_;
  std::string stdout_;
};

TEST_F(CodecTool, EncodeAndDecodeRoundTrip) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 1.5);
  const std::vector<uint8_t> pcm = test::PcmBytes(speech);
  WriteBytes(Path("in.pcm"), pcm);
  for (const char* codec : {"Zyxel3N", "Rockwell4", "GSMH", "ULAW"}) {
    ASSERT_EQ(Tool(std::string("encode -c ") + codec + " -s 8000 " + Path("in.pcm") + " " + Path("out.bin")), 0)
        << codec << ": " << stderr_;
    const std::vector<uint8_t> encoded = ReadBytes(Path("out.bin"));
    EXPECT_EQ(encoded, test::EncodeInChunks(codec, pcm, 8000)) << codec;

    // The encoded file still carries the DLE doubling, as captured from the serial line.
    ASSERT_EQ(Tool(std::string("decode --dle-shielded --codec ") + codec + " " + Path("out.bin") + " " +
                   Path("back.pcm")),
              0)
        << codec << ": " << stderr_;
    const std::vector<uint8_t> decoded = ReadBytes(Path("back.pcm"));
    EXPECT_EQ(decoded, test::DecodeInChunks(codec, test::Unshield(encoded), 64000)) << codec;
    EXPECT_GT(test::SnrDb(speech, test::PcmSamples(decoded)), 12.0) << codec;
  }
  // --plain writes the data without the doubling; decoding it needs no unshielding.
  ASSERT_EQ(Tool("encode -p -c 16bit " + Path("in.pcm") + " " + Path("plain.bin")), 0) << stderr_;
  EXPECT_EQ(ReadBytes(Path("plain.bin")), pcm);
}

TEST_F(CodecTool, OddPcmSizeIsWarnedAndIgnored) {
  std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 0.2));
  pcm.push_back(0x42);
  WriteBytes(Path("odd.pcm"), pcm);
  ASSERT_EQ(Tool("encode -c alaw " + Path("odd.pcm") + " " + Path("out.bin")), 0) << stderr_;
  EXPECT_NE(stderr_.find("odd size"), std::string::npos) << stderr_;
  EXPECT_EQ(test::Unshield(ReadBytes(Path("out.bin"))).size(), (pcm.size() - 1) / 2);
}

TEST_F(CodecTool, ErrorsAreReportedWithAnExitStatus) {
  WriteBytes(Path("in.pcm"), std::vector<uint8_t>(640, 0));
  EXPECT_EQ(Tool("encode -c Hayes9 " + Path("in.pcm") + " " + Path("out.bin")), 2);
  EXPECT_NE(stderr_.find("unknown codec \"Hayes9\""), std::string::npos) << stderr_;
  EXPECT_FALSE(fs::exists(Path("out.bin")));
  EXPECT_EQ(Tool("decode -c GSM " + Path("missing.bin") + " " + Path("out.pcm")), 1);
  EXPECT_NE(stderr_.find("cannot open"), std::string::npos) << stderr_;
  EXPECT_EQ(Tool("encode -c GSM " + Path("in.pcm") + " " + Path("no/such/dir/out.bin")), 1);
  EXPECT_NE(stderr_.find("cannot create"), std::string::npos) << stderr_;
  EXPECT_EQ(Tool("encode -c GSM --chunk 0 " + Path("in.pcm") + " " + Path("out.bin")), 2);
  EXPECT_EQ(Tool("encode -c GSM --bogus " + Path("in.pcm") + " " + Path("out.bin")), 2);
  EXPECT_EQ(Tool("encode -c GSM " + Path("in.pcm")), 2);
  EXPECT_EQ(Tool("--list"), 0);
  EXPECT_NE(stdout_.find("Zyxel3N"), std::string::npos);
  EXPECT_EQ(Tool("--help"), 0);
  EXPECT_NE(stdout_.find("Usage:"), std::string::npos);
}

TEST_F(CodecTool, PcmSideMayBeAWaveFile) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 1.0);
  const std::vector<uint8_t> pcm = test::PcmBytes(speech);
  WriteBytes(Path("in.pcm"), pcm);
  WriteWave(Path("in.wav"), SF_FORMAT_PCM_16, 1, 8000, speech);

  // Encoding a WAVE file gives what encoding its samples as raw PCM gives.
  ASSERT_EQ(Tool("encode -c Rockwell4 " + Path("in.wav") + " " + Path("from-wav.bin")), 0) << stderr_;
  ASSERT_EQ(Tool("encode -c Rockwell4 " + Path("in.pcm") + " " + Path("from-raw.bin")), 0) << stderr_;
  EXPECT_EQ(ReadBytes(Path("from-wav.bin")), ReadBytes(Path("from-raw.bin")));
  EXPECT_FALSE(ReadBytes(Path("from-raw.bin")).empty());

  // Decoding into a name ending in .wav (any case) writes a recording libsndfile reads.
  ASSERT_EQ(Tool("decode -D -c Rockwell4 " + Path("from-raw.bin") + " " + Path("out.WAV")), 0) << stderr_;
  ASSERT_EQ(Tool("decode -D -c Rockwell4 " + Path("from-raw.bin") + " " + Path("out.pcm")), 0) << stderr_;
  const WaveContent decoded = ReadWaveFile(Path("out.WAV"));
  EXPECT_EQ(decoded.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(decoded.info.channels, 1);
  EXPECT_EQ(decoded.info.samplerate, 8000);
  EXPECT_EQ(decoded.samples, test::PcmSamples(ReadBytes(Path("out.pcm"))));
  EXPECT_EQ(decoded.samples.size(), speech.size());

  // --rate sets the recording's rate; --wav and --raw override the name.
  ASSERT_EQ(Tool("decode -D -c Rockwell4 --rate 16000 --wav " + Path("from-raw.bin") + " " + Path("out16.raw")), 0)
      << stderr_;
  EXPECT_EQ(ReadWaveFile(Path("out16.raw")).info.samplerate, 16000);
  ASSERT_EQ(Tool("decode -D -c Rockwell4 --raw " + Path("from-raw.bin") + " " + Path("plain.wav")), 0) << stderr_;
  EXPECT_EQ(ReadBytes(Path("plain.wav")), ReadBytes(Path("out.pcm")));
  ASSERT_EQ(Tool("encode -c Rockwell4 --raw " + Path("in.wav") + " " + Path("header-too.bin")), 0) << stderr_;
  EXPECT_NE(ReadBytes(Path("header-too.bin")), ReadBytes(Path("from-raw.bin")));
}

TEST_F(CodecTool, WaveInputIsReadAsTheProgramPlaysIt) {
  // An 8-bit file at 11025 Hz: widened and resampled to --rate, as a greeting is played.
  std::vector<int16_t> tone(11025);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 25 < 12 ? 8000 : -8000));
  WriteWave(Path("u8.wav"), SF_FORMAT_PCM_U8, 1, 11025, tone);
  for (uint32_t rate : {8000u, 7200u}) {
    std::vector<uint8_t> played;
    {
      std::unique_ptr<WaveFile> file = OpenWaveForPlayback(Path("u8.wav"), rate);
      ASSERT_NE(file, nullptr);
      std::vector<uint8_t> block(65536);
      while (const uint32_t n = ReadWave(file.get(), block.data(), static_cast<uint32_t>(block.size())))
        played.insert(played.end(), block.begin(), block.begin() + n);
      CloseWave(std::move(file));
    }
    ASSERT_NEAR(static_cast<double>(played.size()), 2.0 * rate, 0.01 * 2 * rate);
    ASSERT_EQ(Tool("encode -c ULAW --plain --rate " + std::to_string(rate) + " " + Path("u8.wav") + " " +
                   Path("u8.ulaw")),
              0)
        << stderr_;
    EXPECT_EQ(ReadBytes(Path("u8.ulaw")), test::Unshield(test::EncodeInChunks("ULAW", played, 64000))) << rate;
  }

  // A file the program would not play is refused with the reader's message.
  WriteWave(Path("stereo.wav"), SF_FORMAT_PCM_16, 2, 8000, std::vector<int16_t>(1600, 100));
  EXPECT_EQ(Tool("encode -c GSM " + Path("stereo.wav") + " " + Path("out.bin")), 1);
  EXPECT_NE(stderr_.find("Wrong file format \"" + Path("stereo.wav") + "\". Only MONO format is supported."),
            std::string::npos)
      << stderr_;
  EXPECT_FALSE(fs::exists(Path("out.bin")));
  WriteBytes(Path("text.wav"), std::vector<uint8_t>(300, 'x'));
  EXPECT_EQ(Tool("encode -c GSM " + Path("text.wav") + " " + Path("out.bin")), 1);
  EXPECT_NE(stderr_.find("Wave header is not found within first 300 bytes"), std::string::npos) << stderr_;

  // A WAVE file needs a name, and a rate means nothing to raw PCM.
  EXPECT_EQ(Tool("decode -c GSM --wav " + Path("in.bin") + " -"), 2);
  EXPECT_EQ(Tool("encode -c GSM --rate 8000 " + Path("in.pcm") + " " + Path("out.bin")), 2);
  EXPECT_EQ(Tool("decode -c GSM --rate 99 " + Path("in.bin") + " " + Path("out.wav")), 2);
}

TEST_F(CodecTool, DecoderWithoutValidDataFails) {
  // GSM frames begin with the signature nibble 0xD; zeros hold none.
  WriteBytes(Path("zeros.bin"), std::vector<uint8_t>(3300, 0));
  WriteBytes(Path("empty.bin"), {});
  for (const char* codec : {"GSM", "GSMH"}) {
    for (const char* input : {"zeros.bin", "empty.bin"}) {
      for (const char* output : {"out.pcm", "out.wav"}) {
        EXPECT_EQ(Tool(std::string("decode -c ") + codec + " " + Path(input) + " " + Path(output)), 1)
            << codec << " " << input;
        EXPECT_NE(stderr_.find(std::string("no valid ") + codec + " data found in \"" + Path(input) + "\""),
                  std::string::npos)
            << stderr_;
        EXPECT_FALSE(fs::exists(Path(output))) << codec << " " << input << " " << output;
      }
    }
  }
  // Encoding nothing is no error: the output is empty.
  EXPECT_EQ(Tool("encode -c GSM " + Path("empty.bin") + " " + Path("empty.gsm")), 0) << stderr_;
  EXPECT_TRUE(fs::exists(Path("empty.gsm")));
  EXPECT_EQ(fs::file_size(Path("empty.gsm")), 0u);
}

TEST_F(CodecTool, LongInputIsStreamedInChunks) {
  // Longer than one read block, so chunks, carried rests and blocks all meet.
  const std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 10.0));
  WriteBytes(Path("long.pcm"), pcm);
  for (const char* codec : {"Zyxel3N", "GSM", "Rockwell3"}) {
    ASSERT_EQ(Tool(std::string("encode -c ") + codec + " -s 6000 " + Path("long.pcm") + " " + Path("long.bin")), 0)
        << stderr_;
    const std::vector<uint8_t> encoded = ReadBytes(Path("long.bin"));
    EXPECT_EQ(encoded, test::EncodeInChunks(codec, pcm, 6000)) << codec;
    ASSERT_EQ(Tool(std::string("decode -D -c ") + codec + " -s 4002 " + Path("long.bin") + " " + Path("long.wav")), 0)
        << stderr_;
    EXPECT_EQ(ReadWaveFile(Path("long.wav")).samples,
              test::PcmSamples(test::DecodeInChunks(codec, test::Unshield(encoded), 4002)))
        << codec;
  }
}

TEST_F(CodecTool, DleShieldingSplitBetweenReadBlocks) {
  // A doubled DLE across the first 64 KiB block boundary, a shielded code across the second.
  std::vector<uint8_t> shielded(65535, 0x55);
  shielded.push_back(kDle);
  shielded.push_back(kDle);
  shielded.resize(131071, 0x33);
  shielded.push_back(kDle);
  shielded.push_back('b');
  shielded.resize(140000, 0x44);
  std::vector<uint8_t> plain(65535, 0x55);
  plain.push_back(kDle);
  plain.resize(131070, 0x33);
  plain.resize(140000 - 3, 0x44);
  WriteBytes(Path("capture.bin"), shielded);
  ASSERT_EQ(Tool("decode -D -c 8bitPCM " + Path("capture.bin") + " " + Path("out.pcm")), 0) << stderr_;
  EXPECT_EQ(ReadBytes(Path("out.pcm")), test::DecodeInChunks("8bitPCM", plain, 64000));
  EXPECT_NE(stderr_.find("dropped 1 DLE code(s) from the input: 'b'"), std::string::npos) << stderr_;
}

TEST_F(CodecTool, MemoryDoesNotGrowWithTheInput) {
  // 100 MB through a pipe. GNU time reports the tool's own peak resident size: it starts the
  // tool itself, whereas a child forked from this test process (much larger in a sanitizer
  // build) would carry the test's size in its figure.
  const std::string peak_file = Path("peak.txt");
  const std::string command = "head -c 100000000 /dev/zero | /usr/bin/time -f %M -o \"" + peak_file +
                              "\" \"" TARVOLIN_BIN_DIR "/tarvolin-codec\" decode -c ULAW - /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string peak_text = ReadText(peak_file);
  const long peak = std::atol(peak_text.c_str());  // KiB
  EXPECT_GT(peak, 0) << peak_text;
  // The whole input alone would be 100 MB.
  EXPECT_LT(peak, 64 * 1024) << "peak resident size " << peak << " KiB";
}

// Chunks that cut codes or frames change nothing, and the last codes of an encoder are
// written at the end.
TEST_F(CodecTool, OutputDoesNotDependOnTheChunkSize) {
  std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 0.7));
  pcm.resize(pcm.size() - 2);  // a sample count that leaves codes short of a byte
  WriteBytes(Path("in.pcm"), pcm);
  for (const char* codec : {"Rockwell3", "Rockwell2", "Zyxel3"}) {
    ASSERT_EQ(Tool(std::string("encode -c ") + codec + " " + Path("in.pcm") + " " + Path("whole.raw")), 0) << stderr_;
    ASSERT_EQ(Tool(std::string("encode -c ") + codec + " -s 998 " + Path("in.pcm") + " " + Path("cut.raw")), 0)
        << stderr_;
    EXPECT_EQ(stderr_.find("note"), std::string::npos) << stderr_;
    const std::vector<uint8_t> whole = ReadBytes(Path("whole.raw"));
    EXPECT_EQ(whole, ReadBytes(Path("cut.raw"))) << codec;
    EXPECT_EQ(whole, test::EncodeInChunks(codec, pcm, 100000u)) << codec;
    ASSERT_EQ(Tool(std::string("decode -D -c ") + codec + " -s 7 " + Path("whole.raw") + " " + Path("back.pcm")), 0)
        << stderr_;
    EXPECT_EQ(ReadBytes(Path("back.pcm")),
              test::DecodeInChunks(codec, test::Unshield(whole), 100000u)) << codec;
  }
}

}  // namespace
}  // namespace tarvolin
