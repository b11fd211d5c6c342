/*
 * Output index i maps to source index floor(i·rateIn/rateOut) in 64-bit arithmetic. Going up, the
 * output copies that sample; going down, it averages that sample with the following ones whose
 * index floor(k·rateOut/rateIn) is the same i.
 */
#include "audiofile/resample.h"

namespace tarvolin {

size_t ResampleSamples(const int16_t* in, size_t n, uint32_t rateIn, int16_t* out, size_t m, uint32_t rateOut) {
  if (!in || !out || n < 2 || m < 2 || rateIn < 1 || rateOut < 1 || rateIn == rateOut) return 0;
  const uint64_t r_in = rateIn;
  const uint64_t r_out = rateOut;
  size_t produced = 0;
  if (r_out > r_in) {
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t k = i * r_in / r_out;
      if (k >= n) break;
      out[produced++] = in[k];
    }
    return produced;
  }
  for (uint64_t j = 0; j < m; ++j) {
    uint64_t k = j * r_in / r_out;
    if (k >= n) break;
    // The first source sample always counts; the following ones while they map onto j.
    int64_t sum = in[k];
    int64_t count = 1;
    // At 8000→4000 Hz, j = 1 starts at k = 2, and k = 3 also maps to 1, so outputs average pairs.
    for (++k; k < n && k * r_out / r_in == j; ++k) {
      sum += in[k];
      ++count;
    }
    out[produced++] = static_cast<int16_t>(sum / count);
  }
  return produced;
}

}  // namespace tarvolin
