#include "voice/fourier_transform.h"

#include <cmath>
#include <numbers>

namespace tarvolin {

namespace {

uint32_t ReverseBits(uint32_t index, uint32_t bits) {
  uint32_t reversed = 0;
  for (uint32_t b = 0; b < bits; ++b) {
    reversed = (reversed << 1) | (index & 1);
    index >>= 1;
  }
  return reversed;
}

}  // namespace

void FourierTransform(const double* input, double* re, double* im, uint32_t n) {
  uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  for (uint32_t i = 0; i < n; ++i) {
    re[ReverseBits(i, bits)] = input[i];
    im[i] = 0.0;
  }

  for (uint32_t span = 2; span <= n; span <<= 1) {
    const uint32_t half = span / 2;
    const double angle = -2.0 * std::numbers::pi / span;
    // cos and sin of m * angle for m = -2 and m = -1 seed the recurrence
    // f(m) = 2 cos(angle) f(m - 1) - f(m - 2), which then yields m = 0, 1, 2, ...
    const double cos2 = std::cos(-2.0 * angle);
    const double cos1 = std::cos(-angle);
    const double sin2 = std::sin(-2.0 * angle);
    const double sin1 = std::sin(-angle);
    const double w = 2.0 * cos1;
    for (uint32_t start = 0; start < n; start += span) {
      double cPrev2 = cos2, cPrev1 = cos1, sPrev2 = sin2, sPrev1 = sin1;
      for (uint32_t m = 0; m < half; ++m) {
        const double c = w * cPrev1 - cPrev2;
        cPrev2 = cPrev1;
        cPrev1 = c;
        const double s = w * sPrev1 - sPrev2;
        sPrev2 = sPrev1;
        sPrev1 = s;
        const uint32_t j = start + m;
        const uint32_t k = j + half;
        const double tr = c * re[k] - s * im[k];
        const double ti = c * im[k] + s * re[k];
        re[k] = re[j] - tr;
        im[k] = im[j] - ti;
        re[j] += tr;
        im[j] += ti;
      }
    }
  }
}

}  // namespace tarvolin
