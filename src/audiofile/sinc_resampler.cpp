#include "audiofile/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvolin {

namespace {

constexpr int kPhases = 512;       // tabulated fractional positions
constexpr double kZeroCrossings = 32;
constexpr double kCutoff = 0.95;   // of the lower Nyquist frequency
// Input no later output needs is dropped once there is this much of it: little enough that
// a whole recording pushed block by block keeps only some kilobytes (at 65,536 the buffer's
// growth took 0.8 MB of heap in every conversion), much enough that dropping is rare.
constexpr int64_t kDropInputAfter = 4096;

double Blackman(double x) {  // x in [-1, 1]
  const double pi = std::acos(-1.0);
  return 0.42 + 0.5 * std::cos(pi * x) + 0.08 * std::cos(2 * pi * x);
}

}  // namespace

SincResampler::SincResampler(uint32_t inRate, uint32_t outRate) {
  if (inRate == 0) inRate = 1;
  if (outRate == 0) outRate = 1;
  const uint64_t g = std::gcd(uint64_t{inRate}, uint64_t{outRate});
  up_ = outRate / g;
  down_ = inRate / g;

  // The low-pass in cycles per input sample, times two: 1.0 is the input's Nyquist frequency.
  const double band = kCutoff * std::min(1.0, static_cast<double>(outRate) / inRate);
  const double width = kZeroCrossings / band;  // half-width in input samples
  half_ = static_cast<int64_t>(std::ceil(width));
  const int64_t taps = 2 * half_;
  const double pi = std::acos(-1.0);

  // Row r holds the weights for an output at fraction f = r / kPhases past an input sample c:
  // tap j weighs input c - half + 1 + j, at distance d = f + half - 1 - j.
  table_.assign(static_cast<size_t>((kPhases + 1) * taps), 0.0f);
  for (int r = 0; r <= kPhases; ++r) {
    const double f = static_cast<double>(r) / kPhases;
    float* row = &table_[static_cast<size_t>(r * taps)];
    double sum = 0;
    for (int64_t j = 0; j < taps; ++j) {
      const double d = f + static_cast<double>(half_ - 1 - j);
      if (std::fabs(d) >= width) continue;
      const double x = band * d;
      const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
      const double w = band * sinc * Blackman(d / width);
      row[j] = static_cast<float>(w);
      sum += w;
    }
    // Unity gain at every position, so a constant input stays exactly constant.
    if (sum != 0)
      for (int64_t j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);
  }
  input_.assign(static_cast<size_t>(half_), 0.0f);  // silence before the first sample
  inputStart_ = -half_;
}

void SincResampler::Push(const int16_t* in, size_t count, std::vector<int16_t>* out) {
  if (finished_) return;
  input_.insert(input_.end(), in, in + count);
  inputTotal_ += count;
  Produce(false, out);
}

void SincResampler::Finish(std::vector<int16_t>* out) {
  if (finished_) return;
  input_.insert(input_.end(), static_cast<size_t>(half_), 0.0f);  // silence after the last
  Produce(true, out);
  finished_ = true;
}

void SincResampler::Produce(bool finished, std::vector<int16_t>* out) {
  const int64_t taps = 2 * half_;
  // All output samples of the stream: ceil(inputTotal * up / down).
  const uint64_t total = (inputTotal_ * up_ + down_ - 1) / down_;
  const int64_t available = inputStart_ + static_cast<int64_t>(input_.size());
  for (;;) {
    if (finished && next_ >= total) break;
    const uint64_t position = next_ * down_;  // in units of 1/up input samples
    const auto center = static_cast<int64_t>(position / up_);
    const int64_t last = center + half_;       // the newest input this output needs
    if (!finished && last >= static_cast<int64_t>(inputTotal_)) break;
    if (last >= available) break;
    // Fraction past the centre sample, as a row position in the table.
    const double rowPos = static_cast<double>(position % up_) * kPhases / static_cast<double>(up_);
    const auto row = static_cast<int64_t>(rowPos);
    const auto mix = static_cast<float>(rowPos - static_cast<double>(row));
    const float* a = &table_[static_cast<size_t>(row * taps)];
    const float* b = a + taps;
    const float* x = &input_[static_cast<size_t>(center - half_ + 1 - inputStart_)];
    float acc = 0;
    for (int64_t j = 0; j < taps; ++j) acc += x[j] * (a[j] + mix * (b[j] - a[j]));
    const float rounded = std::nearbyint(acc);
    out->push_back(static_cast<int16_t>(std::clamp(rounded, -32768.0f, 32767.0f)));
    ++next_;
  }
  // Drop the input no later output needs.
  const auto nextCenter = static_cast<int64_t>(next_ * down_ / up_);
  const int64_t keepFrom = nextCenter - half_ + 1;
  if (keepFrom - inputStart_ > kDropInputAfter) {
    input_.erase(input_.begin(), input_.begin() + (keepFrom - inputStart_));
    inputStart_ = keepFrom;
  }
}

}  // namespace tarvolin
