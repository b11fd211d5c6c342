// How the playback stream paces a greeting against the line, in real time, on this machine:
// PlayVoiceFile writes to a model of a modem line that plays its queued audio at the codec's
// byte rate and runs dry when the program falls behind. A touch-tone key arrives at a random
// moment of each greeting and ends it the way a key with touch-tone-stops-voice does (the
// stop is taken inside the read that finds the key), and the audio still queued then is the
// key-to-silence figure.
//
// Printed per run and in all: key to silence (ms), the smallest audio queue seen just before
// a write (ms; the margin against a gap), and the gaps (the line ran dry: count, longest, sum).
// With --load N, N threads spin on the processors for the whole run, so the stream's thread
// has to compete for a core as on a busy machine.
//
//   playback_pacing_bench [--runs N=10] [--seconds S=3] [--load N=0] [--codec NAME=ULAW]
//                         [--rate HZ=8000] [--trace 1]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/wave_file.h"
#include "platform/paths.h"
#include "voice/codec_registry.h"
#include "voice/tone_generator.h"
#include "voice/voice_stream.h"

namespace {

using namespace tarvolin;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Modem bytes per second of the codec at the rate, measured by encoding one second of PCM.
double CodecBytesPerSecond(const char* codec, int rate) {
  VoiceCodecPtr encoder = MakeVoiceCodec(codec, true);
  if (!encoder) return 0;
  ToneGenerator gen(rate);
  std::vector<int16_t> pcm;
  gen.Tone(&pcm, {440.0}, 3000, 1000);
  std::vector<uint8_t> out(pcm.size() * 4 + 64);
  uint32_t in = static_cast<uint32_t>(pcm.size() * 2);
  uint32_t produced = static_cast<uint32_t>(out.size());
  if (EncodeVoice(encoder.get(), reinterpret_cast<const uint8_t*>(pcm.data()), &in, out.data(), &produced) < 1 ||
      in == 0)
    return 0;
  return produced * (static_cast<double>(pcm.size() * 2) / in);
}

struct RunFigures {
  double keyToSilenceMs = -1;
  double smallestQueueMs = 1e9;  // before a write, after the first
  int gaps = 0;
  double longestGapMs = 0;
  double gapSumMs = 0;
  int writes = 0;
};

// The line: plays the bytes written in real time after what is queued; a key comes at keyMs.
class ModelLine : public VoicePort {
 public:
  ModelLine(const char* codec, int rate, double bytesPerSecond, double keyMs)
      : codec_(codec), rate_(rate), bps_(bytesPerSecond), key_ms_(keyMs) {}

  const char* VoicePortName() const override { return "BENCH"; }
  const char* VoiceCodecName() const override { return codec_; }
  int VoiceSampleRate() const override { return rate_; }
  uint32_t VoiceBreakCount() const override { return breaks_; }
  void ClearVoiceBreak() override { breaks_ = 0; }

  size_t WriteVoice(const uint8_t*, size_t size) override {
    const double now = MsSince(start_);
    if (started_) {
      const double queued = queue_end_ - now;
      // The smallest queue counts once the stream has filled the line up to its lead.
      if (filled_) figures_.smallestQueueMs = std::min(figures_.smallestQueueMs, queued);
      if (queued >= kPlaybackLeadMs - 1.0) filled_ = true;
      if (trace) std::printf("    write %zu bytes at %.1f ms: %.1f ms queued\n", size, now, queued);
      if (queued < 0) {
        ++figures_.gaps;
        figures_.gapSumMs += -queued;
        figures_.longestGapMs = std::max(figures_.longestGapMs, -queued);
      }
    }
    started_ = true;
    queue_end_ = std::max(queue_end_, now) + size * 1000.0 / bps_;
    ++figures_.writes;
    return size;
  }
  // The key is "read" once its moment has come: the stop is taken here, as the line's
  // event decoding does inside the read, and the line plays out what it holds.
  size_t ReadArrived(uint8_t*, size_t) override {
    const double now = MsSince(start_);
    if (breaks_ == 0 && now >= key_ms_) {
      ++breaks_;
      figures_.keyToSilenceMs = std::max(queue_end_, key_ms_) - key_ms_;
    }
    return 0;
  }
  bool WaitInput(int timeoutMs) override {
    const double now = MsSince(start_);
    const double until = now + timeoutMs;
    if (breaks_ == 0 && key_ms_ <= until) {
      if (key_ms_ > now) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(key_ms_ - now));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  size_t ReadVoiceData(uint8_t*, size_t, int) override { return 0; }
  ToneDetector* VoiceToneDetector() override { return nullptr; }

  const RunFigures& figures() const { return figures_; }
  bool trace = false;

 private:
  const char* codec_;
  int rate_;
  double bps_;
  double key_ms_;
  Clock::time_point start_ = Clock::now();
  bool started_ = false;
  bool filled_ = false;
  double queue_end_ = 0;
  uint32_t breaks_ = 0;
  RunFigures figures_;
};

const char* Arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, std::atoi(Arg(argc, argv, "--runs", "10")));
  const double seconds = std::max(1.0, std::atof(Arg(argc, argv, "--seconds", "3")));
  const int load = std::max(0, std::atoi(Arg(argc, argv, "--load", "0")));
  const char* codec = Arg(argc, argv, "--codec", "ULAW");
  const int rate = std::atoi(Arg(argc, argv, "--rate", "8000"));

  const double bps = CodecBytesPerSecond(codec, rate);
  if (bps <= 0) {
    std::fprintf(stderr, "playback_pacing_bench: codec %s does not encode\n", codec);
    return 2;
  }
  const std::string folder = PrivateTempDirectory();
  if (folder.empty()) return 2;
  const std::string greeting = folder + "pacing-bench-greeting.wav";
  {
    ToneGenerator gen(rate);
    gen.SetNoise(200);
    std::vector<int16_t> pcm;
    gen.Tone(&pcm, {300.0, 700.0, 1300.0}, 4000, static_cast<uint32_t>(seconds * 1000 + 1000));
    std::unique_ptr<WaveFile> file = CreateWaveForRecording(greeting, static_cast<uint32_t>(rate));
    if (!file) return 2;
    WriteWave(file.get(), pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
    CloseWave(std::move(file));
  }

  std::atomic<bool> spinning{true};
  std::vector<std::thread> spinners;
  for (int i = 0; i < load; ++i)
    spinners.emplace_back([&spinning] {
      volatile uint64_t x = 0;
      while (spinning.load(std::memory_order_relaxed)) x = x + 1;
    });

  std::printf("playback pacing: %s at %d Hz, %d runs of %.1f s, %d spinning threads, lead %u ms\n", codec, rate,
              runs, seconds, load, kPlaybackLeadMs);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> keyAt(1000.0, seconds * 1000.0);
  std::vector<double> silences;
  int gaps = 0;
  double longest = 0, gapSum = 0, smallest = 1e9;
  for (int run = 0; run < runs; ++run) {
    ModelLine line(codec, rate, bps, keyAt(rng));
    line.trace = std::atoi(Arg(argc, argv, "--trace", "0")) != 0;
    PlayVoiceFile(&line, greeting.c_str());
    const RunFigures& f = line.figures();
    std::printf("  run %2d: key to silence %6.1f ms, smallest queue %6.1f ms, %d writes, %d gaps (longest %.1f ms)\n",
                run + 1, f.keyToSilenceMs, f.smallestQueueMs, f.writes, f.gaps, f.longestGapMs);
    silences.push_back(f.keyToSilenceMs);
    gaps += f.gaps;
    gapSum += f.gapSumMs;
    longest = std::max(longest, f.longestGapMs);
    smallest = std::min(smallest, f.smallestQueueMs);
  }
  spinning = false;
  for (std::thread& t : spinners) t.join();
  RemoveFile(greeting);

  std::sort(silences.begin(), silences.end());
  double sum = 0;
  for (double s : silences) sum += s;
  std::printf("key-to-silence: min %.1f ms, mean %.1f ms, max %.1f ms\n", silences.front(), sum / silences.size(),
              silences.back());
  std::printf("line queue before a write: smallest %.1f ms\n", smallest);
  std::printf("gaps (line ran dry): %d, longest %.1f ms, %.1f ms in all\n", gaps, longest, gapSum);
  return 0;
}
