// A radix-2 decimation-in-time fast Fourier transform in double precision, small enough for
// the tone detector's fixed 256-point blocks.
#pragma once

#include <cstdint>

namespace tarvolin {

// Transforms n real input values (n a power of two, at least 2) into re and im (n values
// each): X[k] = sum over m of input[m] * exp(-2 pi i k m / n). The input is not changed;
// re and im must not overlap it. Twiddle factors come from a Chebyshev recurrence per
// stage, so no tables are needed and nothing is allocated.
void FourierTransform(const double* input, double* re, double* im, uint32_t n);

}  // namespace tarvolin
