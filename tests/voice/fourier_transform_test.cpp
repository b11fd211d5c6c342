/*
 * Checks FourierTransform(n).Run, which turns n real samples into real and imaginary spectra. It
 * is compared with a term-by-term DFT on random inputs of power-of-two sizes, and a pure cosine
 * must put energy only in its own bin and the mirror bin.
 */
#include "voice/fourier_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace tarvolin {
namespace {

// The transform agrees with the DFT computed term by term.
TEST(FourierTransform, MatchesDirectDft) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-30000.0, 30000.0);
  for (uint32_t n : {2u, 8u, 64u, 256u}) {
    std::vector<double> input(n);
    for (double& v : input) v = value(rng);
    std::vector<double> re(n), im(n);
    FourierTransform(n).Run(input.data(), re.data(), im.data());
    for (uint32_t k = 0; k < n; ++k) {
      std::complex<double> sum;
      for (uint32_t m = 0; m < n; ++m)
        sum += input[m] * std::polar(1.0, -2 * std::numbers::pi * k * m / n);
      // The tolerance scales with n and the input range because each output sums n terms of up to
      // 30000; for n = 256 it is about 7.7.
      EXPECT_NEAR(re[k], sum.real(), 1e-6 * n * 30000) << "n=" << n << " k=" << k;
      EXPECT_NEAR(im[k], sum.imag(), 1e-6 * n * 30000) << "n=" << n << " k=" << k;
    }
  }
}

// A cosine on a bin puts all its energy in that bin and its mirror.
TEST(FourierTransform, CosineOnABin) {
  constexpr uint32_t n = 256;
  std::vector<double> input(n);
  for (uint32_t m = 0; m < n; ++m) input[m] = 1000 * std::cos(2 * std::numbers::pi * 14 * m / n);
  std::vector<double> re(n), im(n);
  FourierTransform(n).Run(input.data(), re.data(), im.data());
  for (uint32_t k = 0; k < n; ++k) {
    const double magnitude = std::hypot(re[k], im[k]);
    // A real cosine of amplitude 1000 splits into two equal halves, each with magnitude 1000 * n /
    // 2 = 128000.
    if (k == 14 || k == n - 14)
      EXPECT_NEAR(magnitude, 1000.0 * n / 2, 1e-6);
    else
      EXPECT_NEAR(magnitude, 0.0, 1e-6) << k;
  }
}

}  // namespace
}  // namespace tarvolin
