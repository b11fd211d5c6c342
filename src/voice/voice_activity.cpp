/*
 * Sorts 16-bit PCM into frames of kVoiceFrameMs (quiet, tone, noise or voice) and tracks runs of
 * voice frames to find where the voice ends. Feed fills the second half of a two-frame window.
 * Each full frame goes to EndFrame, which classifies the whole window with Classify and then
 * extends or restarts a run. FinishRun adds a closed run's voice to the totals only when the run
 * is long enough. Result works on a copy, while SamplesSinceVoice reads the live state without
 * closing anything.
 */
#include "voice/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace tarvolin {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kFlatBandLowHz = 300.0;
constexpr double kFlatBandHighHz = 3400.0;
constexpr double kFlatGroupHz = 60.0;

// Never below 2. At 8000 Hz a window is 320 samples, so the transform size becomes 512.
uint32_t PowerOfTwoAtLeast(uint32_t n) {
  uint32_t p = 2;
  while (p < n) p *= 2;
  return p;
}

// Integer division: 300 ms gives 15 gap frames and 100 ms gives 5 frames, at any rate.
uint32_t FramesIn(uint32_t ms) { return ms / kVoiceFrameMs; }

}  // namespace

// The 1000 Hz floor keeps frame_ at 20 samples or more, so the divisions by frame_ and w in
// Classify never see zero.
VoiceActivity::VoiceActivity(int sampleRate)
    : rate_(std::max(sampleRate, 1000)),
      frame_(static_cast<uint32_t>(rate_) * kVoiceFrameMs / 1000),
      gap_frames_(FramesIn(kVoiceGapMs)),
      run_min_frames_(FramesIn(kVoiceRunMinMs)),
      transform_(PowerOfTwoAtLeast(2 * frame_)) {
  const uint32_t w = window();
  const double pi = std::acos(-1.0);
  hann_.resize(w);
  // Sampled at the sample centres (i + 0.5), so neither end of the window is exactly zero.
  for (uint32_t i = 0; i < w; ++i) hann_[i] = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / w);
  const uint32_t n = transform_.size();
  input_.assign(n, 0.0);
  re_.assign(n, 0.0);
  im_.assign(n, 0.0);
  power_.assign(n / 2, 0.0);
  // Starts zeroed, which gives the first frame of a stream the zeros before it.
  window_.assign(w, 0);
}

VoiceFrameFeatures VoiceActivity::Classify(const int16_t* window) const {
  VoiceFrameFeatures f;
  const uint32_t w = this->window();
  const int16_t* current = window + frame_;

  double mean = 0.0;
  for (uint32_t i = 0; i < frame_; ++i) mean += current[i];
  mean /= frame_;
  double energy = 0.0;
  // The mean is taken out first, so a DC offset alone does not lift the level.
  for (uint32_t i = 0; i < frame_; ++i) energy += (current[i] - mean) * (current[i] - mean);
  const double rms = std::sqrt(energy / frame_);
  // A frame with rms 0 gets -200 rather than the log of zero.
  f.levelDbfs = rms > 0.0 ? 20.0 * std::log10(rms / kFullScale) : -200.0;
  if (f.levelDbfs < kVoiceLevelDbfs) {
    f.kind = VoiceFrameKind::kQuiet;
    return f;
  }

  // The spectrum of the window (this frame and the one before), without its mean.
  double windowMean = 0.0;
  for (uint32_t i = 0; i < w; ++i) windowMean += window[i];
  windowMean /= w;
  std::fill(input_.begin(), input_.end(), 0.0);
  for (uint32_t i = 0; i < w; ++i) input_[i] = (window[i] - windowMean) * hann_[i];
  transform_.Run(input_.data(), re_.data(), im_.data());
  const uint32_t n = transform_.size();
  const uint32_t half = n / 2;
  double total = 0.0;
  // Bin 0 (DC) is skipped and power_[0] is never written; every later loop starts at 1.
  for (uint32_t k = 1; k < half; ++k) {
    power_[k] = re_[k] * re_[k] + im_[k] * im_[k];
    total += power_[k];
  }
  if (total <= 0.0) {
    f.kind = VoiceFrameKind::kQuiet;
    return f;
  }

  // The two strongest narrow bands: the main lobe of a steady tone under the Hann window is
  // 2 n / w bins to either side of its peak.
  const uint32_t lobe = static_cast<uint32_t>(std::ceil(2.0 * n / w)) + 1;
  // With skipFrom > skipTo, as in strongest(1, 0), no bin is skipped.
  auto strongest = [&](uint32_t skipFrom, uint32_t skipTo) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < half; ++k) {
      if (k >= skipFrom && k <= skipTo) continue;
      if (best == 0 || power_[k] > power_[best]) best = k;
    }
    return best;
  };
  const uint32_t first = strongest(1, 0);
  const uint32_t firstLow = first > lobe ? first - lobe : 1;
  const uint32_t firstHigh = std::min(half - 1, first + lobe);
  const uint32_t second = strongest(firstLow, firstHigh);
  double inBands = 0.0;
  for (uint32_t k = 1; k < half; ++k) {
    const bool inFirst = k >= firstLow && k <= firstHigh;
    // Written as k + lobe >= second so that second - lobe cannot wrap below zero.
    const bool inSecond = second != 0 && k + lobe >= second && k <= second + lobe;
    if (inFirst || inSecond) inBands += power_[k];
  }
  f.toneShare = inBands / total;

  // Flatness of the telephone band (up to what the rate carries).
  const double binHz = static_cast<double>(rate_) / n;
  const uint32_t low = std::max<uint32_t>(1, static_cast<uint32_t>(kFlatBandLowHz / binHz));
  const uint32_t high = std::min<uint32_t>(half - 1, static_cast<uint32_t>(kFlatBandHighHz / binHz));
  // Bins are summed in groups of about 60 Hz first: that steadies the measure of a noise
  // spectrum while the formants and harmonics of a voice still stand out.
  const uint32_t group = std::max<uint32_t>(1, static_cast<uint32_t>(kFlatGroupHz / binHz));
  // Needs room for at least two groups; otherwise flatness stays 0.
  if (high >= low + 2 * group) {
    double logSum = 0.0, sum = 0.0;
    uint32_t count = 0;
    // The floor keeps log() away from zero on empty groups.
    const double floor = total * 1e-12;
    // Bins at the top that do not fill a whole group are left out.
    for (uint32_t k = low; k + group <= high + 1; k += group) {
      double g = floor;
      for (uint32_t j = k; j < k + group; ++j) g += power_[j];
      logSum += std::log(g);
      sum += g;
      ++count;
    }
    f.flatness = std::exp(logSum / count) / (sum / count);
  }

  // Tone is tested first, so a frame that passes both tests counts as a tone.
  if (f.toneShare >= kToneShare) f.kind = VoiceFrameKind::kTone;
  else if (f.flatness >= kNoiseFlatness) f.kind = VoiceFrameKind::kNoise;
  else f.kind = VoiceFrameKind::kVoice;
  return f;
}

void VoiceActivity::Feed(const int16_t* samples, size_t count) {
  if (!samples) return;
  while (count > 0) {
    // Never more than the room left in the current frame.
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(count, frame_ - filled_));
    std::copy(samples, samples + take, window_.begin() + frame_ + filled_);
    filled_ += take;
    samples += take;
    count -= take;
    samples_ += take;
    if (filled_ == frame_) {
      EndFrame(frame_);
      // The frame becomes the first half of the next window.
      std::copy(window_.begin() + frame_, window_.end(), window_.begin());
      filled_ = 0;
      ++frames_;
    }
  }
}

void VoiceActivity::EndFrame(uint32_t filled) {
  // A non-voice frame leaves the run as it is; gaps are measured from run_last_frame_.
  if (Classify(window_.data()).kind != VoiceFrameKind::kVoice) return;
  // frames_ is the index of the frame being ended. If the last voice frame was 10, frame 26 gives
  // 26 - 10 - 1 = 15, which is not above 15 and is bridged, while frame 27 starts a new run.
  if (!in_run_ || frames_ - run_last_frame_ - 1 > gap_frames_) {
    FinishRun();
    in_run_ = true;
    run_voice_frames_ = 0;
    run_voice_samples_ = 0;
  }
  ++run_voice_frames_;
  run_voice_samples_ += filled;
  run_last_frame_ = frames_;
  // With filled below frame_, as Result passes, the end falls inside the frame.
  run_end_sample_ = frames_ * frame_ + filled;
}

void VoiceActivity::FinishRun() {
  // The run counts only with at least run_min_frames_ voice frames.
  if (in_run_ && run_voice_frames_ >= run_min_frames_) {
    end_sample_ = run_end_sample_;
    voice_samples_ += run_voice_samples_;
  }
  in_run_ = false;
}

VoiceSpan VoiceActivity::Result() const {
  // A copy finishes the part-frame and the open run without changing the stream.
  VoiceActivity rest = *this;
  if (rest.filled_ > 0) {
    // Zeros pad the part-frame for the spectrum, but only the filled samples are counted as voice.
    std::fill(rest.window_.begin() + frame_ + filled_, rest.window_.end(), 0);
    rest.EndFrame(rest.filled_);
  }
  rest.FinishRun();
  VoiceSpan span;
  span.samples = samples_;
  span.voiceSamples = rest.voice_samples_;
  // 300 ms at 8000 Hz needs 2400 voice samples: 2400 × 1000 >= 300 × 8000.
  span.hasVoice = span.voiceSamples * 1000 >= static_cast<uint64_t>(kVoiceMinMs) * static_cast<uint64_t>(rate_);
  span.endSample = span.hasVoice ? rest.end_sample_ : 0;
  return span;
}

uint64_t VoiceActivity::SamplesSinceVoice() const {
  // An open run counts here as soon as it is long enough. A part-frame is not counted.
  const bool open_counts = in_run_ && run_voice_frames_ >= run_min_frames_;
  const uint64_t voice = voice_samples_ + (open_counts ? run_voice_samples_ : 0);
  const bool has_voice = voice * 1000 >= static_cast<uint64_t>(kVoiceMinMs) * static_cast<uint64_t>(rate_);
  const uint64_t end = has_voice ? (open_counts ? run_end_sample_ : end_sample_) : 0;
  // With no voice yet, end is 0 and every sample fed is returned.
  return samples_ - end;
}

VoiceSpan FindVoice(const int16_t* samples, size_t count, int sampleRate) {
  VoiceActivity activity(sampleRate);
  activity.Feed(samples, count);
  return activity.Result();
}

}  // namespace tarvolin
