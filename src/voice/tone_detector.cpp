/*
 * Cuts each PCM chunk into 256-sample blocks that start every 128 samples and sorts them by mean
 * absolute amplitude against the adaptive threshold. Quiet blocks run the silence timer and tell
 * the trackers that no tone is present. Loud blocks go through the FFT, and their two strongest
 * bins go to the cadence tracker, the number receiver and the calling-tone tracker. Each block is
 * stamped on the millisecond clock from sample_count_ plus its offset in the chunk, so the clock
 * keeps running across chunks.
 */
#include "voice/tone_detector.h"

#include <algorithm>
#include <cstdlib>

#include "voice/pcm_codecs.h"

namespace tarvolin {

std::unique_ptr<ToneDetector> ToneDetector::Create(int sampleRate) {
  if (sampleRate <= 100) return nullptr;
  return std::unique_ptr<ToneDetector>(new ToneDetector(sampleRate));
}

ToneDetector::ToneDetector(int sampleRate) : sample_rate_(sampleRate) {
  for (uint32_t k = 0; k < bin_frequency_.size(); ++k) {
    // Each bin's frequency is rounded to the nearest 10 Hz: at 8000 Hz, bin 3 is 8000*3/256 = 93
    // by integer division, and (93+5)/10*10 gives 90.
    const uint64_t f = uint64_t{static_cast<uint32_t>(sampleRate)} * k / kToneBlockSize;
    bin_frequency_[k] = static_cast<uint32_t>((f + 5) / 10 * 10);
  }
}

void ToneDetector::SetReportSink(ToneReportSink* sink, uint32_t silenceLimitSeconds) {
  sink_ = sink;
  silence_limit_s_ = silenceLimitSeconds;
}

uint32_t ToneDetector::ClockAt(uint64_t sample) const {
  // 64-bit arithmetic: the millisecond clock runs on smoothly and wraps only as a 32-bit
  // millisecond count, which the unsigned differences of the trackers survive.
  return static_cast<uint32_t>(sample * 1000 / static_cast<uint32_t>(sample_rate_));
}

int ToneDetector::Analyse(const uint8_t* pcm, uint32_t bytes) {
  const uint32_t n = bytes / 2;
  if (pcm == nullptr || sink_ == nullptr || n < kToneBlockSize) return 0;
  // The last blocks of a chunk can be short: with 300 samples the blocks start at 0, 128 and 256
  // and hold 256, 172 and 44 samples. The level is averaged over the samples present.
  for (uint32_t start = 0; start < n; start += kToneBlockSize / 2) {
    const uint32_t copied = std::min(kToneBlockSize, n - start);
    uint32_t sum = 0;
    const uint8_t* p = pcm + 2 * size_t{start};
    for (uint32_t i = 0; i < copied; ++i) {
      const int32_t x = ReadPcmSample(p + 2 * i);
      input_[i] = x;
      sum += static_cast<uint32_t>(std::abs(x));
    }
    const uint32_t level = sum / copied;
    const uint32_t t = ClockAt(sample_count_ + start);
    if (level < threshold_)
      QuietBlock(t);
    else
      SoundBlock(t, copied);
  }
  sample_count_ += n;
  return 1;
}

void ToneDetector::ReportSilence() {
  if (sink_) sink_->OnSilence();
}

void ToneDetector::QuietBlock(uint32_t t) {
  tracker_.NoTone(t, sink_);
  calling_.Block(t, 0, sink_);
  if (quiet_start_ == 0) {
    quiet_start_ = t;
    return;
  }
  // After the report quiet_start_ goes back to 0, so the next quiet block starts a new period and
  // a further report needs another full limit.
  if (t - quiet_start_ >= silence_limit_s_ * 1000u) {
    sink_->OnSilence();
    quiet_start_ = 0;
  }
  // Early in a quiet period the threshold sinks towards the quiet level.
  if (t - quiet_start_ <= kThresholdSinkingMs && threshold_ > kToneLowestThreshold) --threshold_;
}

void ToneDetector::SoundBlock(uint32_t t, uint32_t copied) {
  // Every loud block raises the threshold by one, while quiet blocks lower it only in the first
  // 2000 ms of a quiet period and never below 120.
  ++threshold_;
  quiet_start_ = 0;
  // A short block is padded with zeros so the transform always sees kToneBlockSize values.
  std::fill(input_.begin() + copied, input_.end(), 0.0);
  transform_.Run(input_.data(), real_.data(), imaginary_.data());

  uint32_t f1 = 0;
  uint32_t f2 = 0;
  double p1 = 0.0;
  double p2 = 0.0;
  for (uint32_t k = 1; k < kToneBlockSize / 2; ++k) {
    const uint32_t f = bin_frequency_[k];
    // Skips bins whose rounded frequency is 2 Hz or less; bin 0, the DC term, is never scanned.
    if (f <= 2) continue;
    const double power = real_[k] * real_[k] + imaginary_[k] * imaginary_[k];
    if (power > p1) {
      p2 = p1;
      f2 = f1;
      p1 = power;
      f1 = f;
    } else if (power < p1 && power > p2) {
      p2 = power;
      f2 = f;
    }
  }
  tracker_.Block(t, f1, f2, sink_);
  receiver_.Block(t, f1, f2, sink_);
  calling_.Block(t, f1, sink_);
}

}  // namespace tarvolin
