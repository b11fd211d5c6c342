// Runs the tarvolin-codec program on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/voice_signal.h"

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

}  // namespace
}  // namespace tarvolin
