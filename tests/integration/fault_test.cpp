// Faults in the middle of a call, with the real tarvolin program on virtual modems: a modem
// pulled out and plugged back in, a full disk under a recording, a stop request during a
// recording, and a modem that stops answering. After each, the call is in the caller log (as
// far as the disk allows), the recording left behind opens as a WAVE file, and the line
// comes back for the next call.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/fault_harness.h"
#include "support/sound_files.h"

namespace tarvolin {
namespace {

using testing::CountOf;
using testing::HarnessModem;
using testing::HarnessProgram;
using testing::kHarnessEventMs;
using testing::kHarnessUpMs;
using testing::ReadText;
using testing::RingingCallerTimeline;
using testing::TempHome;
using testing::WaitUntil;
using testing::WriteTestFile;

// A recording of less than three seconds is not kept; the faults come after this much recording.
constexpr useconds_t kPastShortestRecordingUs = 4500000;

// Picks up and records until the line ends the recording, then hangs up.
constexpr char kRecordingBehaviour[] =
    "[incoming_*]\r\nset_var={only_once}=1\r\npickup={}=\r\nrecord={}={Dir}/records/{Device_Name} {Phone_Number}.wav\r\nhangup={}=\r\n";

std::vector<std::string> Recordings(const std::string& dataDir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDir + "/records", ec))
    if (entry.path().extension() == ".wav") found.push_back(entry.path().string());
  return found;
}

// The frame count of a WAVE file libsndfile opens (and its rate in *rate), or -1 with the
// reason in *error.
long long WaveFrames(const std::string& path, std::string* error, int* rate = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    *error = sf_strerror(nullptr);
    return -1;
  }
  const bool wave = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
  sf_close(file);
  if (rate) *rate = info.samplerate;
  if (!wave) {
    *error = "not a WAVE file";
    return -1;
  }
  return info.frames;
}

// The program's own time between two log lines: each line begins with the milliseconds since
// the line before it ("%5d" below 100 s, else minutes "m.ss"). Sums them from the first line
// holding from up to the first line after it holding to; -1 when either is missing.
long LogGapMs(const std::string& log, const std::string& from, const std::string& to) {
  long gap = 0;
  bool counting = false;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (!counting) {
      counting = line.find(from) != std::string::npos;
      continue;
    }
    char* after = nullptr;
    const double value = std::strtod(line.c_str(), &after);
    if (after != line.c_str()) {
      if (*after == '.') {
        // only the minutes were read: "m.ss"
        gap += static_cast<long>(value) * 60000 + std::strtol(after + 1, nullptr, 10) * 1000;
      } else {
        gap += static_cast<long>(value);
      }
    }
    if (line.find(to) != std::string::npos) return gap;
  }
  return -1;
}

// The line-clock time in seconds of the first transcript line holding note, -1 when none.
double TranscriptSeconds(const std::string& transcript, const std::string& note) {
  const size_t at = transcript.find(note);
  if (at == std::string::npos) return -1;
  const size_t begin = transcript.rfind('\n', at);
  return std::strtod(transcript.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr);
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }

  void EnablePort1(const std::string& link) {
    WriteTestFile(DataDir() + "/record-call.bhv", kRecordingBehaviour);
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", link);
    SetString("COM1_behaviour", "record-call");
    // The recording stays the WAVE file the line wrote.
    SetDword("Wave_Disable_Converter", 1);
  }
  std::string DataDir() const { return data_dir_.empty() ? home_.File("data") : data_dir_; }
  // A timeline line that has the caller speak for the given time once the recording runs: a
  // recording without voice is no message and is not kept.
  std::string CallerSpeaks(double seconds) {
    const std::string path = home_.File("speech.wav");
    EXPECT_TRUE(test::WriteSpeechWave(path, seconds));
    return "after record 0 audio " + path + "\n";
  }
  std::string CallerLog() const { return ReadText(DataDir() + "/caller.log"); }

  // The one recording of the test opens as a WAVE file; its frame count (and its length in
  // seconds in *seconds).
  long long CheckOneRecording(const std::string& log, double* seconds = nullptr) {
    const std::vector<std::string> files = Recordings(DataDir());
    EXPECT_EQ(files.size(), 1u) << log;
    if (files.empty()) return -1;
    std::string error;
    int rate = 0;
    const long long frames = WaveFrames(files[0], &error, &rate);
    EXPECT_GE(frames, 0) << files[0] << ": " << error;
    if (seconds) *seconds = rate > 0 ? static_cast<double>(frames) / rate : 0;
    return frames;
  }

  TempHome home_;
  std::string data_dir_;
};

TEST_F(Faults, AModemUnpluggedDuringARecordingLogsTheCallAndIsOpenedAgainWhenPluggedBackIn) {
  const std::string link = home_.File("ttyV1");
  HarnessModem first(home_, link, "first");
  ASSERT_TRUE(first.Start("v253", RingingCallerTimeline("5550101", "PULLED OUT") + CallerSpeaks(60)));
  EnablePort1(link);
  HarnessProgram program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForLog("COM1: recording \"", kHarnessUpMs)) << program.Log();
  usleep(kPastShortestRecordingUs);

  ASSERT_TRUE(first.Stop());
  const std::string gone = "COM1: \"" + link + "\" hung up: the modem is gone";
  ASSERT_TRUE(program.WaitForLog(gone)) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return CallerLog().find(",COM1,5550101,PULLED OUT,") != std::string::npos; },
                        kHarnessEventMs))
      << CallerLog() << program.Log();
  ASSERT_TRUE(program.WaitForLog("COM1: recording finished")) << program.Log();
  // The recording ends as the port hangs up, not after the reader's time-out for a quiet line
  // (3 s): measured on the program's own clock, with room for a loaded machine.
  const long late_ms = LogGapMs(program.Log(), gone, "COM1: recording finished");
  EXPECT_GE(late_ms, 0) << program.Log();
  EXPECT_LT(late_ms, 1500) << program.Log();
  // It holds what the modem sent up to the unplug: the time between the start of the
  // recording and the modem's end on the line's clock, less what was still in transit.
  const std::string transcript = first.Transcript();
  const double recorded = TranscriptSeconds(transcript, "note  moment: record");
  const double stopped = TranscriptSeconds(transcript, "note  stopped");
  ASSERT_GT(recorded, 0) << transcript;
  ASSERT_GT(stopped, recorded) << transcript;
  double seconds = 0;
  EXPECT_GT(CheckOneRecording(program.Log(), &seconds), 0);
  EXPECT_GT(seconds, stopped - recorded - 1.0) << transcript;
  EXPECT_LT(seconds, stopped - recorded + 0.5) << transcript;

  HarnessModem second(home_, link, "second");
  ASSERT_TRUE(second.Start("v253", RingingCallerTimeline("5550102", "PLUGGED IN") +
                                       "filler off\nafter record 0 sound silence 4000\n"));
  ASSERT_TRUE(WaitUntil([&] { return second.Readies() >= 1; }, kHarnessUpMs)) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return CallerLog().find(",COM1,5550102,PLUGGED IN,") != std::string::npos; },
                        kHarnessUpMs))
      << CallerLog() << program.Log();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(), 0);
}

TEST_F(Faults, ADiskThatFillsUpDuringARecordingLeavesAValidWaveAndTheProgramRunning) {
  const std::string small = home_.File("small-disk");
  std::filesystem::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=96k") != 0)
    GTEST_SKIP() << "a size-limited tmpfs could not be mounted (" << std::strerror(errno)
                 << "); this test needs root and mount rights";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  data_dir_ = small;
  SetString("Data_Dir", small);

  const std::string link = home_.File("ttyV1");
  HarnessModem modem(home_, link, "modem");
  // The caller talks for 12 s of line time (about 190 kB of 16-bit audio), then the busy tone
  // ends the call.
  ASSERT_TRUE(modem.Start("v253", RingingCallerTimeline("5550201", "DISK FILLER") + CallerSpeaks(11.5) +
                                      "after record 12000 sound busy\n",
                          {"--speed", "4"}));
  EnablePort1(link);
  HarnessProgram program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForLog("COM1: recording \"", kHarnessUpMs)) << program.Log();
  ASSERT_TRUE(program.WaitForLog("COM1: could not write the recording")) << program.Log();
  ASSERT_TRUE(program.WaitForLog("COM1: recording finished", kHarnessUpMs)) << program.Log();
  // The call is logged, or the caller log's write failure is, with the entry it could not keep.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return CallerLog().find(",COM1,5550201,DISK FILLER,") != std::string::npos ||
               program.Log().find("COM1: could not write the caller log") != std::string::npos;
      },
      kHarnessEventMs))
      << program.Log();
  EXPECT_GT(CheckOneRecording(program.Log()), 0);
  // The program goes on: the line is set up again for the next call.
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, kHarnessUpMs)) << program.Log();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(Faults, SigtermDuringARecordingEndsCleanlyLogsTheCallAndKeepsAValidWave) {
  const std::string link = home_.File("ttyV1");
  HarnessModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("rockwell", RingingCallerTimeline("5550301", "CUT SHORT") + CallerSpeaks(60)));
  EnablePort1(link);
  HarnessProgram program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForLog("COM1: recording \"", kHarnessUpMs)) << program.Log();
  usleep(kPastShortestRecordingUs);
  EXPECT_EQ(CallerLog().find("5550301"), std::string::npos) << "logged before the call ended";

  EXPECT_EQ(program.Stop(), 0) << program.Log();
  EXPECT_NE(program.Log().find("Tarvolin stopped"), std::string::npos) << program.Log();
  EXPECT_NE(CallerLog().find(",COM1,5550301,CUT SHORT,"), std::string::npos) << CallerLog() << program.Log();
  EXPECT_GT(CheckOneRecording(program.Log()), 0);
}

// A modem that hangs in the middle of a call: its process is frozen (SIGSTOP), so it answers
// nothing and sends no more voice data while its terminal stays open; later it thaws.
TEST_F(Faults, AModemThatStopsAnsweringDuringACallRecoversAndTakesTheNextCall) {
  const std::string link = home_.File("ttyV1");
  HarnessModem modem(home_, link, "modem");
  // The caller speaks for 6 s; then nothing comes (no filler), so the recording ends on the
  // silent line.
  ASSERT_TRUE(modem.Start("v253", RingingCallerTimeline("5550401", "FROZEN LINE") + "filler off\n" +
                                      CallerSpeaks(6)));
  EnablePort1(link);
  HarnessProgram program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForLog("COM1: recording \"", kHarnessUpMs)) << program.Log();
  usleep(kPastShortestRecordingUs);

  ASSERT_TRUE(modem.Signal(SIGSTOP));
  // The recording ends on the silent line, and the commands after it get no answer.
  EXPECT_TRUE(program.WaitForLog("COM1: recording finished")) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return CallerLog().find(",COM1,5550401,FROZEN LINE,") != std::string::npos; },
                        kHarnessUpMs))
      << CallerLog() << program.Log();
  ASSERT_TRUE(modem.Signal(SIGCONT));

  // The device is set up again and answers the next call, which is logged too.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(CallerLog(), ",COM1,5550401,FROZEN LINE,") >= 2; }, kHarnessUpMs))
      << CallerLog() << program.Log();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(), 0) << program.Log();
  EXPECT_EQ(Recordings(DataDir()).size(), 2u);
}

}  // namespace
}  // namespace tarvolin
