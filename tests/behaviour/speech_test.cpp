/*
 * Tests text-to-speech for the lines. SpeakToLine renders text into a WAVE file in the speech
 * cache, named by the MD5 hex of the text and differing by voice, then plays that file on the
 * device; a cached file is played again without rendering. Also covered are Md5Hex digests,
 * least-recently-used pruning of the cache, voice selection by listed name or identifier, and
 * playback_tfile speaking a file's text without expansion. Concurrent renders of one text are
 * tested too. Each fixture test reopens the program log so its log lines can be checked.
 */
#include "behaviour/speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sndfile.h>

#include <filesystem>
#include <thread>

#include "behaviour/behaviour_actions.h"
#include "behaviour_test_device.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/file_pruning.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::BehaviourTestDevice;
using testing::LogHasLine;
using testing::TempHome;
using testing::WriteTestFile;

// Frames of a readable 16-bit mono PCM WAVE file, or -1.
long long WaveFrames(const std::string& path, int* rate = nullptr) {
  // Both an unreadable file and one of another layout give -1, so callers can simply compare
  // frames with 0.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  if (info.channels != 1 || (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
      (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    return -1;
  }
  if (rate) *rate = info.samplerate;
  return info.frames;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closing first makes the log open afresh for this test.
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }
  TempHome home;
  BehaviourTestDevice device{"COM2"};
};

TEST(Md5Test, KnownDigests) {
  // Md5Hex gives 32 lowercase hex digits, the form used for cache file names.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(SpeechTest, RendersIntoTheCacheOnceAndPlaysTheFile) {
  const std::string text = "Hello, this is a test.";
  const std::string file = SpeechCacheFile(text);
  // The cache file is "<md5>.wav" in a folder named "Tarvolin", and SpeechCacheFolder is that
  // folder with a trailing '/'.
  EXPECT_EQ(fs::path(file).filename().string(), Md5Hex(text) + ".wav");
  EXPECT_EQ(fs::path(file).parent_path().filename().string(), "Tarvolin");
  EXPECT_EQ(fs::path(file).parent_path().string() + "/", SpeechCacheFolder());
  EXPECT_FALSE(FileExists(file));

  EXPECT_EQ(SpeakToLine(&device, text), 1);
  ASSERT_EQ(device.ops, (std::vector<std::string>{"play " + file}));
  int rate = 0;
  const long long frames = WaveFrames(file, &rate);
  EXPECT_GE(rate, 7200);
  // More frames than half the rate is over half a second, e.g. over 4000 at 8000 Hz.
  EXPECT_GT(frames, rate / 2) << "about a second of speech";

  // The second time the cached file is played, not rendered again.
  EXPECT_EQ(SpeakToLine(&device, text), 1);
  EXPECT_EQ(device.ops.back(), "play " + file);
  // The cache still holds one file, so the second call did not write another.
  EXPECT_EQ(FolderEntries(SpeechCacheFolder()).size(), 1u);

  // Another voice is another file: the cache never answers in the voice chosen before.
  SetString("TTS", "No Such Voice");
  EXPECT_NE(SpeechCacheFile(text, "No Such Voice"), file);
  EXPECT_EQ(SpeakToLine(&device, text), 0) << "that voice does not exist";
  EXPECT_TRUE(LogHasLine("Text-To-Speec: could not select TTS engine \"No Such Voice\""));
  EXPECT_EQ(device.ops.back(), "play " + file) << "nothing more was played";

  // One space more is another file.
  SetString("TTS", "");
  // The text is hashed as written, so one extra space gives a second cache file.
  const std::string other = SpeechCacheFile("Hello,  this is a test.");
  EXPECT_NE(other, file);
  EXPECT_EQ(SpeakToLine(&device, "Hello,  this is a test."), 1);
  EXPECT_TRUE(FileExists(other));
  EXPECT_EQ(FolderEntries(SpeechCacheFolder()).size(), 2u);
}

TEST_F(SpeechTest, TheCacheIsPrunedLeastRecentlyUsedFirst) {
  const std::string folder = SpeechCacheFolder();
  ASSERT_FALSE(folder.empty());
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(folder + "f" + std::to_string(i) + ".wav");
    ASSERT_TRUE(WriteWholeFile(files.back(), std::string(1000, 'x')));
    // Write times run from 10 minutes ago for f0 to 6 minutes ago for f4.
    fs::last_write_time(files.back(), now - std::chrono::minutes(10 - i));
  }
  ASSERT_TRUE(WriteWholeFile(folder + "notes.txt", std::string(5000, 'y')));
  // The oldest file is used again: it is kept, the next ones go.
  ASSERT_TRUE(TouchFile(files[0]));
  // After TouchFile makes f0 the most recent, keeping 2500 bytes keeps f0 and f4, the two most
  // recent (2000 bytes). Adding f3 would reach 3000, so f1 to f3 go. notes.txt survives and, since
  // f0 survives, its 5000 bytes are not counted either.
  PruneSpeechCache(2500);
  EXPECT_TRUE(FileExists(files[0]));
  EXPECT_FALSE(FileExists(files[1]));
  EXPECT_FALSE(FileExists(files[2]));
  EXPECT_FALSE(FileExists(files[3]));
  EXPECT_TRUE(FileExists(files[4]));
  EXPECT_TRUE(FileExists(folder + "notes.txt")) << "only cache files are pruned";
}

TEST_F(SpeechTest, TheVoiceSettingSelectsALibraryVoice) {
  const std::vector<std::string> voices = ListVoices();
  ASSERT_FALSE(voices.empty());
  // A name as the library lists it, in another case and with spaces for underscores.
  std::string name = voices.back();
  // The listed name is turned to upper case with spaces for underscores; it must still find the
  // library voice.
  for (char& c : name) c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto engine = CreateSpeechEngine(name);
  ASSERT_TRUE(engine) << name;
  EXPECT_EQ(engine->voice_name, voices.back());
  // The identifier works too.
  auto german = CreateSpeechEngine("gmw/de");
  ASSERT_TRUE(german);
  const std::string path = home.File("de.wav");
  ASSERT_TRUE(SpeakToFile(*german, "Guten Tag", path));
  EXPECT_GT(WaveFrames(path), 0);
  // An empty name still yields an engine.
  EXPECT_TRUE(CreateSpeechEngine(""));
}

TEST_F(SpeechTest, ATextFileIsSpokenUnexpanded) {
  WriteTestFile(home.File("t.txt"), "Call from {Phone_Number}");
  // The braces are spoken as written, so the cache file is named after the unexpanded text.
  EXPECT_EQ(DispatchAction(&device, nullptr, nullptr, "playback_tfile", home.File("t.txt")), 1);
  EXPECT_EQ(device.ops.back(), "play " + SpeechCacheFile("Call from {Phone_Number}"));
  EXPECT_GT(WaveFrames(SpeechCacheFile("Call from {Phone_Number}")), 0);
}

// Six threads, each with its own device, speak one uncached text at once. Each must see a complete
// file after its call, and the folder must end with only that one .wav.
TEST_F(SpeechTest, ConcurrentRendersOfOneTextLeaveOneValidFile) {
  const std::string text = "Several lines speak this at the same moment.";
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<BehaviourTestDevice>> devices;
  for (int i = 0; i < kThreads; ++i) devices.push_back(std::make_unique<BehaviourTestDevice>("COM4"));
  std::vector<int> results(kThreads, -1);
  // -2 differs from WaveFrames' -1, so a thread that never stored a result is told apart from an
  // unreadable file.
  std::vector<long long> frames_seen(kThreads, -2);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[i] = SpeakToLine(devices[i].get(), text);
        // Whatever render the cache holds when a device plays it is complete.
        frames_seen[i] = WaveFrames(SpeechCacheFile(text));
      });
    }
    for (auto& t : threads) t.join();
  }
  const long long frames = WaveFrames(SpeechCacheFile(text));
  EXPECT_GT(frames, 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 1);
    EXPECT_GT(frames_seen[i], frames / 2) << "a complete file, whichever render it came from";
  }
  EXPECT_EQ(FolderEntries(SpeechCacheFolder()), (std::vector<std::string>{Md5Hex(text) + ".wav"}));
}

}  // namespace
}  // namespace tarvolin
