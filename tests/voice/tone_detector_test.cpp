#include "voice/tone_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "support/voice_signal.h"
#include "voice/tone_generator.h"

namespace tarvolin {
namespace {

// Stores every report with the sample position of the chunk it came from.
struct RecordingSink : ToneReportSink {
  struct Cadence {
    int cycles, frequencies, tone, pause;
    uint64_t at;
  };
  struct Number {
    std::string number, history;
    uint64_t at;
  };
  std::vector<Cadence> cadences;
  std::vector<uint64_t> dial_tones;
  std::vector<uint64_t> silences;
  std::vector<Number> numbers;
  struct Repeat {
    int tone, pause;
    uint64_t at;
  };
  std::vector<Repeat> repeats;
  uint64_t position = 0;

  void OnCadence(int cycles, int frequencies, int tone, int pause) override {
    if (cycles == 0 && frequencies == 0 && tone == 0 && pause == 0)
      dial_tones.push_back(position);
    else
      cadences.push_back({cycles, frequencies, tone, pause, position});
  }
  void OnSilence() override { silences.push_back(position); }
  void OnToneRepeat(int tone, int pause) override { repeats.push_back({tone, pause, position}); }
  void OnCallerDigits(uint32_t, const char* number, const char* history) override {
    numbers.push_back({number, history, position});
  }

  // What the call-progress filter with its default settings takes for a busy signal:
  // at least 5 cycles, both frequencies matched, tone + pause at most 1600 ms.
  // Tones heard again with a busy tone's shape: tone and pause each at least 100 ms and
  // within a quarter of each other, together at most 1600 ms (what witnesses a modem's
  // busy report).
  size_t BusyShapedRepeats() const {
    return std::count_if(repeats.begin(), repeats.end(), [](const Repeat& r) {
      return r.tone >= 100 && r.pause >= 100 && r.tone + r.pause <= 1600 && SimilarWithin(r.tone, r.pause, 25);
    });
  }
  size_t BusyLike() const {
    return std::count_if(cadences.begin(), cadences.end(), [](const Cadence& c) {
      return c.cycles >= 5 && c.frequencies >= 2 && c.tone + c.pause <= 1600;
    });
  }
};

class ToneDetectorTest : public ::testing::Test {
 protected:
  void Make(int rate) {
    detector_ = ToneDetector::Create(rate);
    ASSERT_NE(detector_, nullptr);
    detector_->SetReportSink(&sink_, 30);
  }
  // Analyses the signal in chunks of the given samples (a last piece too short for a block
  // goes with the chunk before it), as a recording hands its decoded chunks on.
  void Feed(const std::vector<int16_t>& samples, size_t chunk) {
    const std::vector<uint8_t> bytes = test::PcmBytes(samples);
    for (size_t pos = 0; pos < samples.size();) {
      size_t n = std::min(chunk, samples.size() - pos);
      if (samples.size() - pos - n < kToneBlockSize) n = samples.size() - pos;
      sink_.position = detector_->sample_count();
      ASSERT_EQ(detector_->Analyse(bytes.data() + 2 * pos, static_cast<uint32_t>(2 * n)), 1);
      pos += n;
    }
  }

  std::unique_ptr<ToneDetector> detector_;
  RecordingSink sink_;
};

TEST_F(ToneDetectorTest, CreatedOnlyAboveOneHundredHertz) {
  EXPECT_EQ(ToneDetector::Create(100), nullptr);
  EXPECT_EQ(ToneDetector::Create(0), nullptr);
  EXPECT_EQ(ToneDetector::Create(-8000), nullptr);
  auto detector = ToneDetector::Create(101);
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->threshold(), 200u);
  EXPECT_EQ(detector->sample_count(), 0u);
}

TEST_F(ToneDetectorTest, RefusedChunksChangeNothing) {
  Make(8000);
  ToneGenerator generator(8000);
  std::vector<int16_t> tone;
  generator.Tone(&tone, {425}, 4000, 100);
  const std::vector<uint8_t> bytes = test::PcmBytes(tone);

  EXPECT_EQ(detector_->Analyse(bytes.data(), 2 * 255), 0);   // one sample short of a block
  EXPECT_EQ(detector_->Analyse(bytes.data(), 2 * 256 - 1), 0);
  EXPECT_EQ(detector_->Analyse(nullptr, 2 * 256), 0);
  auto unconnected = ToneDetector::Create(8000);
  EXPECT_EQ(unconnected->Analyse(bytes.data(), 2 * 256), 0);  // no report sink
  EXPECT_EQ(unconnected->sample_count(), 0u);
  EXPECT_EQ(detector_->sample_count(), 0u);
  EXPECT_EQ(detector_->threshold(), 200u);
  EXPECT_EQ(detector_->tracker().tone_start(), 0u);
  EXPECT_EQ(detector_->tracker().table(0)[0].count, 0u);

  EXPECT_EQ(detector_->Analyse(bytes.data(), 2 * 256), 1);
  EXPECT_EQ(detector_->sample_count(), 256u);
  EXPECT_EQ(detector_->threshold(), 202u);  // two sound blocks
}

struct DialToneCase {
  int rate;
  std::vector<double> frequencies;
  size_t chunk;
};

class DialTone : public ToneDetectorTest, public ::testing::WithParamInterface<DialToneCase> {};

TEST_P(DialTone, ReportedOnceAfterSevenSeconds) {
  const DialToneCase& c = GetParam();
  Make(c.rate);
  ToneGenerator generator(c.rate, 3);
  generator.SetNoise(150);
  std::vector<int16_t> signal;
  generator.Silence(&signal, 1000);
  generator.Tone(&signal, c.frequencies, 5000, 25000);
  Feed(signal, c.chunk);

  ASSERT_EQ(sink_.dial_tones.size(), 1u);
  const double at = static_cast<double>(sink_.dial_tones[0]) / c.rate;  // s
  EXPECT_GE(at, 1.0 + 7.0 - static_cast<double>(c.chunk) / c.rate);
  EXPECT_LT(at, 1.0 + 7.3);
  EXPECT_TRUE(sink_.cadences.empty());
  EXPECT_TRUE(sink_.silences.empty());
  EXPECT_TRUE(sink_.numbers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tones, DialTone,
    ::testing::Values(DialToneCase{8000, {425}, 256}, DialToneCase{8000, {425}, 8000},
                      DialToneCase{8000, {350, 440}, 1024}, DialToneCase{7200, {425}, 7168},
                      DialToneCase{11025, {400}, 4096}),
    [](const auto& info) {
      std::string name = std::to_string(info.param.rate) + "Hz";
      for (double f : info.param.frequencies) name += "_" + std::to_string(static_cast<int>(f));
      return name + "_chunk" + std::to_string(info.param.chunk);
    });

struct BusyCase {
  int rate;
  std::vector<double> frequencies;
  uint32_t tone_ms;
  uint32_t pause_ms;
};

class BusyTone : public ToneDetectorTest, public ::testing::WithParamInterface<BusyCase> {};

// Each tone start from the fourth on brings a cadence report with both peaks matched and the
// averages near the real lengths; the cycles grow by one per tone up to 10.
TEST_P(BusyTone, CadenceReportedFromTheFourthTone) {
  const BusyCase& c = GetParam();
  Make(c.rate);
  ToneGenerator generator(c.rate, 5);
  generator.SetNoise(100);
  std::vector<int16_t> signal;
  // A quiet start unlike the pauses: a lead-in within 25 % of the pause length would count
  // as the first pause.
  generator.Silence(&signal, 1500);
  generator.Cadence(&signal, c.frequencies, 3000, c.tone_ms, c.pause_ms, 15);
  Feed(signal, 256);

  ASSERT_FALSE(sink_.cadences.empty());
  const uint64_t period = uint64_t{c.tone_ms + c.pause_ms} * c.rate / 1000;
  const uint64_t fourthTone = uint64_t{1500} * c.rate / 1000 + 3 * period;
  EXPECT_GE(sink_.cadences.front().at + 256, fourthTone);
  EXPECT_LT(sink_.cadences.front().at, fourthTone + period / 4);

  int expected = 2;
  for (const auto& report : sink_.cadences) {
    EXPECT_EQ(report.cycles, std::min(expected++, 10));
    EXPECT_EQ(report.frequencies, 2);
    EXPECT_NEAR(report.tone, c.tone_ms, 40);
    EXPECT_NEAR(report.pause, c.pause_ms, 40);
  }
  EXPECT_EQ(sink_.cadences.size(), 12u);  // tones 4 to 15
  EXPECT_TRUE(sink_.dial_tones.empty());
  EXPECT_TRUE(sink_.silences.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cadences, BusyTone,
    ::testing::Values(BusyCase{8000, {425}, 500, 500}, BusyCase{8000, {480, 620}, 500, 500},
                      BusyCase{8000, {425}, 350, 350}, BusyCase{8000, {480, 620}, 250, 250},
                      BusyCase{8000, {400}, 750, 750}, BusyCase{7200, {425}, 500, 500},
                      BusyCase{11025, {480, 620}, 500, 500}),
    [](const auto& info) {
      std::string name = std::to_string(info.param.rate) + "Hz";
      for (double f : info.param.frequencies) name += "_" + std::to_string(static_cast<int>(f));
      return name + "_" + std::to_string(info.param.tone_ms) + "on" + std::to_string(info.param.pause_ms) + "off";
    });

// A busy tone is heard again at the end of its second tone, a cycle and a half in, and again
// at the end of every tone after it, with the tone's and the pause's lengths.
TEST_P(BusyTone, HeardAgainAtTheEndOfTheSecondTone) {
  const BusyCase& c = GetParam();
  Make(c.rate);
  ToneGenerator generator(c.rate, 5);
  generator.SetNoise(100);
  std::vector<int16_t> signal;
  generator.Silence(&signal, 1500);
  generator.Cadence(&signal, c.frequencies, 3000, c.tone_ms, c.pause_ms, 6);
  Feed(signal, 256);

  ASSERT_FALSE(sink_.repeats.empty());
  const uint64_t period = uint64_t{c.tone_ms + c.pause_ms} * c.rate / 1000;
  const uint64_t secondToneEnd = uint64_t{1500} * c.rate / 1000 + period + uint64_t{c.tone_ms} * c.rate / 1000;
  EXPECT_GE(sink_.repeats.front().at + 256, secondToneEnd);
  EXPECT_LT(sink_.repeats.front().at, secondToneEnd + period / 4);
  // Before any cadence report, which needs a further tone.
  ASSERT_FALSE(sink_.cadences.empty());
  EXPECT_LT(sink_.repeats.front().at, sink_.cadences.front().at);
  for (const auto& r : sink_.repeats) {
    EXPECT_NEAR(r.tone, c.tone_ms, 40);
    EXPECT_NEAR(r.pause, c.pause_ms, 40);
  }
  EXPECT_EQ(sink_.repeats.size(), 5u);  // tones 2 to 6
}

TEST_F(ToneDetectorTest, BusyToneInLargeChunks) {
  Make(8000);
  ToneGenerator generator(8000, 11);
  generator.SetNoise(150);
  std::vector<int16_t> signal;
  generator.Cadence(&signal, {425}, 3000, 500, 500, 10);
  Feed(signal, 32000);  // 64000 bytes: four seconds
  EXPECT_GE(sink_.BusyLike(), 1u);
  EXPECT_TRUE(sink_.dial_tones.empty());
}

TEST_F(ToneDetectorTest, LongCadenceIsReportedWithItsLengths) {
  // 1000 + 1000 ms: reported, but too slow for the busy filter's default limit.
  Make(8000);
  ToneGenerator generator(8000, 13);
  generator.SetNoise(150);
  std::vector<int16_t> signal;
  generator.Cadence(&signal, {425}, 3000, 1000, 1000, 8);
  Feed(signal, 4000);
  ASSERT_FALSE(sink_.cadences.empty());
  EXPECT_NEAR(sink_.cadences.back().tone, 1000, 40);
  EXPECT_NEAR(sink_.cadences.back().pause, 1000, 40);
  EXPECT_EQ(sink_.BusyLike(), 0u);
}

TEST_F(ToneDetectorTest, TonesOutsideTheBandMakeNoCadence) {
  Make(8000);
  ToneGenerator generator(8000, 17);
  generator.SetNoise(150);
  std::vector<int16_t> signal;
  generator.Cadence(&signal, {1000}, 3000, 500, 500, 12);
  generator.Cadence(&signal, {150}, 3000, 500, 500, 12);
  Feed(signal, 8000);
  EXPECT_TRUE(sink_.cadences.empty());
  EXPECT_TRUE(sink_.dial_tones.empty());
}

TEST_F(ToneDetectorTest, ThirtySecondsOfQuietGiveOneSilenceReport) {
  Make(8000);
  ToneGenerator generator(8000, 19);
  generator.SetNoise(60);  // mean absolute amplitude about 48
  std::vector<int16_t> signal;
  generator.Tone(&signal, {425}, 3000, 500);
  const uint64_t quietFrom = signal.size();
  generator.Silence(&signal, 30100);
  Feed(signal, 8000);
  ASSERT_EQ(sink_.silences.size(), 1u);
  EXPECT_GE(sink_.silences[0] + 8000, quietFrom + 30 * 8000);

  // Another 29 s of quiet: the next report is due only 30 s after the first.
  std::vector<int16_t> more;
  generator.Silence(&more, 29000);
  Feed(more, 8000);
  EXPECT_EQ(sink_.silences.size(), 1u);
  generator.Silence(&more, 2000);
  Feed(std::vector<int16_t>(more.end() - 16000, more.end()), 8000);
  EXPECT_EQ(sink_.silences.size(), 2u);
}

TEST_F(ToneDetectorTest, SoundRestartsTheQuietPeriod) {
  Make(8000);
  ToneGenerator generator(8000, 23);
  generator.SetNoise(60);
  std::vector<int16_t> signal;
  generator.Silence(&signal, 20000);
  generator.Tone(&signal, {425}, 3000, 300);
  generator.Silence(&signal, 20000);
  generator.Tone(&signal, {1200}, 3000, 300);  // any sound, not only the tone band
  generator.Silence(&signal, 29500);
  Feed(signal, 8000);
  EXPECT_TRUE(sink_.silences.empty());
}

TEST_F(ToneDetectorTest, ThresholdSinksEarlyInQuietToNoLessThan120) {
  Make(8000);
  ToneGenerator generator(8000, 29);
  generator.SetNoise(40);
  std::vector<int16_t> quiet;
  generator.Silence(&quiet, 3000);
  // Two blocks per 256-sample chunk. The first two quiet blocks open the quiet period (the
  // clock's 0 stands for none); from then on each block lowers the threshold by one.
  std::vector<uint32_t> thresholds;
  for (size_t pos = 0; pos + 256 <= quiet.size(); pos += 256) {
    Feed(std::vector<int16_t>(quiet.begin() + pos, quiet.begin() + pos + 256), 256);
    thresholds.push_back(detector_->threshold());
  }
  EXPECT_EQ(thresholds[0], 200u);
  for (size_t i = 1; i < thresholds.size(); ++i) {
    const uint32_t expected = std::max<uint32_t>(120, 200 - 2 * static_cast<uint32_t>(i));
    EXPECT_EQ(thresholds[i], expected) << "chunk " << i;
  }
  EXPECT_EQ(thresholds.back(), 120u);

  // Sound raises it by one per block; quiet later than 2 s into a quiet period leaves it.
  std::vector<int16_t> tone;
  generator.Tone(&tone, {425}, 3000, 1024);  // 64 blocks
  Feed(tone, 1024);
  EXPECT_EQ(detector_->threshold(), 120u + 64);
}

TEST_F(ToneDetectorTest, QuietLongAfterTheThresholdSettledLeavesIt) {
  Make(8000);
  ToneGenerator generator(8000, 31);
  generator.SetNoise(40);
  std::vector<int16_t> signal;
  generator.Silence(&signal, 1000);  // about 61 blocks lower it
  Feed(signal, 8000);
  const uint32_t after1s = detector_->threshold();
  EXPECT_LT(after1s, 145u);
  EXPECT_GT(after1s, 135u);
  signal.clear();
  generator.Silence(&signal, 1000);
  Feed(signal, 8000);
  EXPECT_EQ(detector_->threshold(), 120u);
  signal.clear();
  generator.Tone(&signal, {425}, 3000, 1000);
  generator.Silence(&signal, 5000);
  Feed(signal, 8000);
  // 63 sound blocks, then 2 s of lowering again, floor 120.
  EXPECT_EQ(detector_->threshold(), 120u);
}

TEST_F(ToneDetectorTest, NoSpuriousReportsWhereA32BitSampleClockWouldWrap) {
  // 4294967296 / 1000 samples: at 8000 Hz a millisecond clock made from a 32-bit product of
  // the sample count would jump back after about 537 s.
  Make(8000);
  ToneGenerator generator(8000, 37);
  generator.SetNoise(40);
  std::vector<int16_t> block;
  generator.Silence(&block, 10000);
  for (int i = 0; i < 52; ++i) Feed(block, 8000);  // 520 s of quiet
  const size_t silencesBefore = sink_.silences.size();
  EXPECT_EQ(silencesBefore, 17u);  // one per 30 s (the first period starts one block late)
  std::vector<int16_t> tone;
  generator.Tone(&tone, {425}, 3000, 500);
  Feed(tone, 4000);
  for (int i = 0; i < 2; ++i) Feed(block, 8000);  // quiet from 520.5 s to 540.5 s
  EXPECT_EQ(sink_.silences.size(), silencesBefore);
  EXPECT_TRUE(sink_.dial_tones.empty());
}

// The test's own table of the two-of-six signalling frequencies.
std::vector<double> MfPair(char symbol) {
  switch (symbol) {
    case '1': return {700, 900};
    case '2': return {700, 1100};
    case '3': return {900, 1100};
    case '4': return {700, 1300};
    case '5': return {900, 1300};
    case '6': return {1100, 1300};
    case '7': return {700, 1500};
    case '8': return {900, 1500};
    case '9': return {1100, 1500};
    case '0': return {1300, 1500};
    case 'p': return {1300, 1700};
    default: return {1100, 1700};  // 's'
  }
}

TEST_F(ToneDetectorTest, CallerNumberInNoise) {
  struct Case {
    const char* arrival;
    const char* number;  // nullptr: nothing reported
    uint32_t tone_ms, gap_ms;
  } cases[] = {
      {"s12345678s", "87654321", 60, 40},
      {"s1p345678s", "87654331", 60, 40},
      {"s9087p6p5s", "55667809", 45, 45},
      {"s987p6p5s", nullptr, 60, 40},     // seven digits
      {"s0p9p8p7ps", nullptr, 60, 40},    // 'p' first
      {"s40p2p7153s", nullptr, 45, 45},   // nine symbols between the start symbols
  };
  for (const Case& c : cases) {
    detector_.reset();
    sink_ = RecordingSink{};
    Make(8000);
    ToneGenerator generator(8000, 41);
    generator.SetNoise(30);
    std::vector<int16_t> signal;
    generator.Silence(&signal, 500);
    for (const char* s = c.arrival; *s; ++s) {
      generator.Tone(&signal, MfPair(*s), 4000, c.tone_ms);
      generator.Silence(&signal, c.gap_ms);
    }
    generator.Silence(&signal, 500);
    Feed(signal, 4000);
    if (c.number != nullptr) {
      const std::string arrival(c.arrival);
      ASSERT_EQ(sink_.numbers.size(), 1u) << c.arrival;
      EXPECT_EQ(sink_.numbers[0].number, c.number);
      EXPECT_EQ(sink_.numbers[0].history, std::string(arrival.rbegin(), arrival.rend()));
    } else {
      EXPECT_TRUE(sink_.numbers.empty()) << c.arrival;
    }
    EXPECT_TRUE(sink_.dial_tones.empty());
  }
}

TEST_F(ToneDetectorTest, GeneratedCallerNumbersAreRead) {
  for (const char* number : {"12345678", "11223344", "00000000", "49500017"}) {
    detector_.reset();
    sink_ = RecordingSink{};
    Make(8000);
    ToneGenerator generator(8000, 43);
    generator.SetNoise(30);
    std::vector<int16_t> signal;
    generator.Silence(&signal, 300);
    const std::string symbols = MfNumberSymbols(number);
    EXPECT_EQ(symbols.size(), 10u);
    generator.MfSymbols(&signal, symbols, 4000, 50, 50);
    generator.Silence(&signal, 300);
    Feed(signal, 8000);
    ASSERT_EQ(sink_.numbers.size(), 1u) << number;
    EXPECT_EQ(sink_.numbers[0].number, number);
  }
  EXPECT_EQ(MfNumberSymbols("1234567"), "");
  EXPECT_EQ(MfNumberSymbols("1234567x"), "");
}

TEST_F(ToneDetectorTest, TouchToneKeysAreNoCallerNumberNorBusy) {
  Make(8000);
  ToneGenerator generator(8000, 47);
  generator.SetNoise(100);
  std::vector<int16_t> signal;
  for (int i = 0; i < 6; ++i) generator.Dtmf(&signal, "0123456789*#ABCD", 4000, 100, 100);
  Feed(signal, 8000);
  EXPECT_TRUE(sink_.numbers.empty());
  EXPECT_EQ(sink_.BusyLike(), 0u);
  EXPECT_TRUE(sink_.dial_tones.empty());
}

TEST_F(ToneDetectorTest, SpeechIsNeitherBusyNorDialTone) {
  testing::TempHome home(false);
  const char* text =
      "Hello, this is Margaret from the surgery. I am calling about your appointment on "
      "Thursday morning at half past nine. Could you please ring us back when you have a "
      "moment? Our number is five five five, one two three four. The line is open from eight "
      "until six, Monday to Friday. If the time does not suit you, we can find another one "
      "next week. Thank you, and have a lovely afternoon. Goodbye.";
  struct Voice {
    const char* name;
    int speed;
  } voices[] = {{"en", 150}, {"en-us+m3", 120}, {"en+f3", 175}, {"de", 140}};
  for (const Voice& v : voices) {
    std::vector<int16_t> speech = test::RenderSpeech(text, v.name, v.speed, 8000, home.path());
    ASSERT_GT(speech.size(), 8000u * 15) << v.name;
    test::AddNoise(&speech, 120, 53);
    // A caller who pauses and talks on: the speech twice with a short pause.
    std::vector<int16_t> call(speech);
    ToneGenerator generator(8000, 59);
    generator.SetNoise(120);
    generator.Silence(&call, 1500);
    call.insert(call.end(), speech.begin(), speech.end());

    detector_.reset();
    sink_ = RecordingSink{};
    Make(8000);
    Feed(call, 8000);
    EXPECT_EQ(sink_.BusyLike(), 0u) << v.name;
    // No tone of the voice is heard again as a busy tone would be: a stray modem busy report
    // during a message finds no witness.
    EXPECT_EQ(sink_.BusyShapedRepeats(), 0u) << v.name;
    EXPECT_TRUE(sink_.dial_tones.empty()) << v.name;
    EXPECT_TRUE(sink_.silences.empty()) << v.name;
  }
}

TEST_F(ToneDetectorTest, SpeechLikeSignalIsNeitherBusyNorDialTone) {
  Make(8000);
  std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 90);
  test::AddNoise(&speech, 150, 61);
  Feed(speech, 8000);
  EXPECT_EQ(sink_.BusyLike(), 0u);
  EXPECT_EQ(sink_.BusyShapedRepeats(), 0u);
  EXPECT_TRUE(sink_.dial_tones.empty());
}

TEST_F(ToneDetectorTest, MusicIsNeitherBusyNorDialTone) {
  for (bool staccato : {false, true}) {
    detector_.reset();
    sink_ = RecordingSink{};
    Make(8000);
    std::vector<int16_t> music = test::MusicSignal(8000, 60, staccato);
    test::AddNoise(&music, 150, 67);
    Feed(music, 8000);
    EXPECT_EQ(sink_.BusyLike(), 0u) << (staccato ? "staccato" : "legato");
    EXPECT_EQ(sink_.BusyShapedRepeats(), 0u) << (staccato ? "staccato" : "legato");
    EXPECT_TRUE(sink_.dial_tones.empty()) << (staccato ? "staccato" : "legato");
    EXPECT_TRUE(sink_.numbers.empty());
  }
}

// A busy tone after speech, as when the caller hangs up after a message.
TEST_F(ToneDetectorTest, BusyToneAfterSpeech) {
  Make(8000);
  std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 20);
  test::AddNoise(&signal, 150, 71);
  ToneGenerator generator(8000, 73);
  generator.SetNoise(150);
  generator.Cadence(&signal, {480, 620}, 2500, 500, 500, 10);
  Feed(signal, 8000);
  EXPECT_GE(sink_.BusyLike(), 1u);
  EXPECT_GE(sink_.BusyShapedRepeats(), 8u);  // tones 2 to 10
  EXPECT_TRUE(sink_.dial_tones.empty());
}

}  // namespace
}  // namespace tarvolin
