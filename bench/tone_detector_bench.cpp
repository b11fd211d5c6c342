// Speed of the software tone detector on 8000 Hz audio, chunk by chunk as a recording hands
// its PCM on (64000 bytes, four seconds, per call). The counter x_real_time is seconds of
// audio analysed per second of CPU time.
//   Sound: every block loud enough to be transformed (the slowest case).
//   Busy: a 425 Hz busy cadence in line noise (half the blocks transformed).
//   Quiet: line noise below the level threshold (no transforms).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "voice/tone_detector.h"
#include "voice/tone_generator.h"

namespace {

using namespace tarvolin;

constexpr int kRate = 8000;
constexpr uint32_t kChunkBytes = 8 * kRate;
constexpr uint32_t kSeconds = 32;

struct NullSink : ToneReportSink {
  int reports = 0;
  void OnCadence(int, int, int, int) override { ++reports; }
  void OnSilence() override { ++reports; }
  void OnCallerDigits(uint32_t, const char*, const char*) override { ++reports; }
};

std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto u = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(u & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

std::vector<uint8_t> Signal(int kind) {
  ToneGenerator generator(kRate, 9);
  generator.SetNoise(100);
  std::vector<int16_t> samples;
  if (kind == 0) {
    // A chord changing every second: always loud, always in the tone band and beyond.
    for (uint32_t s = 0; s < kSeconds; ++s)
      generator.Tone(&samples, {300.0 + 20 * (s % 7), 620, 1100 + 40.0 * (s % 5)}, 3000, 1000);
  } else if (kind == 1) {
    generator.Cadence(&samples, {425}, 3000, 500, 500, kSeconds);
  } else {
    generator.Silence(&samples, kSeconds * 1000);
  }
  return Bytes(samples);
}

void BM_Analyse(benchmark::State& state) {
  const std::vector<uint8_t> pcm = Signal(static_cast<int>(state.range(0)));
  NullSink sink;
  for (auto _ : state) {
    auto detector = ToneDetector::Create(kRate);
    detector->SetReportSink(&sink, 30);
    for (size_t pos = 0; pos < pcm.size(); pos += kChunkBytes) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunkBytes, pcm.size() - pos));
      benchmark::DoNotOptimize(detector->Analyse(pcm.data() + pos, n));
    }
  }
  benchmark::DoNotOptimize(sink.reports);
  state.counters["x_real_time"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Analyse)->ArgName("signal")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
