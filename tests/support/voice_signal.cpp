#include "support/voice_signal.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"

namespace tarvolin::test {

std::vector<int16_t> SpeechLikeSignal(int sampleRate, double seconds) {
  const size_t count = static_cast<size_t>(sampleRate * seconds);
  std::vector<int16_t> out(count);
  std::mt19937 rng(12345);
  std::normal_distribution<double> noise(0.0, 60.0);
  const double pi = std::acos(-1.0);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double f0 = 140.0 + 40.0 * std::sin(2 * pi * 0.7 * t);
    phase += 2 * pi * f0 / sampleRate;
    double v = 0;
    for (int k = 1; k <= 12; ++k) {
      const double f = k * f0;
      const double formants = std::exp(-std::pow((f - 600) / 250, 2)) +
                              0.6 * std::exp(-std::pow((f - 1700) / 400, 2)) + 0.15;
      v += formants / k * std::sin(k * phase);
    }
    // Syllables of about 0.25 s, every fourth one a pause, and a slow swell.
    const double syllable = std::sin(pi * std::fmod(t * 4.0, 1.0));
    const bool pause = (static_cast<int>(t * 4.0) % 4) == 3;
    const double envelope = pause ? 0.0 : syllable * (0.55 + 0.45 * std::sin(2 * pi * 0.3 * t));
    const double s = 9000.0 * envelope * v + noise(rng);
    out[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, s))));
  }
  return out;
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto u = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(u & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return out;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  const size_t n = std::min(reference.size(), decoded.size());
  double signal = 0;
  double error = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = reference[i];
    const double e = r - decoded[i];
    signal += r * r;
    error += e * e;
  }
  if (error == 0) return 200.0;
  return 10.0 * std::log10(signal / error);
}

namespace {

std::vector<uint8_t> Stream(const char* codec, bool encode, const std::vector<uint8_t>& in,
                            const std::function<uint32_t()>& nextCut) {
  std::vector<uint8_t> out;
  VoiceCodecPtr c = MakeVoiceCodec(codec, encode);
  if (!c) return out;
  std::vector<uint8_t> buffer;
  size_t pos = 0;  // start of the bytes not yet consumed
  size_t end = 0;  // end of the bytes offered so far
  while (pos < in.size()) {
    end = std::min(in.size(), end + nextCut());
    uint32_t n = static_cast<uint32_t>(end - pos);
    if (n == 0) continue;
    // Decoding: up to 16 bytes of PCM a byte, and a GSM frame; encoding: every byte doubled.
    buffer.resize(encode ? 2 * size_t{n} + 128 : 16 * size_t{n} + 4096);
    uint32_t produced = static_cast<uint32_t>(buffer.size());
    const int ok = encode ? EncodeVoice(c.get(), in.data() + pos, &n, buffer.data(), &produced)
                          : DecodeVoice(c.get(), in.data() + pos, &n, buffer.data(), &produced);
    if (ok != 1) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    pos += n;
    if (n == 0 && produced == 0 && end == in.size()) break;  // a rest the codec cannot take
  }
  if (encode) {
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
