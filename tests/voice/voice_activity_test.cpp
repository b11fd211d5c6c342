// Finding the caller's voice and cutting a recording down to it, on real speech (espeak-ng)
// followed by the line's signals after a hang-up, made by the tone generator and, for some
// cases, passed through a modem codec as a recording is.
#include "voice/voice_activity.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audiofile/wave_file.h"
#include "platform/durable_file.h"
#include "platform/paths.h"
#include "support/temp_home.h"
#include "support/voice_signal.h"
#include "voice/recording_trim.h"
#include "voice/tone_generator.h"

namespace tarvolin {
namespace {

// Sample rate of every signal and recording in these tests; sample counts turn into milliseconds
// as count * 1000 / kRate, so 8000 samples are 1000 ms.
constexpr int kRate = 8000;
// How far, in milliseconds, a measured voice end or trim end may fall from the end computed from
// the rendered speech.
constexpr int kToleranceMs = 300;

// Two messages, each ending on a voiced sound; rendered once for all tests.
const std::vector<int16_t>& Message(int which) {
  // Rendered lazily and kept for the whole test run; only indexes 0 and 1 exist. An empty vector
  // means rendering has not happened yet or gave nothing, so a failed render is tried again on the
  // next call.
  static std::vector<int16_t> messages[2];
  if (messages[which].empty()) {
    testing::TempHome home(false);
    const char* texts[2] = {"Hello, this is John. Please call me back tomorrow morning about the delivery.",
                            "My number is five five five, one two three, four."};
    // Message 0 and message 1 use different voices, so the tests cover two speakers.
    messages[which] = test::RenderSpeech(texts[which], which == 0 ? "en" : "en+f3", 160, kRate, home.path());
  }
  return messages[which];
}

// Where the speech really ends: the last sample above a twentieth of its peak.
double SpeechEndMs(const std::vector<int16_t>& speech) {
  // Peak absolute level of the speech, used as the reference for the threshold below.
  int peak = 0;
  for (int16_t s : speech) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // One past the index of the last loud sample. With a peak of 10000, a sample counts when |s| *
  // 20 > 10000, that is |s| > 500. A last loud sample at index 7999 gives 8000, which is 1000 ms.
  // Empty or all-zero speech gives 0 ms.
  size_t last = 0;
  for (size_t i = 0; i < speech.size(); ++i)
    if (std::abs(static_cast<int>(speech[i])) * 20 > peak) last = i + 1;
  return last * 1000.0 / kRate;
}

std::vector<int16_t> Scaled(std::vector<int16_t> samples, double factor) {
  // Clamped before rounding so that a gain cannot wrap around. At gain 2.0, a sample of 20000
  // becomes 32767, not a negative value. The vector is taken by value, so the caller's copy is
  // unchanged.
  for (int16_t& s : samples) s = static_cast<int16_t>(std::lround(std::clamp(s * factor, -32768.0, 32767.0)));
  return samples;
}

void Append(std::vector<int16_t>* to, const std::vector<int16_t>& more) { to->insert(to->end(), more.begin(), more.end()); }

// What the modem's codec makes of the line's sound, as a recording stores it.
std::vector<int16_t> ThroughCodec(const char* codec, const std::vector<int16_t>& pcm) {
  // Encodes in 3000-byte chunks and decodes in 1000-byte chunks, so chunk edges on the two sides
  // do not line up. Unshield sits between the two steps, as it does for data read from the modem.
  const std::vector<uint8_t> line = test::EncodeInChunks(codec, test::PcmBytes(pcm), 3000);
  return test::PcmSamples(test::DecodeInChunks(codec, test::Unshield(line), 1000));
}

// Writes 16-bit mono through the same creation routine recordings use. It returns false if the
// file cannot be created, the write is short, or closing fails.
bool WriteRecording(const std::string& path, const std::vector<int16_t>& samples, int rate = kRate) {
  std::unique_ptr<WaveFile> file = CreateWaveForRecording(path, static_cast<uint32_t>(rate));
  if (!file) return false;
  // Two bytes per sample, so 40000 samples are 80000 bytes.
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  const bool ok = WriteWave(file.get(), samples.data(), bytes) == bytes;
  // The file is closed even after a short write, so it is never left open. Both results must hold.
  return CloseWave(std::move(file)) && ok;
}

// The file as libsndfile reads it: frames, or -1 when it does not open.
std::vector<int16_t> ReadWithSndfile(const std::string& path, int64_t* frames) {
  // Zeroed because sf_open fills it in read mode.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  *frames = -1;
  if (!file) return {};
  *frames = info.frames;
  // Room for every channel of every frame, so a stereo file would also fit.
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

using Tail = std::function<void(ToneGenerator&, std::vector<int16_t>*)>;

// One parameter of RecordingTrimTest: what follows the message on the line, how loud the message
// is, and an optional codec the whole signal passes through.
struct TailCase {
  const char* name;
  Tail tail;
  double speechGain;    // the message's level
  const char* codec;    // the modem codec it passes through, or null
};

// Each tail is appended right after the full rendered message. Only the trailing silence of the
// rendering separates the two.
const TailCase kTails[] = {
    {"BusyTone425", [](ToneGenerator& g, auto* out) { g.Cadence(out, {425}, 6000, 500, 500, 6); }, 1.0, nullptr},
    {"BusyTone480And620", [](ToneGenerator& g, auto* out) { g.Cadence(out, {480, 620}, 5000, 500, 500, 6); }, 1.0,
     nullptr},
    {"Congestion", [](ToneGenerator& g, auto* out) { g.Cadence(out, {425}, 6000, 250, 250, 12); }, 1.0, nullptr},
    {"DialTone350And440", [](ToneGenerator& g, auto* out) { g.Tone(out, {350, 440}, 5000, 5000); }, 1.0, nullptr},
    {"SpecialInformationTones",
     [](ToneGenerator& g, auto* out) {
       // Three rounds, each of three rising tones followed by one second of silence.
       for (int i = 0; i < 3; ++i) {
         g.Tone(out, {913.8}, 6000, 274);
         g.Tone(out, {1370.6}, 6000, 274);
         g.Tone(out, {1776.7}, 6000, 380);
         g.Silence(out, 1000);
       }
     },
     1.0, nullptr},
    {"LineNoise", [](ToneGenerator& g, auto* out) { g.Silence(out, 5000); }, 1.0, nullptr},
    {"LoudHiss",
     [](ToneGenerator& g, auto* out) {
       g.SetNoise(400);  // -38 dBFS: above the level threshold, so only its flat spectrum tells
       g.Silence(out, 4000);
     },
     1.0, nullptr},
    {"DigitalSilence", [](ToneGenerator&, auto* out) { out->resize(out->size() + 5 * kRate, 0); }, 1.0, nullptr},
    {"QuietCallerThenBusy", [](ToneGenerator& g, auto* out) { g.Cadence(out, {425}, 3000, 500, 500, 6); }, 0.2,
     nullptr},
    {"BusyThroughRockwell4", [](ToneGenerator& g, auto* out) { g.Cadence(out, {425}, 6000, 500, 500, 6); }, 1.0,
     "Rockwell4"},
    {"DialToneThroughUlaw", [](ToneGenerator& g, auto* out) { g.Tone(out, {425}, 6000, 5000); }, 1.0, "ULAW"},
    {"NoiseThroughGsm", [](ToneGenerator& g, auto* out) { g.Silence(out, 5000); }, 1.0, "GSM"},
};

// Lets gtest print a case by its name in failure messages, instead of as raw bytes.
void PrintTo(const TailCase& c, std::ostream* out) { *out << c.name; }

// Each test gets its own TempHome, so files written in one case do not reach another.
class RecordingTrimTest : public ::testing::TestWithParam<TailCase> {
 protected:
  testing::TempHome home_{false};
};

TEST_P(RecordingTrimTest, TheTailAfterTheVoiceIsCutToOneSecond) {
  const TailCase& c = GetParam();
  // A gain of 0.2 in the quiet case makes the caller softer than the busy tone that follows.
  const std::vector<int16_t> speech = Scaled(Message(0), c.speechGain);
  ASSERT_FALSE(speech.empty()) << "espeak-ng did not render";
  ToneGenerator gen(kRate, 7);
  gen.SetNoise(20);  // the line's own hiss, -64 dBFS
  std::vector<int16_t> signal = speech;
  c.tail(gen, &signal);
  // The codec is applied to the message and the tail together, as a recording would be.
  if (c.codec) signal = ThroughCodec(c.codec, signal);

  const std::string path = home_.File("message.wav");
  ASSERT_TRUE(WriteRecording(path, signal));
  // Trims the file in place with the default kept tail.
  const RecordingTrim trim = TrimRecordingToVoice(path);
  ASSERT_TRUE(trim.ok);
  EXPECT_TRUE(trim.hasVoice);
  EXPECT_TRUE(trim.cut);
  // Length before trimming, in whole milliseconds. For example, 44000 samples give 5500.
  EXPECT_EQ(trim.msBefore, signal.size() * 1000 / kRate);
  // The cut should land the kept tail after the point where the speech really ends.
  const double expected = SpeechEndMs(speech) + kVoiceTailKeptMs;
  EXPECT_NEAR(trim.msAfter, expected, kToleranceMs) << "voice ends at " << trim.voiceEndMs << " ms";
  // At least one second of voice must be found in the message.
  EXPECT_GE(trim.voiceMs, 1000u);

  // A valid file of exactly that length that holds the recording's start unchanged.
  int64_t frames = 0;
  // Reads the file back with libsndfile, independently of the program's own wave code.
  const std::vector<int16_t> kept = ReadWithSndfile(path, &frames);
  ASSERT_GT(frames, 0);
  // The frame count must match msAfter to within one millisecond, which is 8 frames.
  EXPECT_NEAR(static_cast<double>(frames), trim.msAfter * kRate / 1000.0, kRate / 1000.0);
  ASSERT_LE(kept.size(), signal.size());
  // The kept audio must be an unchanged prefix of what was written, so only the end is cut.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), signal.begin()));
  // A 44-byte header plus 2 bytes per mono frame.
  EXPECT_EQ(FileSize(path), 44 + 2 * frames);  // the header's sizes are the file's
  EXPECT_EQ(MeasureWaveSeconds(path), static_cast<uint32_t>(frames / kRate));
  // No temporary .trim file may be left beside the recording.
  EXPECT_FALSE(FileExists(FolderOf(path) + "/.message.wav.trim"));
}

// Names each instance after its TailCase, for example Tails/RecordingTrimTest.Congestion/0.
INSTANTIATE_TEST_SUITE_P(Tails, RecordingTrimTest, ::testing::ValuesIn(kTails),
                         [](const auto& info) { return std::string(info.param.name); });

// Recordings in which the caller said nothing: the file is left whole, for the caller of the
// function to discard.
TEST(RecordingTrim, ARecordingOfTheLineAloneHasNoVoice) {
  struct Case {
    const char* name;
    Tail signal;
  };
  // None of these cases contains speech. Tones, noise, and clicks alone must not count as voice.
  const Case cases[] = {
      {"busy tone", [](ToneGenerator& g, auto* out) { g.Cadence(out, {425}, 6000, 500, 500, 8); }},
      {"busy tone 480+620", [](ToneGenerator& g, auto* out) { g.Cadence(out, {480, 620}, 6000, 500, 500, 8); }},
      {"dial tone", [](ToneGenerator& g, auto* out) { g.Tone(out, {350, 440}, 6000, 8000); }},
      {"line noise", [](ToneGenerator& g, auto* out) { g.Silence(out, 8000); }},
      {"loud hiss",
       [](ToneGenerator& g, auto* out) {
         g.SetNoise(400);
         g.Silence(out, 8000);
       }},
      {"silence", [](ToneGenerator&, auto* out) { out->resize(8 * kRate, 0); }},
      {"beep and busy tone",
       [](ToneGenerator& g, auto* out) {
         g.Tone(out, {1000}, 8000, 400);
         g.Silence(out, 300);
         g.Cadence(out, {425}, 6000, 500, 500, 5);
       }},
      {"touch-tone key and a click",
       [](ToneGenerator& g, auto* out) {
         g.Dtmf(out, "5", 8000, 100, 400);
         // A one-sample spike of +30000 then one of -30000, forming a click.
         out->push_back(30000);
         out->push_back(-30000);
         g.Silence(out, 2000);
       }},
  };
  testing::TempHome home(false);
  // Every case writes to the same path, overwriting the previous case's file.
  for (const Case& c : cases) {
    // A new generator for each case, so no case depends on the one before it.
    ToneGenerator gen(kRate, 3);
    gen.SetNoise(20);
    std::vector<int16_t> signal;
    c.signal(gen, &signal);
    const std::string path = home.File("empty.wav");
    ASSERT_TRUE(WriteRecording(path, signal)) << c.name;
    // Size before trimming, so the test can confirm the file was not touched.
    const long long size = FileSize(path);
    const RecordingTrim trim = TrimRecordingToVoice(path);
    EXPECT_TRUE(trim.ok) << c.name;
    EXPECT_FALSE(trim.hasVoice) << c.name << ": " << trim.voiceMs << " ms of voice ending at " << trim.voiceEndMs;
    EXPECT_FALSE(trim.cut) << c.name;
    EXPECT_EQ(trim.msAfter, trim.msBefore) << c.name;
    EXPECT_EQ(FileSize(path), size) << c.name;
  }
}

TEST(RecordingTrim, APauseInsideTheMessageKeepsBothHalves) {
  const std::vector<int16_t>& first = Message(0);
  const std::vector<int16_t>& second = Message(1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ToneGenerator gen(kRate, 5);
  gen.SetNoise(20);
  // The first message is cut at its real speech end, so the pause is exactly the 1500 ms of line
  // noise added next.
  std::vector<int16_t> signal(first.begin(), first.begin() + static_cast<size_t>(SpeechEndMs(first) * kRate / 1000));
  gen.Silence(&signal, 1500);
  // Sample index where the second message starts. The expected end is measured from here.
  const size_t secondStart = signal.size();
  Append(&signal, second);
  gen.Cadence(&signal, {425}, 6000, 500, 500, 6);

  testing::TempHome home(false);
  const std::string path = home.File("pause.wav");
  ASSERT_TRUE(WriteRecording(path, signal));
  const RecordingTrim trim = TrimRecordingToVoice(path);
  ASSERT_TRUE(trim.ok);
  EXPECT_TRUE(trim.cut);
  // For example, a second message starting at sample 40000 begins at 5000 ms; its own speech end
  // and the kept tail are added to that.
  const double expected = secondStart * 1000.0 / kRate + SpeechEndMs(second) + kVoiceTailKeptMs;
  EXPECT_NEAR(trim.msAfter, expected, kToleranceMs);
}

// A message answered by the line's busy tone: asked to, the trim ends the tail where the tone
// begins, so nothing of the line after the hang-up is kept.
TEST(RecordingTrim, TheTailEndsWhereTheBusyToneBegins) {
  const std::vector<int16_t>& speech = Message(0);
  ASSERT_FALSE(speech.empty());
  ToneGenerator gen(kRate, 7);
  gen.SetNoise(20);
  // Cut at the speech end, so the gap before the tone is exactly the 300 ms added next.
  std::vector<int16_t> signal(speech.begin(), speech.begin() + static_cast<size_t>(SpeechEndMs(speech) * kRate / 1000));
  gen.Silence(&signal, 300);
  // The point, in milliseconds, where the busy tone begins.
  const double tone_ms = signal.size() * 1000.0 / kRate;
  gen.Cadence(&signal, {425}, 6000, 500, 500, 6);
  testing::TempHome home(false);
  const std::string path = home.File("hung-up.wav");
  ASSERT_TRUE(WriteRecording(path, signal));
  // The third argument asks for the tail to end where the tone begins.
  const RecordingTrim trim = TrimRecordingToVoice(path, kVoiceTailKeptMs, true);
  ASSERT_TRUE(trim.ok);
  EXPECT_TRUE(trim.cut);
  // The cut never falls inside the voice.
  EXPECT_GE(trim.msAfter, trim.voiceEndMs);
  // Must land within 50 ms of where the tone begins.
  EXPECT_NEAR(trim.msAfter, tone_ms, 50.0) << "voice ends at " << trim.voiceEndMs << " ms";
}

TEST(RecordingTrim, LoudSpeechUpToTheEndIsNotCut) {
  const std::vector<int16_t>& speech = Message(0);
  ASSERT_FALSE(speech.empty());
  // Stopped in the middle of the message, at full level.
  std::vector<int16_t> signal = Scaled(std::vector<int16_t>(speech.begin(), speech.begin() + speech.size() / 2), 2.0);
  testing::TempHome home(false);
  const std::string path = home.File("loud.wav");
  ASSERT_TRUE(WriteRecording(path, signal));
  const RecordingTrim trim = TrimRecordingToVoice(path);
  ASSERT_TRUE(trim.ok);
  EXPECT_TRUE(trim.hasVoice);
  EXPECT_FALSE(trim.cut);
  EXPECT_EQ(trim.msAfter, trim.msBefore);
  int64_t frames = 0;
  // Only the frame count is used; the file must keep every sample.
  ReadWithSndfile(path, &frames);
  EXPECT_EQ(frames, static_cast<int64_t>(signal.size()));
}

TEST(RecordingTrim, ATailShorterThanTheKeptOneStays) {
  const std::vector<int16_t>& speech = Message(1);
  ASSERT_FALSE(speech.empty());
  // No noise is set here, unlike the other tests.
  ToneGenerator gen(kRate);
  std::vector<int16_t> signal = speech;
  // A single 300 ms tone burst followed by 200 ms of silence, so there are 500 ms after the voice.
  // The test relies on this being shorter than the default kept tail.
  gen.Cadence(&signal, {425}, 6000, 300, 200, 1);
  testing::TempHome home(false);
  const std::string path = home.File("short.wav");
  ASSERT_TRUE(WriteRecording(path, signal));
  const RecordingTrim trim = TrimRecordingToVoice(path);
  ASSERT_TRUE(trim.ok);
  EXPECT_TRUE(trim.hasVoice);
  EXPECT_FALSE(trim.cut);
  // With no tail kept at all, it is cut right after the voice.
  const RecordingTrim bare = TrimRecordingToVoice(path, 0);
  EXPECT_TRUE(bare.cut);
  EXPECT_EQ(bare.msAfter, bare.voiceEndMs);
  EXPECT_NEAR(bare.msAfter, SpeechEndMs(speech), kToleranceMs);
}

TEST(RecordingTrim, FilesItCannotTrimAreLeftAlone) {
  testing::TempHome home(false);
  // A file that does not exist gives ok == false.
  EXPECT_FALSE(TrimRecordingToVoice(home.File("missing.wav")).ok);
  // Stereo 16-bit: not a recording of this program.
  WaveFormatRecord stereo = RecordingWaveFormat(kRate);
  stereo.channels = 2;
  stereo.blockAlign = 4;
  stereo.averageBytesPerSecond = 4 * kRate;
  const std::string path = home.File("stereo.wav");
  std::unique_ptr<WaveFile> file = CreateWave(path, stereo);
  ASSERT_TRUE(file != nullptr);
  // 32000 zero samples, which is two seconds of stereo.
  std::vector<int16_t> samples(4 * kRate, 0);
  WriteWave(file.get(), samples.data(), static_cast<uint32_t>(samples.size() * 2));
  ASSERT_TRUE(CloseWave(std::move(file)));
  const long long size = FileSize(path);
  EXPECT_FALSE(TrimRecordingToVoice(path).ok);
  // The refused file keeps its size.
  EXPECT_EQ(FileSize(path), size);
}

// The span does not depend on how the stream is cut into pieces, and other rates work alike.
// The cheap count a recording asks after every piece agrees with the full result at every
// frame boundary: through the silence before the voice, the voice, and the tone after it.
TEST(VoiceActivity, SamplesSinceVoiceAgreesWithTheResult) {
  // One second of digital silence before the message.
  std::vector<int16_t> signal(kRate, 0);
  const std::vector<int16_t>& speech = Message(0);
  signal.insert(signal.end(), speech.begin(), speech.end());
  ToneGenerator gen(kRate, 9);
  gen.Cadence(&signal, {425}, 6000, 500, 500, 4);
  VoiceActivity activity(kRate);
  // Feeds exactly one analysis frame at a time, so each check falls on a frame boundary. A final
  // partial frame is not fed.
  const size_t frame = activity.frame();
  for (size_t at = 0; at + frame <= signal.size(); at += frame) {
    activity.Feed(signal.data() + at, frame);
    const VoiceSpan span = activity.Result();
    // The cheap count must equal the full result's samples after the voice end after every frame,
    // before the voice, during it, and after it.
    ASSERT_EQ(activity.SamplesSinceVoice(), span.samples - span.endSample) << "at sample " << at;
  }
  // Four 500 ms tone bursts with 500 ms gaps make 4000 ms after the voice, more than 3 s.
  EXPECT_GT(activity.SamplesSinceVoice(), static_cast<uint64_t>(kRate) * 3) << "the tone after the voice";
}

TEST(VoiceActivity, PiecesOfAnySizeGiveTheSameSpan) {
  const std::vector<int16_t>& speech = Message(0);
  ASSERT_FALSE(speech.empty());
  ToneGenerator gen(kRate, 9);
  gen.SetNoise(20);
  std::vector<int16_t> signal = speech;
  gen.Cadence(&signal, {425}, 6000, 500, 500, 4);
  // The whole signal in one call gives the reference span.
  const VoiceSpan whole = FindVoice(signal.data(), signal.size(), kRate);
  EXPECT_TRUE(whole.hasVoice);
  EXPECT_EQ(whole.samples, signal.size());

  VoiceActivity pieces(kRate);
  // Piece sizes follow cut = cut * 7 % 997 + 1, giving 1, 8, 57, 400, 807 and so on, always
  // between 1 and 997.
  size_t at = 0, cut = 1;
  while (at < signal.size()) {
    // The last piece is shortened to what remains.
    const size_t n = std::min(cut, signal.size() - at);
    pieces.Feed(signal.data() + at, n);
    at += n;
    cut = cut * 7 % 997 + 1;
  }
  const VoiceSpan stream = pieces.Result();
  EXPECT_EQ(stream.endSample, whole.endSample);
  EXPECT_EQ(stream.voiceSamples, whole.voiceSamples);

  // At other rates the span is compared in milliseconds, since sample counts differ.
  for (int rate : {7200, 9600, 16000}) {
    std::vector<int16_t> resampled = test::Resample(signal, kRate, rate);
    const VoiceSpan span = FindVoice(resampled.data(), resampled.size(), rate);
    EXPECT_TRUE(span.hasVoice) << rate;
    EXPECT_NEAR(span.endSample * 1000.0 / rate, SpeechEndMs(speech), kToleranceMs) << rate;
  }
}

}  // namespace
}  // namespace tarvolin
