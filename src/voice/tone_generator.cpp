/*
 * Builds telephone signals sample by sample as sums of sine waves, with optional Gaussian noise
 * drawn from the seeded generator. Tone, Silence, Cadence, Dtmf and MfSymbols all go through
 * Append, so the noise setting applies to each of them. Every Append call starts its sines at
 * phase zero, and the seed makes the noise repeat exactly. MfNumberSymbols only builds the symbol
 * text; MfSymbols turns that text into audio.
 */
#include "voice/tone_generator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "voice/mf_number_receiver.h"

namespace tarvolin {

namespace {

struct DtmfKey {
  char key;
  double low;
  double high;
};

constexpr DtmfKey kDtmfKeys[] = {
    {'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'A', 697, 1633},
    {'4', 770, 1209}, {'5', 770, 1336}, {'6', 770, 1477}, {'B', 770, 1633},
    {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'C', 852, 1633},
    {'*', 941, 1209}, {'0', 941, 1336}, {'#', 941, 1477}, {'D', 941, 1633},
};

}  // namespace

ToneGenerator::ToneGenerator(int sampleRate, uint32_t seed) : rate_(sampleRate), rng_(seed) {}

void ToneGenerator::Append(std::vector<int16_t>* out, const double* frequencies,
                           const double* amplitudes, size_t count, uint32_t ms) {
  // The length is truncated: at 11025 Hz, 10 ms gives 110 samples (110.25 rounded down).
  const size_t samples = static_cast<size_t>(uint64_t{ms} * static_cast<uint32_t>(rate_) / 1000);
  // The distribution needs a positive deviation, so 1.0 fills in when noise is off; no value is
  // drawn from it then.
  std::normal_distribution<double> noise(0.0, noise_ > 0 ? noise_ : 1.0);
  out->reserve(out->size() + samples);
  for (size_t i = 0; i < samples; ++i) {
    // Time starts again at 0 in every call, so each tone or key begins at phase zero.
    const double t = static_cast<double>(i) / rate_;
    double v = noise_ > 0 ? noise(rng_) : 0.0;
    for (size_t k = 0; k < count; ++k)
      v += amplitudes[k] * std::sin(2 * std::numbers::pi * frequencies[k] * t);
    // Clamping before rounding keeps loud sums at the int16 limits instead of letting them wrap.
    out->push_back(static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))));
  }
}

void ToneGenerator::Tone(std::vector<int16_t>* out, std::initializer_list<double> frequencies,
                         double amplitude, uint32_t ms) {
  Tone(out, std::vector<double>(frequencies), amplitude, ms);
}

void ToneGenerator::Tone(std::vector<int16_t>* out, const std::vector<double>& frequencies,
                         double amplitude, uint32_t ms) {
  const std::vector<double> amplitudes(frequencies.size(), amplitude);
  Append(out, frequencies.data(), amplitudes.data(), frequencies.size(), ms);
}

void ToneGenerator::Silence(std::vector<int16_t>* out, uint32_t ms) {
  Append(out, nullptr, nullptr, 0, ms);
}

void ToneGenerator::Cadence(std::vector<int16_t>* out, const std::vector<double>& frequencies,
                            double amplitude, uint32_t toneMs, uint32_t pauseMs, int cycles) {
  for (int i = 0; i < cycles; ++i) {
    Tone(out, frequencies, amplitude, toneMs);
    Silence(out, pauseMs);
  }
}

void ToneGenerator::Dtmf(std::vector<int16_t>* out, const std::string& keys, double amplitude,
                         uint32_t toneMs, uint32_t gapMs) {
  // 10^(2/20) is about 1.259; dividing the low tone's amplitude by it makes the high tone 2 dB
  // louder.
  const double twist = std::pow(10.0, 2.0 / 20.0);
  for (char c : keys) {
    for (const DtmfKey& k : kDtmfKeys) {
      // Lower-case 'a' to 'd' match the upper-case keys; the cast to unsigned char keeps toupper
      // defined for negative chars.
      if (k.key != std::toupper(static_cast<unsigned char>(c))) continue;
      const double frequencies[2] = {k.low, k.high};
      const double amplitudes[2] = {amplitude / twist, amplitude};
      Append(out, frequencies, amplitudes, 2, toneMs);
      Silence(out, gapMs);
      break;
    }
  }
}

void ToneGenerator::MfSymbols(std::vector<int16_t>* out, const std::string& symbols,
                              double amplitude, uint32_t toneMs, uint32_t gapMs) {
  for (char c : symbols) {
    for (const MfSymbol& s : kMfSymbols) {
      // Unlike Dtmf, the match here is case-sensitive.
      if (s.symbol != c) continue;
      Tone(out, {static_cast<double>(s.low), static_cast<double>(s.high)}, amplitude, toneMs);
      Silence(out, gapMs);
      break;
    }
  }
}

std::string MfNumberSymbols(const std::string& number) {
  if (number.size() != 8) return {};
  for (char c : number)
    if (c < '0' || c > '9') return {};
  // The receiver reads the digits newest first, and a 'p' stands for the digit read just
  // before it; a digit equal to that one must be a 'p', or it would count once.
  std::string read(number);
  // Worked example: "12234444" becomes "122p4p4p". A 'p' is never put right after another 'p', so
  // the third of three equal digits stays a digit.
  for (size_t i = 1; i < read.size(); ++i)
    if (number[i] == number[i - 1] && read[i - 1] != 'p') read[i] = 'p';
  std::string symbols = "s";
  // The digits are sent last one first, so "12234444" gives "sp4p4p221s".
  symbols.append(read.rbegin(), read.rend());
  symbols += 's';
  return symbols;
}

}  // namespace tarvolin
