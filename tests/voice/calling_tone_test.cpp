// The software detector hears a calling fax or data machine in recorded audio, and nothing
// else: speech, music, busy and dial tone, a single beep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/voice_signal.h"
#include "voice/tone_detector.h"
#include "voice/tone_generator.h"

namespace tarvolin {
namespace {

// Keeps each calling-tone report with the sample position that the loop set before the chunk that
// raised it. The other report kinds are ignored.
struct CallingSink : ToneReportSink {
  std::vector<std::pair<int, uint64_t>> tones;  // hertz, sample position of the chunk
  uint64_t position = 0;
  void OnCadence(int, int, int, int) override {}
  void OnSilence() override {}
  void OnCallerDigits(uint32_t, const char*, const char*) override {}
  void OnCallingTone(int hertz) override { tones.emplace_back(hertz, position); }
};

// One scenario: a signal maker run at a sample rate, the frequency that every report must carry,
// and the latest time in seconds for the first report.
struct Case {
  const char* name;
  int rate;
  std::vector<int16_t> (*make)(int rate);
  int hertz;          // the tone expected; 0: none
  double by_seconds;  // the first report by then
};

std::vector<int16_t> Fax(int rate) {
  ToneGenerator g(rate);
  g.SetNoise(20.0);
  std::vector<int16_t> pcm;
  g.Silence(&pcm, 700);
  g.Cadence(&pcm, {1100.0}, 8000, 500, 3000, 3);
  return pcm;
}
// Same 1100 Hz cadence as Fax, but at a lower level (1500 against 8000), with heavier noise (150
// against 20) and no leading silence.
std::vector<int16_t> QuietFaxOnNoise(int rate) {
  ToneGenerator g(rate);
  g.SetNoise(150.0);
  std::vector<int16_t> pcm;
  g.Cadence(&pcm, {1100.0}, 1500, 550, 3050, 3);
  return pcm;
}
std::vector<int16_t> DataModem(int rate) {
  ToneGenerator g(rate);
  g.SetNoise(20.0);
  std::vector<int16_t> pcm;
  g.Silence(&pcm, 300);
  g.Cadence(&pcm, {1300.0}, 8000, 600, 1800, 3);
  return pcm;
}
// A single burst followed by silence must not count as a cadence.
std::vector<int16_t> OneBeep(int rate) {
  ToneGenerator g(rate);
  std::vector<int16_t> pcm;
  g.Tone(&pcm, {1100.0}, 8000, 500);
  g.Silence(&pcm, 6000);
  return pcm;
}
// Bursts four times as long as Fax's (2000 against 500), so the length check must reject them.
std::vector<int16_t> SteadyTone(int rate) {  // too long for a calling tone
  ToneGenerator g(rate);
  std::vector<int16_t> pcm;
  g.Cadence(&pcm, {1100.0}, 8000, 2000, 1500, 3);
  return pcm;
}
// Ten even on/off bursts at 425 Hz, far from both calling frequencies.
std::vector<int16_t> Busy(int rate) {
  ToneGenerator g(rate);
  std::vector<int16_t> pcm;
  g.Cadence(&pcm, {425.0}, 8000, 500, 500, 10);
  return pcm;
}
std::vector<int16_t> Speech(int rate) { return test::SpeechLikeSignal(rate, 12.0); }
std::vector<int16_t> Music(int rate) { return test::MusicSignal(rate, 12.0, true); }

class CallingToneTest : public ::testing::TestWithParam<Case> {};

TEST_P(CallingToneTest, HeardOnlyAtItsCadence) {
  const Case& c = GetParam();
  auto detector = ToneDetector::Create(c.rate);
  ASSERT_NE(detector, nullptr);
  CallingSink sink;
  detector->SetReportSink(&sink, 30);
  const std::vector<int16_t> samples = c.make(c.rate);
  const std::vector<uint8_t> bytes = test::PcmBytes(samples);
  // At 8000 Hz a chunk is 320 samples (640 bytes); at 7200 Hz it is 288. Any tail shorter than a
  // chunk is never analysed.
  const size_t chunk = static_cast<size_t>(c.rate) / 25;  // 40 ms: more than one block
  for (size_t pos = 0; pos + chunk <= samples.size(); pos += chunk) {
    // Set before Analyse so that reports raised inside the call carry this chunk's start.
    sink.position = pos;
    // Samples are 16-bit, so byte offsets and lengths are twice the sample values.
    ASSERT_EQ(detector->Analyse(bytes.data() + 2 * pos, static_cast<uint32_t>(2 * chunk)), 1);
  }
  if (c.hertz == 0) {
    EXPECT_TRUE(sink.tones.empty()) << sink.tones.size() << " reports, the first " << sink.tones[0].first;
    return;
  }
  ASSERT_FALSE(sink.tones.empty());
  for (const auto& [hertz, at] : sink.tones) EXPECT_EQ(hertz, c.hertz);
  // The chunk start in seconds; for example, position 24000 at 8000 Hz gives 3.0 s.
  const double first = static_cast<double>(sink.tones[0].second) / c.rate;
  EXPECT_LE(first, c.by_seconds);
  std::printf("calling-tone | %s at %d Hz | %zu report(s), the first at %.2f s\n", c.name, c.rate,
              sink.tones.size(), first);
}

// Fax also runs at 7200 Hz to cover a second rate. Each test takes its name from Case::name.
INSTANTIATE_TEST_SUITE_P(
    Signals, CallingToneTest,
    ::testing::Values(Case{"FaxCng", 8000, Fax, 1100, 5.0}, Case{"FaxCngAt7200", 7200, Fax, 1100, 5.0},
                      Case{"QuietFaxOnANoisyLine", 8000, QuietFaxOnNoise, 1100, 5.0},
                      Case{"DataModem1300", 8000, DataModem, 1300, 3.5}, Case{"OneBeep", 8000, OneBeep, 0, 0},
                      Case{"SteadyTone", 8000, SteadyTone, 0, 0}, Case{"BusyTone", 8000, Busy, 0, 0},
                      Case{"Speech", 8000, Speech, 0, 0}, Case{"Music", 8000, Music, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin
