// Finds the tones of a signal by the Goertzel algorithm: 10 ms blocks, each given to the
// frequency that holds most of its energy (or to none), and runs of blocks of one frequency.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvolin::testing {

struct ToneRun {
  int tone = -1;  // index into the frequencies, -1 for none
  double ms = 0;
};

// Share of the block's energy at frequency (1 for a pure sine of that frequency).
inline double GoertzelShare(const int16_t* x, size_t n, double frequency, int rate) {
  const double w = 2.0 * M_PI * frequency / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return energy > 0 ? power / (energy * n / 2.0) : 0.0;
}

// The runs of tones in the signal, silences and unclear blocks as tone -1. A block counts
// for a frequency when at least 60 % of its energy is there and it is not near silence.
inline std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& pcm, int rate, const std::vector<double>& frequencies) {
  std::vector<ToneRun> runs;
  if (rate < 100) return runs;  // nothing was played (no rate known)
  const size_t block = static_cast<size_t>(rate / 100);
  const double block_ms = 1000.0 * block / rate;
  for (size_t at = 0; at + block <= pcm.size(); at += block) {
    double rms = 0;
    for (size_t i = 0; i < block; ++i) rms += static_cast<double>(pcm[at + i]) * pcm[at + i];
    rms = std::sqrt(rms / block);
    int tone = -1;
    if (rms > 300) {
      for (size_t f = 0; f < frequencies.size(); ++f) {
        if (GoertzelShare(&pcm[at], block, frequencies[f], rate) > 0.6) tone = static_cast<int>(f);
      }
    }
    if (runs.empty() || runs.back().tone != tone) runs.push_back({tone, 0});
    runs.back().ms += block_ms;
  }
  return runs;
}

// The runs with a tone only.
inline std::vector<ToneRun> TonesOnly(const std::vector<ToneRun>& runs) {
  std::vector<ToneRun> tones;
  for (const ToneRun& r : runs)
    if (r.tone >= 0) tones.push_back(r);
  return tones;
}

}  // namespace tarvolin::testing
