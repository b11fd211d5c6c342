// Telephone-line signals as 16-bit PCM, for putting real tones into audio (the virtual
// modem's caller audio, tests): steady tones, tone cadences such as busy and dial tone,
// touch-tone (DTMF) keys, the multi-frequency caller number of mf_number_receiver.h, and
// quiet line noise.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace tarvolin {

class ToneGenerator {
 public:
  // seed fixes the noise, so a signal can be made again sample for sample.
  explicit ToneGenerator(int sampleRate, uint32_t seed = 1);

  // Gaussian background noise (standard deviation in sample units) added to everything
  // generated from now on; 0 (the default) for none.
  void SetNoise(double deviation) { noise_ = deviation; }

  // ms of the sum of sine waves at the frequencies (Hz), each with the peak amplitude;
  // samples are clipped to the 16-bit range.
  void Tone(std::vector<int16_t>* out, std::initializer_list<double> frequencies, double amplitude,
            uint32_t ms);
  void Tone(std::vector<int16_t>* out, const std::vector<double>& frequencies, double amplitude,
            uint32_t ms);
  // ms of nothing but the background noise.
  void Silence(std::vector<int16_t>* out, uint32_t ms);
  // cycles times a tone of toneMs followed by a pause of pauseMs (busy, congestion).
  void Cadence(std::vector<int16_t>* out, const std::vector<double>& frequencies, double amplitude,
               uint32_t toneMs, uint32_t pauseMs, int cycles);
  // Touch-tone keys ("0"-"9", "*", "#", "A"-"D"), each toneMs long with gapMs after it; the
  // high tone of each pair is 2 dB louder than the low one. Unknown characters are skipped.
  void Dtmf(std::vector<int16_t>* out, const std::string& keys, double amplitude, uint32_t toneMs,
            uint32_t gapMs);
  // Multi-frequency symbols ("0"-"9", "p", "s") in the order given, each toneMs long with
  // gapMs after it. Unknown characters are skipped.
  void MfSymbols(std::vector<int16_t>* out, const std::string& symbols, double amplitude,
                 uint32_t toneMs, uint32_t gapMs);

 private:
  void Append(std::vector<int16_t>* out, const double* frequencies, const double* amplitudes,
              size_t count, uint32_t ms);

  int rate_;
  double noise_ = 0.0;
  std::mt19937 rng_;
};

// The symbols, in order of sending, that carry an eight-digit caller number: a start symbol,
// the digits last one first with each digit that equals the digit sent just after it
// replaced by the repeat symbol 'p', and a closing start symbol. Empty when number is not
// eight digits.
std::string MfNumberSymbols(const std::string& number);

}  // namespace tarvolin
