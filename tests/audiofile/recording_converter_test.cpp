/*
 * Tests the recording converter from end to end. It covers mapping stored WAVE format records to
 * libsndfile targets, the rule that turns source and converted lengths into a result, and choosing
 * between a stored format and the default. It also runs real conversions of generated 16-bit mono
 * recordings, replaces recordings in place under different settings with backups and log lines,
 * starts conversions on threads, and kills a child process mid-conversion. Helpers write
 * recordings, build format records byte by byte, and read sounds, raw bytes and folder contents
 * back. The fixture keeps every file in a records folder under a temporary home and opens the
 * program log before each test and closes it after.
 */
#include "audiofile/recording_converter.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/voice_signal.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Returns the whole file as a byte string, or an empty string when the file cannot be opened. The
// tests compare these bytes with a saved original to prove that a recording was left untouched.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A recording as the voice streams write it: 16-bit PCM, mono.
void WriteRecording(const std::string& path, double seconds, int rate = 8000) {
  // The ASSERTs here end only this helper on failure. The calling test keeps running, so its later
  // checks may report the same fault again.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const std::vector<int16_t> speech = test::SpeechLikeSignal(rate, seconds);
  ASSERT_EQ(sf_writef_short(f, speech.data(), static_cast<sf_count_t>(speech.size())),
            static_cast<sf_count_t>(speech.size()));
  ASSERT_EQ(sf_close(f), 0);
}

// Holds what ReadSound found. When libsndfile cannot open the file, opened stays false and every
// number stays zero.
struct SoundInfo {
  bool opened = false;
  int format = 0;
  int rate = 0;
  int channels = 0;
  long long frames = 0;
  std::vector<int16_t> samples;  // first channel
};

// Reads the whole file as 16-bit samples, whatever its stored format. This lets GSM or 24-bit
// output be compared directly with the 16-bit source.
SoundInfo ReadSound(const std::string& path) {
  SoundInfo s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return s;
  s.opened = true;
  s.format = info.format;
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.frames = info.frames;
  std::vector<int16_t> frames(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_short(f, frames.data(), info.frames);
  // Keeps only the first sample of each frame, and only for the frames actually read. A short read
  // therefore gives fewer samples than frames reports.
  for (sf_count_t i = 0; i < got; ++i) s.samples.push_back(frames[static_cast<size_t>(i * info.channels)]);
  sf_close(f);
  return s;
}

// Builds a format record as little-endian bytes: tag, channels, rate, bytes per second, block
// align and bits. Any tag other than 1 then gets a 16-bit size and the extra bytes. For example,
// Record(1, 2, 44100, 24) stores 44100 * 2 * 3 = 264600 bytes per second and a block align of 6,
// with no size field.
std::vector<uint8_t> Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                            std::vector<uint8_t> extra = {}) {
  std::vector<uint8_t> r;
  auto put16 = [&r](uint32_t v) {
    r.push_back(static_cast<uint8_t>(v));
    r.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(tag);
  put16(channels);
  put32(rate);
  // Bits below 8 count as 8 here, so a 4-bit ADPCM or 0-bit MP3 record still gets a non-zero byte
  // rate. At 11025 Hz mono that rate is 11025.
  put32(rate * channels * std::max<uint16_t>(bits, 8) / 8);
  put16(channels * std::max<uint16_t>(bits, 8) / 8);
  put16(bits);
  if (tag != 1) {
    put16(static_cast<uint32_t>(extra.size()));
    r.insert(r.end(), extra.begin(), extra.end());
  }
  return r;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Matches text as a substring of any log line. Callers can therefore give the start of a line
// followed by a quoted path.
bool LogHas(const std::string& text) {
  for (const std::string& line : ProgramLogLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The files of a folder, hidden ones included.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh records folder inside a temporary home and its own program log session.
// The recording member is the path most tests convert in place.
class RecordingConverter : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenProgramLog(false);
    folder = home.File("records");
    fs::create_directories(folder);
    recording = folder + "/rec.wav";
  }
  void TearDown() override { CloseProgramLog(); }

  TempHome home;
  std::string folder;
  std::string recording;
};

// Lists the expected ConversionResult for source seconds, converted seconds and whether any output
// was produced. With any false the result is 0. The rows pin the boundaries: 12/8 gives 8 but 12/7
// gives 0, and 100/70 gives 70 but 100/69 gives 0.
TEST(ConversionResultRule, Table) {
  const struct {
    int source, converted;
    bool any;
    int result;
  } cases[] = {
      {0, 0, false, 0},   {12, 12, false, 0}, {3, 0, true, 1},    {3, 3, true, 1},
      {4, 100, true, 1},  {20, 4, true, 1},   {5, 5, true, 5},    {12, 12, true, 12},
      {12, 8, true, 8},   {12, 7, true, 0},   {10, 7, true, 7},   {10, 6, true, 0},
      {100, 70, true, 70}, {100, 69, true, 0}, {60, 61, true, 61},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConversionResult(c.source, c.converted, c.any), c.result)
        << c.source << "/" << c.converted << "/" << c.any;
}

// Each record must map to the listed libsndfile format, rate and channel count, or be refused with
// a non-empty reason.
TEST(ConversionFormat, RecordsMapToLibsndfile) {
  const struct {
    const char* what;
    std::vector<uint8_t> record;
    int format;  // 0: refused
    int rate;
    int channels;
  } cases[] = {
      {"default GSM 6.10", DefaultConversionFormat(), SF_FORMAT_WAV | SF_FORMAT_GSM610, 11025, 1},
      {"PCM 16", Record(1, 1, 8000, 16), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
      {"PCM 8", Record(1, 1, 11025, 8), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1},
      {"PCM 24 stereo", Record(1, 2, 44100, 24), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2},
      {"PCM 32", Record(1, 1, 8000, 32), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 8000, 1},
      {"float", Record(3, 1, 8000, 32, {}), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1},
      {"A-law", Record(6, 1, 8000, 8, {}), SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1},
      {"mu-law", Record(7, 1, 8000, 8, {}), SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1},
      {"IMA ADPCM", Record(0x11, 1, 11025, 4, {0xF9, 0x01}), SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 11025, 1},
      {"MS ADPCM", Record(2, 1, 22050, 4, std::vector<uint8_t>(32, 0)), SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, 1},
      {"PCM 12 bits", Record(1, 1, 8000, 12), 0, 0, 0},
      {"MP3", Record(0x55, 1, 8000, 0, {1, 2, 3, 4}), 0, 0, 0},
      {"GSM stereo", Record(0x31, 2, 8000, 0, {0x40, 0x01}), 0, 0, 0},
      {"no channels", Record(1, 0, 8000, 16), 0, 0, 0},
      {"rate 0", Record(1, 1, 0, 16), 0, 0, 0},
      {"cut short", std::vector<uint8_t>(10, 1), 0, 0, 0},
      {"extra bytes missing",
       std::vector<uint8_t>{0x31, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 0x41, 0, 0, 0, 0x08, 0},
       0, 0, 0},
  };
  for (const auto& c : cases) {
    SoundFileTarget target;
    std::string reason;
    const bool ok = MapWaveFormat(c.record, &target, &reason);
    EXPECT_EQ(ok, c.format != 0) << c.what << ": " << reason;
    // Format, rate and channels are compared only when the mapping succeeded. A refusal is checked
    // for its reason instead.
    if (ok && c.format) {
      EXPECT_EQ(target.format, c.format) << c.what;
      EXPECT_EQ(target.sample_rate, c.rate) << c.what;
      EXPECT_EQ(target.channels, c.channels) << c.what;
    } else {
      EXPECT_FALSE(reason.empty()) << c.what;
    }
  }
  // Parses the default record field by field, fixing the numbers the default GSM target is built
  // from.
  WaveFormatRecord r;
  ASSERT_TRUE(ParseWaveFormatRecord(DefaultConversionFormat(), &r));
  EXPECT_EQ(r.formatTag, 0x31);
  EXPECT_EQ(r.samplesPerSecond, 11025u);
  EXPECT_EQ(r.averageBytesPerSecond, 2239u);
  EXPECT_EQ(r.blockAlign, 65);
  EXPECT_EQ(r.extraSize, 2);
}

TEST_F(RecordingConverter, ChosenFormatOrTheDefault) {
  std::string name;
  EXPECT_EQ(GetChosenFormat(&name), DefaultConversionFormat());
  EXPECT_EQ(name, "GSM 6.10 @ 11,025 kHz; Mono");
  // The record alone is not enough: both keys must be readable.
  const std::vector<uint8_t> alaw = Record(6, 1, 8000, 8, {});
  WriteValue("Codec_Fmt", alaw.data(), static_cast<uint32_t>(alaw.size()), kSettingBinary);
  EXPECT_EQ(GetChosenFormat(&name), DefaultConversionFormat());
  SetString("Codec_Name", "A-Law @ 8,000 kHz; 8 Bit, Mono");
  EXPECT_EQ(GetChosenFormat(&name), alaw);
  EXPECT_EQ(name, "A-Law @ 8,000 kHz; 8 Bit, Mono");
  // Once both keys exist, replacing only the record is enough for the new record to come back.
  const std::vector<uint8_t> pcm = Record(1, 1, 8000, 16);
  WriteValue("Codec_Fmt", pcm.data(), static_cast<uint32_t>(pcm.size()), kSettingBinary);
  EXPECT_EQ(GetChosenFormat(&name), pcm);
}

// A 12-second 8000 Hz recording converted to the default target must report 12 seconds and come
// out as GSM 6.10 mono at 11025 Hz.
TEST_F(RecordingConverter, RealGsmConversion) {
  WriteRecording(recording, 12.0);
  const std::string out = folder + "/out.wav";
  EXPECT_EQ(ConvertRecording(recording, out, DefaultConversionFormat()), 12);
  const SoundInfo s = ReadSound(out);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_GSM610);
  EXPECT_EQ(s.rate, 11025);
  EXPECT_EQ(s.channels, 1);
  // 12 s at 11025 Hz, the last GSM block (320 samples) filled up.
  EXPECT_GE(s.frames, 12 * 11025);
  EXPECT_LT(s.frames, 12 * 11025 + 320);
  // The speech is there at its level, not silence or noise of another level.
  const SoundInfo source = ReadSound(recording);
  auto rms = [](const std::vector<int16_t>& v) {
    double sum = 0;
    for (int16_t x : v) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(v.size()));
  };
  // Compares levels as the output RMS over the source RMS in decibels, which must stay within 2 dB
  // of 0. A ratio of 1.26, for example, is about 2 dB.
  const double ratioDb = 20 * std::log10(rms(s.samples) / rms(source.samples));
  EXPECT_NEAR(ratioDb, 0.0, 2.0);
  // The destination is never written through an existing name.
  EXPECT_EQ(ConvertRecording(recording, out, DefaultConversionFormat()), 0);
  EXPECT_TRUE(LogHas("Audio: could not create"));
}

// A 16-bit mono 8000 Hz target matches the 8000 Hz source, so the samples must come through
// unchanged.
TEST_F(RecordingConverter, PcmTargetsGetTheSamplesThemselves) {
  WriteRecording(recording, 6.0);
  const SoundInfo source = ReadSound(recording);
  const std::string same = folder + "/same.wav";
  EXPECT_EQ(ConvertRecording(recording, same, Record(1, 1, 8000, 16)), 6);
  EXPECT_EQ(ReadSound(same).samples, source.samples);
  // Stereo 24-bit: both channels carry the recording.
  const std::string stereo = folder + "/stereo.wav";
  EXPECT_EQ(ConvertRecording(recording, stereo, Record(1, 2, 8000, 24)), 6);
  SF_INFO info{};
  SNDFILE* f = sf_open(stereo.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // The 24-bit file is read back as 16-bit, so each channel can be compared with the source
  // samples directly.
  std::vector<int16_t> frames(static_cast<size_t>(info.frames * 2));
  sf_readf_short(f, frames.data(), info.frames);
  sf_close(f);
  for (size_t i = 0; i < source.samples.size(); ++i) {
    ASSERT_EQ(frames[2 * i], source.samples[i]);
    ASSERT_EQ(frames[2 * i + 1], source.samples[i]);
  }
}

// One row of the replacement table. The last three fields give the expected return value, whether
// the recording's name ends up holding the GSM conversion, and the log line that must appear
// before the quoted recording path.
struct ReplaceCase {
  const char* what;
  double seconds;
  int minRecTime;   // -1: not stored
  int keepBackup;   // -1: not stored
  bool oldBackup;   // a rec_bak.wav of an earlier recording lies there
  std::vector<uint8_t> format;  // empty: not stored
  int result;
  bool converted;
  const char* line;
};

// Each row starts from an empty folder, a reopened log and the three settings written without
// data. It then writes the recording, and optionally an older backup, before converting in place.
TEST_F(RecordingConverter, ReplacementByResultAndSettings) {
  const std::vector<uint8_t> none;
  const ReplaceCase cases[] = {
      {"default settings", 12.0, -1, -1, false, none, 12, true, "Audio: File converted successfully [12] \""},
      {"stored 20 is kept", 12.0, 20, -1, false, none, 12, false, "Audio: File is too small [12/20 seconds]: \""},
      {"short recording", 3.0, -1, -1, false, none, 1, true, "Audio: File converted successfully [1] \""},
      {"short recording, MinRecTime 1", 3.0, 1, 0, false, none, 1, false, "Audio: File is too small [1/1 seconds]: \""},
      {"backup", 8.0, -1, 1, false, none, 8, true, "Audio: File converted successfully [8] \""},
      {"backup replaces an older one", 8.0, 0, 1, true, none, 8, true, "Audio: File converted successfully [8] \""},
      {"no backup", 8.0, 0, 0, true, none, 8, true, "Audio: File converted successfully [8] \""},
      {"format that cannot be written", 8.0, -1, -1, false, Record(0x55, 1, 8000, 0, {1, 2}), 0, false,
       "Audio: File is too small [0/0 seconds]: \""},
      {"empty recording", 0.0, -1, -1, false, none, 0, false, "Audio: Error converting file: \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CloseProgramLog();
    OpenProgramLog(false);
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteValue("MinRecTime", nullptr, 0, kSettingNumber);
    WriteValue("Wave_Keep_Backup", nullptr, 0, kSettingNumber);
    WriteValue("Codec_Fmt", nullptr, 0, kSettingBinary);
    if (c.minRecTime >= 0) SetDword("MinRecTime", static_cast<uint32_t>(c.minRecTime));
    if (c.keepBackup >= 0) SetDword("Wave_Keep_Backup", static_cast<uint32_t>(c.keepBackup));
    if (!c.format.empty()) {
      WriteValue("Codec_Fmt", c.format.data(), static_cast<uint32_t>(c.format.size()), kSettingBinary);
      // A stored record is used only together with a name, so the name is set as well.
      SetString("Codec_Name", "MPEG Layer-3");
    }
    WriteRecording(recording, c.seconds);
    const std::string original = ReadBytes(recording);
    const std::string backup = folder + "/rec_bak.wav";
    // The older backup is a 1-second recording, so its bytes differ from the new original. This
    // lets a new backup be told apart from a leftover one.
    if (c.oldBackup) WriteRecording(backup, 1.0);

    EXPECT_EQ(ConvertAndReplaceRecording(recording), c.result);
    EXPECT_TRUE(LogHas(std::string(c.line) + recording + "\""));
    const SoundInfo now = ReadSound(recording);
    ASSERT_TRUE(now.opened);
    if (c.converted) {
      EXPECT_EQ(now.format, SF_FORMAT_WAV | SF_FORMAT_GSM610);
      EXPECT_EQ(now.rate, 11025);
    } else {
      EXPECT_EQ(ReadBytes(recording), original);
    }
    // A backup of the original is expected only when Wave_Keep_Backup is above zero and the
    // recording was actually replaced.
    const bool keep = c.keepBackup > 0 && c.converted;
    if (keep) {
      EXPECT_EQ(ReadBytes(backup), original);
    }
    std::vector<std::string> expected = {"rec.wav"};
    if (keep || c.oldBackup) expected.push_back("rec_bak.wav");
    EXPECT_EQ(FolderFiles(folder), expected) << "no temporary file is left";
    // When no new backup is made, an older rec_bak.wav must not have been overwritten with the
    // original.
    if (c.oldBackup && !keep) {
      EXPECT_NE(ReadBytes(backup), original);
    }
    // Missing settings are written back.
    EXPECT_EQ(GetDword("MinRecTime", 12345), c.minRecTime >= 0 ? static_cast<uint32_t>(c.minRecTime) : 0u);
    // Wave_Keep_Backup is checked only after a conversion took place.
    if (c.converted) {
      EXPECT_NE(GetDword("Wave_Keep_Backup", 12345), 12345u);
    }
  }
}

// A recording that does not exist returns 0, logs the error line with its path, and leaves the
// folder empty with no temporary or backup file.
TEST_F(RecordingConverter, MissingRecording) {
  EXPECT_EQ(ConvertAndReplaceRecording(folder + "/gone.wav"), 0);
  EXPECT_TRUE(LogHas("Audio: Error converting file: \"" + folder + "/gone.wav\""));
  EXPECT_TRUE(FolderFiles(folder).empty());
}

// InitRecordingConverter comes before the first StartConversion. The two recordings are started
// back to back, and after WaitForConversions both must be replaced and the running count back to
// zero.
TEST_F(RecordingConverter, ThreadsConvertOneAfterAnotherAndAreCounted) {
  InitRecordingConverter();
  const std::string second = folder + "/second.wav";
  WriteRecording(recording, 6.0);
  WriteRecording(second, 7.0);
  ASSERT_TRUE(StartConversion(recording));
  ASSERT_TRUE(StartConversion(second));
  WaitForConversions();
  EXPECT_EQ(RunningConversions(), 0);
  EXPECT_EQ(ReadSound(recording).format, SF_FORMAT_WAV | SF_FORMAT_GSM610);
  EXPECT_EQ(ReadSound(second).format, SF_FORMAT_WAV | SF_FORMAT_GSM610);
  EXPECT_EQ(GetDword("Wave_Disable_Converter", 12345), 0u) << "written back";
  // Only the two converted recordings remain, with no temporary or backup files beside them.
  EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"rec.wav", "second.wav"}));
}

// With Wave_Disable_Converter set, StartConversion refuses at once and nothing runs. Waiting then
// returns, and the file keeps its bytes.
TEST_F(RecordingConverter, DisabledConverterStartsNothing) {
  SetDword("Wave_Disable_Converter", 1);
  WriteRecording(recording, 6.0);
  const std::string original = ReadBytes(recording);
  EXPECT_FALSE(StartConversion(recording));
  EXPECT_EQ(RunningConversions(), 0);
  WaitForConversions();
  EXPECT_EQ(ReadBytes(recording), original);
}

// Run as a child process by the next test: converts the file TARVOLIN_TEST_CONVERT names.
TEST(RecordingConverterChild, ConvertsTheFileNamedByTheEnvironment) {
  const char* path = std::getenv("TARVOLIN_TEST_CONVERT");
  if (!path) GTEST_SKIP() << "only as a child of ConversionKilledAtAnyMomentLeavesARecording";
  // The child passes only when the conversion reports a positive number of seconds. Its exit
  // status carries this to the parent.
  EXPECT_GT(ConvertAndReplaceRecording(path), 0);
}

// readlink adds no terminating zero, so the returned length builds the string and one byte of the
// buffer is held back. On failure the function returns an empty string.
std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST_F(RecordingConverter, ConversionKilledAtAnyMomentLeavesARecording) {
  // A child process converts a long recording (with a backup) and is killed at moments spread
  // over the conversion. Afterwards the recording's name holds either the recording or its
  // finished conversion, and a converted recording has its backup.
  SetDword("Wave_Keep_Backup", 1);
  // Sixty seconds make the conversion long enough for the kills to land at different stages of it.
  WriteRecording(recording, 60.0);
  const std::string original = ReadBytes(recording);
  const std::string backup = folder + "/rec_bak.wav";
  const std::string output = home.File("child.txt");
  setenv("TARVOLIN_TEST_CONVERT", recording.c_str(), 1);
  // The child is this same test binary, filtered down to the child test, which reads the recording
  // path from the environment variable set above.
  const std::vector<std::string> argv = {SelfPath(), "--gtest_filter=RecordingConverterChild.*"};

  // One run to its end tells how long a conversion takes.
  testing::ChildProcess full;
  // The full run is timed so that the kill delays can be spread over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(full.Start(argv, output));
  int status = -1;
  ASSERT_TRUE(full.Wait(600000, &status));
  const auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(status, 0) << testing::ReadText(output);
  ASSERT_EQ(ReadSound(recording).format, SF_FORMAT_WAV | SF_FORMAT_GSM610);
  ASSERT_EQ(ReadBytes(backup), original);

  int killed = 0;
  int convertedAfterKill = 0;
  constexpr int kTrials = 16;
  // Trial t sleeps t/14 of the measured duration. Trial 0 kills at once, trial 14 at about the
  // end, and trial 15 after the end, when the child may already have finished.
  for (int trial = 0; trial < kTrials; ++trial) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteBytes(recording, original);
    testing::ChildProcess child;
    ASSERT_TRUE(child.Start(argv, output));
    std::this_thread::sleep_for(duration * trial / (kTrials - 2));
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.Wait(600000, &status));
    // Only a status of 128 + SIGKILL counts as a kill; a child that finished first reports another
    // status.
    if (status == 128 + SIGKILL) ++killed;

    const SoundInfo now = ReadSound(recording);
    ASSERT_TRUE(now.opened) << "trial " << trial << ": the recording's name holds no sound";
    // An untouched PCM 16 recording must match the original byte for byte. Anything else must be a
    // complete GSM conversion with its backup, never a partial file.
    if (now.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
      EXPECT_EQ(ReadBytes(recording), original) << "trial " << trial;
    } else {
      EXPECT_EQ(now.format, SF_FORMAT_WAV | SF_FORMAT_GSM610) << "trial " << trial;
      EXPECT_GE(now.frames, 60 * 11025) << "trial " << trial << ": a conversion cut short";
      EXPECT_EQ(ReadBytes(backup), original) << "trial " << trial << ": converted without its backup";
      if (status == 128 + SIGKILL) ++convertedAfterKill;
    }
  }
  // Removes the variable so that later tests in this process do not see it.
  unsetenv("TARVOLIN_TEST_CONVERT");
  EXPECT_GT(killed, 0);
  // The counts are recorded as test properties for reports; the test requires only killed > 0.
  RecordProperty("killed", killed);
  RecordProperty("converted_then_killed", convertedAfterKill);
}

}  // namespace
}  // namespace tarvolin
