/*
 * Tests SincResampler, which takes 16-bit input through repeated Push calls and emits the
 * remaining output on Finish. Generated sine tones are converted between common rates and compared
 * with the ideal tone at the output rate as a signal-to-error ratio. Other tests check output
 * counts, removal of content the lower rate cannot carry, a constant level, and that chunked
 * pushes match one push exactly. The last test checks that overshoot saturates instead of
 * wrapping.
 */
#include "audiofile/sinc_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tarvolin {
namespace {

const double kPi = std::acos(-1.0);

// Produces count samples of a sine at hz for the given rate, rounded to the nearest integer. The
// default amplitude of 12000 leaves headroom below 32767.
std::vector<int16_t> Tone(double hz, int rate, size_t count, double amplitude = 12000) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate)));
  return out;
}

// Makes one Push of the whole input and then calls Finish, which must flush the samples still held
// back.
std::vector<int16_t> Resample(const std::vector<int16_t>& in, uint32_t from, uint32_t to) {
  SincResampler r(from, to);
  std::vector<int16_t> out;
  r.Push(in.data(), in.size(), &out);
  r.Finish(&out);
  return out;
}

// Signal-to-error ratio against the ideal tone at the output rate, leaving out the edges where
// the input starts and ends (silence outside it).
double ToneSnrDb(const std::vector<int16_t>& out, double hz, int rate, double amplitude = 12000) {
  double signal = 0;
  double error = 0;
  for (size_t i = 200; i + 200 < out.size(); ++i) {
    const double ideal = amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    signal += ideal * ideal;
    error += (out[i] - ideal) * (out[i] - ideal);
  }
  // The error is floored at 1e-9, so an exact match gives a large finite ratio instead of a
  // division by zero.
  return 10 * std::log10(signal / std::max(error, 1e-9));
}

// Returns the RMS of v without skip samples at each end, or 0 when nothing is left between them.
double Rms(const std::vector<int16_t>& v, size_t skip) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = skip; i + skip < v.size(); ++i, ++n) sum += static_cast<double>(v[i]) * v[i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

TEST(SincResampler, OutputCount) {
  const struct {
    uint32_t from, to;
    size_t in, out;
  } cases[] = {{8000, 11025, 8000, 11025}, {8000, 11025, 1, 2},     {8000, 11025, 0, 0},
               {11025, 8000, 11025, 8000}, {11025, 8000, 100, 73},  {8000, 8000, 777, 777},
               {8000, 16000, 5, 10},       {44100, 8000, 44101, 8001}};
  // Each expected count is in * to / from rounded up. For example, 100 * 8000 / 11025 = 72.56
  // gives 73, 1 * 11025 / 8000 = 1.38 gives 2, and no input gives no output.
  for (const auto& c : cases) {
    EXPECT_EQ(Resample(std::vector<int16_t>(c.in, 100), c.from, c.to).size(), c.out)
        << c.from << "->" << c.to << " " << c.in;
  }
}

TEST(SincResampler, TonesInTheCommonBandComeThroughClean) {
  const struct {
    uint32_t from, to;
    double hz;
  } cases[] = {{8000, 11025, 1000}, {8000, 11025, 3000}, {11025, 8000, 1000},
               {11025, 8000, 3000}, {8000, 16000, 440},  {48000, 8000, 2000}};
  // One second of tone is converted. To stay above 50 dB the output must also line up in time with
  // the ideal tone, since any shift counts as error.
  for (const auto& c : cases) {
    const std::vector<int16_t> out = Resample(Tone(c.hz, static_cast<int>(c.from), c.from), c.from, c.to);
    EXPECT_GT(ToneSnrDb(out, c.hz, static_cast<int>(c.to)), 50) << c.from << "->" << c.to << " " << c.hz;
  }
}

TEST(SincResampler, DownsamplingRemovesWhatTheLowerRateCannotCarry) {
  // A 5 kHz tone has no place at 8000 Hz (Nyquist 4 kHz): without the low-pass it would fold
  // down to 3 kHz at full strength.
  const std::vector<int16_t> out = Resample(Tone(5000, 11025, 11025), 11025, 8000);
  EXPECT_LT(Rms(out, 200), 12000 / std::sqrt(2.0) / 100) << "at least 40 dB down";
}

TEST(SincResampler, ConstantStaysConstant) {
  const std::vector<int16_t> out = Resample(std::vector<int16_t>(4000, -5000), 8000, 11025);
  for (size_t i = 100; i + 100 < out.size(); ++i) ASSERT_NEAR(out[i], -5000, 1) << i;
}

TEST(SincResampler, PiecesGiveTheSameOutputAsOnePush) {
  std::mt19937 rng(5);
  std::vector<int16_t> in(30000);
  for (auto& s : in) s = static_cast<int16_t>(static_cast<int>(rng() % 40000) - 20000);
  // Random chunks of 1 to 5000 samples from a fixed seed must reproduce the one-push output
  // exactly, in both directions.
  for (auto rates : {std::pair{8000u, 11025u}, std::pair{11025u, 8000u}}) {
    const std::vector<int16_t> whole = Resample(in, rates.first, rates.second);
    SincResampler r(rates.first, rates.second);
    std::vector<int16_t> pieces;
    for (size_t pos = 0; pos < in.size();) {
      const size_t n = std::min<size_t>(1 + rng() % 5000, in.size() - pos);
      r.Push(in.data() + pos, n, &pieces);
      pos += n;
    }
    r.Finish(&pieces);
    EXPECT_EQ(pieces, whole);
  }
}

TEST(SincResampler, LoudInputIsClippedNotWrapped) {
  // A full-scale square wave overshoots at its edges; the output saturates instead of
  // wrapping round to the other sign.
  std::vector<int16_t> in;
  // The input is a square of period 40 samples: 20 at full negative, then 20 at full positive.
  for (int i = 0; i < 8000; ++i) in.push_back((i / 20) % 2 ? 32767 : -32768);
  const std::vector<int16_t> out = Resample(in, 8000, 11025);
  for (size_t i = 40; i + 40 < out.size(); ++i) {
    // Output index i maps back to input index i * 8000 / 11025, whose half-period gives the
    // expected sign.
    const bool high = ((i * 8000 / 11025) / 20) % 2;
    // Far from an edge the sign must be that of the input.
    const size_t inPos = i * 8000 / 11025;
    // Skips positions within 4 input samples of a sign change, where the filter's transition may
    // have either sign.
    if (inPos % 20 < 4 || inPos % 20 > 15) continue;
    ASSERT_EQ(out[i] > 0, high) << i;
  }
}

}  // namespace
}  // namespace tarvolin
