// Sample-rate conversion of a mono 16-bit stream by band-limited interpolation.
//
// Each output sample is the input convolved with a windowed sinc (Blackman window, 32 zero
// crossings each side) whose cut-off lies at 95 % of the lower of the two Nyquist
// frequencies, so downsampling does not alias and upsampling adds no images. The kernel is
// tabulated for 512 fractional positions and interpolated linearly between them. Input
// before the first sample and after the last counts as silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvolin {

class SincResampler {
 public:
  // Rates in samples per second, both above 0.
  SincResampler(uint32_t inRate, uint32_t outRate);

  // Takes the next count input samples and appends to out every output sample they make
  // computable.
  void Push(const int16_t* in, size_t count, std::vector<int16_t>* out);
  // Ends the input and appends the remaining output samples. Over the whole stream there are
  // ceil(inputs * outRate / inRate) output samples. The resampler is done afterwards.
  void Finish(std::vector<int16_t>* out);

 private:
  void Produce(bool finished, std::vector<int16_t>* out);

  uint64_t up_;    // outRate / gcd
  uint64_t down_;  // inRate / gcd
  int64_t half_;   // kernel half-width in input samples (taps = 2 * half_)
  std::vector<float> table_;  // (kPhases + 1) rows of 2 * half_ taps
  std::vector<float> input_;  // input samples from index inputStart_ on
  int64_t inputStart_;        // absolute index of input_[0] (negative: leading silence)
  uint64_t inputTotal_ = 0;   // input samples pushed
  uint64_t next_ = 0;         // index of the next output sample
  bool finished_ = false;
};

}  // namespace tarvolin
