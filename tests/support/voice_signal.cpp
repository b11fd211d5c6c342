/*
 * Builds test audio (a synthetic voice, a looping tune, espeak-ng speech and added noise),
 * converts 16-bit samples to little-endian bytes and back, and measures SNR. Stream is the shared
 * loop behind the four EncodeInChunks and DecodeInChunks overloads: it leaves unconsumed bytes in
 * place, offers them again together with the next cut, and flushes an encoder at the end. Resample
 * serves RenderSpeech when the espeak-ng file's rate differs from the one asked for. Clip bounds
 * every generated value to the int16 range.
 */
#include "support/voice_signal.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <sndfile.h>

#include "platform/process.h"
#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"

namespace tarvolin::test {

std::vector<int16_t> SpeechLikeSignal(int sampleRate, double seconds) {
  const size_t count = static_cast<size_t>(sampleRate * seconds);
  std::vector<int16_t> out(count);
  // A fixed seed makes the noise, and so the whole signal, the same on every run.
  std::mt19937 rng(12345);
  std::normal_distribution<double> noise(0.0, 60.0);
  const double pi = std::acos(-1.0);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    // Pitch glides between 100 and 180 Hz, one cycle of the glide every 1/0.7 ≈ 1.43 s.
    const double f0 = 140.0 + 40.0 * std::sin(2 * pi * 0.7 * t);
    // Phase is accumulated sample by sample; computing sin(2π·f0·t) directly with a changing f0
    // would jump in phase.
    phase += 2 * pi * f0 / sampleRate;
    double v = 0;
    for (int k = 1; k <= 12; ++k) {
      const double f = k * f0;
      // Each harmonic's weight is a bump at 600 Hz, a smaller bump at 1700 Hz and a floor of 0.15.
      // For example, k=4 at f0=150 lands on 600 Hz, giving about 1 + 0 + 0.15 = 1.15, which is
      // then divided by k to give about 0.29.
      const double formants = std::exp(-std::pow((f - 600) / 250, 2)) +
                              0.6 * std::exp(-std::pow((f - 1700) / 400, 2)) + 0.15;
      v += formants / k * std::sin(k * phase);
    }
    // Syllables of about 0.25 s, every fourth one a pause, and a slow swell.
    const double syllable = std::sin(pi * std::fmod(t * 4.0, 1.0));
    // t·4 counts quarter-second syllables, and every count with remainder 3 is silent: t=0.8 s
    // gives 3, so it is a pause, and t=1.9 s gives 7, also a pause.
    const bool pause = (static_cast<int>(t * 4.0) % 4) == 3;
    const double envelope = pause ? 0.0 : syllable * (0.55 + 0.45 * std::sin(2 * pi * 0.3 * t));
    const double s = 9000.0 * envelope * v + noise(rng);
    // The value is clamped before rounding, so a noise peak cannot overflow the int16 cast.
    out[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, s))));
  }
  return out;
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Casting through uint16 keeps the two's-complement bits of negative samples; the low byte
    // goes first, so -2 becomes 0xFFFE and is stored as FE FF.
    const auto u = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(u & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes) {
  // An odd trailing byte is dropped by the integer division.
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return out;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  // Only the overlap is compared, so a decoded stream of a different length is measured over its
  // first n samples.
  const size_t n = std::min(reference.size(), decoded.size());
  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = reference[i];
    const double e = r - decoded[i];
    signal += r * r;
    error += e * e;
  }
  // When the error energy is zero (identical samples or an empty overlap), 200 dB is returned
  // instead of taking the log of a division by zero.
  if (error == 0) return 200.0;
  return 10.0 * std::log10(signal / error);
}

namespace {

std::vector<uint8_t> Stream(const char* codec, bool encode, const std::vector<uint8_t>& in,
                            const std::function<uint32_t()>& nextCut) {
  std::vector<uint8_t> out;
  // If no codec of that name can be made, the result is empty.
  VoiceCodecPtr c = MakeVoiceCodec(codec, encode);
  if (!c) return out;
  std::vector<uint8_t> buffer;
  size_t pos = 0;  // start of the bytes not yet consumed
  size_t end = 0;  // end of the bytes offered so far
  while (pos < in.size()) {
    // end advances by the next cut, capped at the input size. The codec is offered pos..end, which
    // includes what earlier calls left unconsumed: with a cut of 100 and 96 bytes taken first, the
    // second call is offered bytes 96..200.
    end = std::min(in.size(), end + nextCut());
    uint32_t n = static_cast<uint32_t>(end - pos);
    // A zero cut while bytes are pending just draws another cut. nextCut must eventually return a
    // nonzero value for the loop to advance.
    if (n == 0) continue;
    // Decoding: up to 16 bytes of PCM a byte, and a GSM frame; encoding: every byte doubled.
    buffer.resize(encode ? 2 * size_t{n} + 128 : 16 * size_t{n} + 4096);
    // On entry n and produced hold the bytes offered and the room available; on return they hold
    // the bytes consumed and the bytes written.
    uint32_t produced = static_cast<uint32_t>(buffer.size());
    const int ok = encode ? EncodeVoice(c.get(), in.data() + pos, &n, buffer.data(), &produced)
                          : DecodeVoice(c.get(), in.data() + pos, &n, buffer.data(), &produced);
    // Any result other than 1 stops the stream, and the output gathered so far is kept.
    if (ok != 1) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    pos += n;
    // When all input is offered and the codec neither takes nor gives anything, the remaining
    // bytes are too few for it, so the loop stops instead of repeating forever.
    if (n == 0 && produced == 0 && end == in.size()) break;  // a rest the codec cannot take
  }
  if (encode) {
    // The flush gets 16 bytes of room for whatever the encoder still holds.
    buffer.resize(16);
    uint32_t produced = static_cast<uint32_t>(buffer.size());
    if (FlushVoiceEncoder(c.get(), buffer.data(), &produced) == 1)
      out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeInChunks(const char* codec, const std::vector<uint8_t>& pcm,
                                    const std::function<uint32_t()>& nextCut) {
  return Stream(codec, true, pcm, nextCut);
}

std::vector<uint8_t> EncodeInChunks(const char* codec, const std::vector<uint8_t>& pcm,
                                    uint32_t chunk) {
  return Stream(codec, true, pcm, [chunk] { return chunk; });
}

std::vector<uint8_t> DecodeInChunks(const char* codec, const std::vector<uint8_t>& data,
                                    const std::function<uint32_t()>& nextCut) {
  return Stream(codec, false, data, nextCut);
}

std::vector<uint8_t> DecodeInChunks(const char* codec, const std::vector<uint8_t>& data,
                                    uint32_t chunk) {
  return Stream(codec, false, data, [chunk] { return chunk; });
}

std::vector<uint8_t> Unshield(const std::vector<uint8_t>& shielded) {
  return RemoveDleShielding(shielded.data(), shielded.size()).data;
}

// Counts each run of consecutive kDle bytes and rejects an odd run that ends at another byte or at
// the end of the data. For example, DLE DLE A passes and DLE DLE DLE A fails.
bool AllDleDoubled(const std::vector<uint8_t>& shielded) {
  size_t run = 0;
  for (uint8_t b : shielded) {
    if (b == kDle) {
      ++run;
    } else {
      if (run % 2) return false;
      run = 0;
    }
  }
  return run % 2 == 0;
}

}  // namespace tarvolin::test

namespace tarvolin::test {

namespace {

// Clamps to the int16 range, then rounds to the nearest integer.
int16_t Clip(double v) {
  return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
}

}  // namespace

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int fromRate, int toRate) {
  const double pi = std::acos(-1.0);
  const double ratio = static_cast<double>(toRate) / fromRate;
  // Cut-off at 90 % of the lower Nyquist frequency, in cycles per input sample.
  const double cutoff = 0.45 * std::fmin(1.0, ratio);
  const int half = 32;  // taps each side
  // The output length is truncated: 1000 input samples at 22050 to 8000 Hz give 362.
  const size_t count = static_cast<size_t>(in.size() * ratio);
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    // x is the output sample's position in input samples; the kernel spans the 64 input samples
    // from centre−31 to centre+32.
    const double x = i / ratio;
    const long centre = static_cast<long>(std::floor(x));
    double sum = 0;
    double weights = 0;
    for (long k = centre - half + 1; k <= centre + half; ++k) {
      // Taps outside the input are skipped. Because the sum is divided by the weights actually
      // used, edge samples keep their level.
      if (k < 0 || k >= static_cast<long>(in.size())) continue;
      const double d = x - k;
      const double sinc = d == 0 ? 1.0 : std::sin(2 * pi * cutoff * d) / (2 * pi * cutoff * d);
      // A Hann window over ±32 input samples, falling to 0 at the kernel's ends.
      const double window = 0.5 + 0.5 * std::cos(pi * d / half);
      const double w = sinc * window;
      sum += w * in[k];
      weights += w;
    }
    // Dividing by the weight sum also normalises the unscaled sinc, so a constant input comes out
    // unchanged.
    out[i] = Clip(weights != 0 ? sum / weights : 0);
  }
  return out;
}

std::vector<int16_t> RenderSpeech(const std::string& text, const std::string& voice, int wordsPerMinute,
                                  int sampleRate, const std::string& folder) {
  const std::string path = folder + "/speech.wav";
  // espeak-ng writes the WAVE file itself through -w; a nonzero exit status gives an empty result.
  const int status = RunProgram({"espeak-ng", "-v", voice, "-s", std::to_string(wordsPerMinute),
                                 "-w", path, text});
  if (status != 0) return {};
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  // Interleaved data: frames times channels samples.
  std::vector<int16_t> frames(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t read = sf_readf_short(file, frames.data(), info.frames);
  sf_close(file);
  // Trims the buffer to the frames actually read.
  frames.resize(static_cast<size_t>(read) * info.channels);
  std::vector<int16_t> mono(static_cast<size_t>(read));
  // Only the first channel of each frame is kept.
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = frames[i * info.channels];
  return info.samplerate == sampleRate ? mono : Resample(mono, info.samplerate, sampleRate);
}

std::vector<int16_t> MusicSignal(int sampleRate, double seconds, bool staccato) {
  const double pi = std::acos(-1.0);
  // Semitones above A3 (220 Hz) with lengths in eighth notes: a simple tune in C major.
  struct Note {
    int semitone;
    int eighths;
  };
  const Note tune[] = {{3, 2}, {7, 1}, {10, 1}, {15, 3}, {14, 1}, {12, 2}, {10, 2}, {8, 1},
                       {7, 1}, {5, 2}, {3, 4}, {10, 1}, {12, 1}, {14, 2}, {15, 1}, {17, 1},
                       {19, 4}, {17, 2}, {15, 1}, {14, 1}, {12, 3}, {10, 1}, {7, 4}};
  // Chord roots (semitones above A2, 110 Hz) of the accompaniment, one per bar: C F G C Am.
  const int roots[] = {3, 8, 10, 3, 0};
  const double eighth = 0.18;  // s
  const size_t count = static_cast<size_t>(sampleRate * seconds);
  std::vector<double> mix(count, 0.0);

  size_t note = 0;
  // The tune repeats from its first note until seconds is filled; notes past the end are cut at
  // count.
  for (double start = 0; start < seconds; note = (note + 1) % std::size(tune)) {
    const double length = tune[note].eighths * eighth;
    // Staccato sounds 55 % of each note and leaves the rest silent: a two-eighth note lasts 0.36 s
    // but sounds only 0.198 s.
    const double sounding = staccato ? length * 0.55 : length;
    // Equal temperament from 220 Hz: semitone 3 gives 220·2^(3/12) ≈ 261.6 Hz.
    const double f = 220.0 * std::pow(2.0, tune[note].semitone / 12.0);
    const size_t from = static_cast<size_t>(start * sampleRate);
    const size_t to = std::min(count, static_cast<size_t>((start + sounding) * sampleRate));
    for (size_t i = from; i < to; ++i) {
      const double t = static_cast<double>(i - from) / sampleRate;
      // Each note rises linearly over 10 ms, then decays exponentially, timed from its own start.
      const double envelope = std::exp(-2.5 * t) * std::fmin(1.0, t / 0.01);
      double v = 0;
      // Five harmonics, falling off as 1/h².
      for (int h = 1; h <= 5; ++h) v += std::sin(2 * pi * f * h * t) / (h * h);
      mix[i] += 7000.0 * envelope * v;
    }
    start += length;
  }
  if (!staccato) {
    const double bar = 8 * eighth;
    for (size_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / sampleRate;
      // A bar is 1.44 s, and the roots wrap after five bars. For example, t=3 s is bar 2, which
      // gives root 10.
      const int root = roots[static_cast<size_t>(t / bar) % std::size(roots)];
      // Only the chord on root 0 is built with a minor third.
      const bool minor = root == 0;
      const int third = minor ? 3 : 4;
      double v = 0;
      for (int interval : {0, third, 7}) {
        const double f = 110.0 * std::pow(2.0, (root + interval) / 12.0);
        v += std::sin(2 * pi * f * t) + 0.3 * std::sin(4 * pi * f * t);
      }
      mix[i] += 1200.0 * v;
    }
  }
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = Clip(mix[i]);
  return out;
}

void AddNoise(std::vector<int16_t>* samples, double deviation, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, deviation);
  // s + noise is a double, so Clip absorbs any overflow before the value is stored.
  for (int16_t& s : *samples) s = Clip(s + noise(rng));
}

}  // namespace tarvolin::test
