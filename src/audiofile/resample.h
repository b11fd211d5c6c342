// Sample-rate change of 16-bit mono PCM for playback: a file recorded at another rate than
// the port's is brought to the port's rate block by block. Upward every output sample repeats
// the source sample it falls on; downward every output sample averages the source samples
// that map onto it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvolin {

// Resamples n source samples at rateIn into at most m samples at rateOut and returns the
// number of samples written (0 when either count is below 2, either rate is 0, or the rates
// are equal). The buffers must not overlap.
size_t ResampleSamples(const int16_t* in, size_t n, uint32_t rateIn, int16_t* out, size_t m, uint32_t rateOut);

}  // namespace tarvolin
