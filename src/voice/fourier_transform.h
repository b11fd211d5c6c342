// A radix-2 decimation-in-time fast Fourier transform in double precision, small enough for
// the tone detector's fixed 256-point blocks.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvolin {

class FourierTransform {
 public:
  // A transform of n points; n must be a power of two, at least 2. The index table and the
  // per-stage seeds are made here, once.
  explicit FourierTransform(uint32_t n);

  // Transforms n real input values into re and im (n values each):
  // X[k] = sum over m of input[m] * exp(-2 pi i k m / n). The input is not changed; re and im
  // must not overlap it. The twiddle factors of each stage come from a Chebyshev recurrence,
  // so nothing is allocated here.
  void Run(const double* input, double* re, double* im) const;

  uint32_t size() const { return n_; }

 private:
  struct Stage {
    // cos and sin of m * angle for m = -2 and m = -1, angle = -2 pi / span.
    double cos2, cos1, sin2, sin1;
  };
  uint32_t n_;
  std::vector<uint32_t> reversed_;  // bit-reversed index of each input position
  std::vector<Stage> stages_;       // spans 2, 4, ..., n
};

}  // namespace tarvolin
