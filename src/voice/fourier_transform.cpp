/*
 * Builds the bit-reversal table and per-stage twiddle seeds once; Run then scatters the real input
 * into bit-reversed order and combines it in place with butterflies of span 2, 4, ..., n.
 */
#include "voice/fourier_transform.h"

#include <cmath>
#include <numbers>

namespace tarvolin {

FourierTransform::FourierTransform(uint32_t n) : n_(n), reversed_(n) {
  uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    // For n = 8, i = 1 (001) maps to 4 (100) and i = 6 (110) maps to 3 (011).
    for (uint32_t b = 0, index = i; b < bits; ++b, index >>= 1) r = (r << 1) | (index & 1);
    reversed_[i] = r;
  }
  for (uint32_t span = 2; span <= n; span <<= 1) {
    const double angle = -2.0 * std::numbers::pi / span;
    stages_.push_back({std::cos(-2.0 * angle), std::cos(-angle), std::sin(-2.0 * angle),
                       std::sin(-angle)});
  }
}

void FourierTransform::Run(const double* input, double* re, double* im) const {
  for (uint32_t i = 0; i < n_; ++i) {
    re[reversed_[i]] = input[i];
    im[i] = 0.0;
  }
  uint32_t span = 2;
  for (const Stage& stage : stages_) {
    const uint32_t half = span / 2;
    // f(m) = 2 cos(angle) f(m - 1) - f(m - 2) yields cos and sin of m * angle for
    // m = 0, 1, 2, ... from the seeds at m = -2 and m = -1.
    const double w = 2.0 * stage.cos1;
    for (uint32_t start = 0; start < n_; start += span) {
      // The seeds restart for each group because every group needs the twiddles for m = 0 .. half
      // - 1; the first step gives cos 1 and sin 0.
      double cPrev2 = stage.cos2, cPrev1 = stage.cos1, sPrev2 = stage.sin2, sPrev1 = stage.sin1;
      for (uint32_t m = 0; m < half; ++m) {
        const double c = w * cPrev1 - cPrev2;
        cPrev2 = cPrev1;
        cPrev1 = c;
        const double s = w * sPrev1 - sPrev2;
        sPrev2 = sPrev1;
        sPrev1 = s;
        const uint32_t j = start + m;
        const uint32_t k = j + half;
        // t is the twiddle times X[k]; re[k] and im[k] take X[j] - t before re[j] and im[j]
        // change, so both outputs use the old X[j].
        const double tr = c * re[k] - s * im[k];
        const double ti = c * im[k] + s * re[k];
        re[k] = re[j] - tr;
        im[k] = im[j] - ti;
        re[j] += tr;
        im[j] += ti;
      }
    }
    span <<= 1;
  }
}

}  // namespace tarvolin
