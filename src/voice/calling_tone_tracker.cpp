#include "voice/calling_tone_tracker.h"

namespace tarvolin {

namespace {

// Start-to-start periods of the two calling tones (ms), with room for real machines.
constexpr uint32_t kFaxPeriodMinMs = 3000, kFaxPeriodMaxMs = 4200;    // 0.5 s + 3 s
constexpr uint32_t kDataPeriodMinMs = 1900, kDataPeriodMaxMs = 3000;  // 0.5-0.7 s + 1.5-2 s

bool Near(uint32_t f, uint32_t tone) {
  return f + kCallingToneToleranceHz >= tone && f <= tone + kCallingToneToleranceHz;
}

}  // namespace

uint32_t CallingToneTracker::ToneOf(uint32_t f) {
  if (Near(f, 1100)) return 1100;
  if (Near(f, 1300)) return 1300;
  return 0;
}

void CallingToneTracker::Block(uint32_t t, uint32_t f, ToneReportSink* sink) {
  const uint32_t tone = ToneOf(f);
  if (tone_ != 0) {
    if (tone == tone_) {
      burst_last_ = t;
      return;
    }
    if (t - burst_last_ <= kCallingBlockGapMs) return;  // a stray block inside the burst
    EndBurst(sink);
  }
  if (tone != 0) {
    tone_ = tone;
    burst_start_ = burst_last_ = t;
  }
}

void CallingToneTracker::EndBurst(ToneReportSink* sink) {
  const uint32_t length = burst_last_ - burst_start_;
  const uint32_t tone = tone_;
  tone_ = 0;
  // A blip of line noise near the tone is no burst and leaves the bursts before it standing;
  // a tone held too long is no calling tone and starts the count again.
  if (length < kCallingBurstMinMs) return;
  if (length > kCallingBurstMaxMs) {
    last_tone_ = 0;
    return;
  }
  const uint32_t period = burst_start_ - last_start_;
  const bool fax = tone == 1100 && period >= kFaxPeriodMinMs && period <= kFaxPeriodMaxMs;
  const bool data = tone == 1300 && period >= kDataPeriodMinMs && period <= kDataPeriodMaxMs;
  if (last_tone_ == tone && (fax || data) && sink) sink->OnCallingTone(static_cast<int>(tone));
  last_tone_ = tone;
  last_start_ = burst_start_;
}

}  // namespace tarvolin
