// Encoding and decoding speed of every voice codec on 8000 Hz speech-like audio, chunk by
// chunk as the voice streams run them (64000 bytes of PCM, four seconds, per encoder call;
// up to 64000 modem bytes per decoder call). The counter x_real_time is seconds of audio
// processed per second of CPU time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"

namespace {

using namespace tarvolin;

constexpr int kRate = 8000;
constexpr uint32_t kChunk = 8 * kRate;  // bytes
constexpr double kSeconds = 32.0;

const char* const kCodecs[] = {"Rockwell2", "Rockwell3", "Rockwell4", "8bitPCM", "8bitSIG",
                               "16bit",     "ALAW",      "ULAW",      "GSM",     "GSMH",
                               "Zyxel2",    "Zyxel3",    "Zyxel4",    "Zyxel3N"};

// Harmonics of a gliding pitch under a syllable envelope: enough like speech to keep the
// adaptive quantisers moving.
const std::vector<uint8_t>& Pcm() {
  static const std::vector<uint8_t> pcm = [] {
    const size_t n = static_cast<size_t>(kSeconds * kRate);
    std::vector<uint8_t> out(2 * n);
    const double pi = std::acos(-1.0);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      phase += 2 * pi * (140 + 40 * std::sin(2 * pi * 0.7 * t)) / kRate;
      double v = 0;
      for (int k = 1; k <= 10; ++k) v += std::sin(k * phase) / k;
      const double env = std::fabs(std::sin(pi * 4 * t));
      const auto s = static_cast<int16_t>(std::lround(9000 * env * v));
      out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    return out;
  }();
  return pcm;
}

// Runs the whole input through a fresh codec, chunk bytes per call; returns the output size.
size_t RunStream(const char* name, bool encode, const std::vector<uint8_t>& in,
                 std::vector<uint8_t>* buffer) {
  VoiceCodec* codec = CreateVoiceCodec(name, encode);
  size_t total = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, in.size() - pos));
    uint32_t written = static_cast<uint32_t>(buffer->size());
    const int ok = encode ? EncodeVoice(codec, in.data() + pos, &n, buffer->data(), &written)
                          : DecodeVoice(codec, in.data() + pos, &n, buffer->data(), &written);
    if (!ok || n == 0) break;
    benchmark::DoNotOptimize(buffer->data());
    total += written;
    pos += n;
  }
  FreeVoiceCodec(codec);
  return total;
}

void BM_Encode(benchmark::State& state, const char* name) {
  std::vector<uint8_t> buffer(2 * kChunk + 16);
  for (auto _ : state) benchmark::DoNotOptimize(RunStream(name, true, Pcm(), &buffer));
  state.counters["x_real_time"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Decode(benchmark::State& state, const char* name) {
  // The modem stream of the audio, its DLE doubling removed as the serial port does.
  std::vector<uint8_t> buffer(16 * kChunk + 4096);
  VoiceCodec* codec = CreateVoiceCodec(name, true);
  std::vector<uint8_t> shielded;
  const std::vector<uint8_t>& pcm = Pcm();
  for (size_t pos = 0; pos < pcm.size();) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, pcm.size() - pos));
    uint32_t written = static_cast<uint32_t>(buffer.size());
    if (!EncodeVoice(codec, pcm.data() + pos, &n, buffer.data(), &written) || n == 0) break;
    shielded.insert(shielded.end(), buffer.begin(), buffer.begin() + written);
    pos += n;
  }
  FreeVoiceCodec(codec);
  const std::vector<uint8_t> stream = RemoveDleShielding(shielded.data(), shielded.size()).data;
  for (auto _ : state) benchmark::DoNotOptimize(RunStream(name, false, stream, &buffer));
  state.counters["x_real_time"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

const bool kRegistered = [] {
  for (const char* name : kCodecs) {
    benchmark::RegisterBenchmark((std::string("Encode/") + name).c_str(), BM_Encode, name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Decode/") + name).c_str(), BM_Decode, name)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
