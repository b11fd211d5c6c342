// Test helpers for the voice codecs: a speech-like test signal, PCM byte conversions, the
// signal-to-noise ratio, and streaming a whole signal through a codec in chunks the way the
// voice streams do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvolin::test {

// A voiced, speech-like signal: a gliding pitch with a dozen harmonics shaped by two formant
// bumps, syllable-like bursts with pauses between them, and a little noise. Peak about 14000.
std::vector<int16_t> SpeechLikeSignal(int sampleRate, double seconds);

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> PcmSamples(const std::vector<uint8_t>& bytes);

// 10 log10(signal energy / error energy) over the common length, in dB.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded);

// Streams a whole input through a fresh codec the way a careful caller does: each call is
// offered what the last call left unconsumed plus the next cut of new bytes (nextCut() bytes,
// or chunk bytes), with ample output room; an encoder is flushed at the end. Encoding gives
// the DLE-doubled modem stream, decoding takes the unshielded stream and gives PCM.
std::vector<uint8_t> EncodeInChunks(const char* codec, const std::vector<uint8_t>& pcm,
                                    const std::function<uint32_t()>& nextCut);
std::vector<uint8_t> EncodeInChunks(const char* codec, const std::vector<uint8_t>& pcm,
                                    uint32_t chunk);
std::vector<uint8_t> DecodeInChunks(const char* codec, const std::vector<uint8_t>& data,
                                    const std::function<uint32_t()>& nextCut);
std::vector<uint8_t> DecodeInChunks(const char* codec, const std::vector<uint8_t>& data,
                                    uint32_t chunk);

// The DLE-doubled stream with its doubling removed (what the serial port hands on).
std::vector<uint8_t> Unshield(const std::vector<uint8_t>& shielded);

// True when every byte 16 of the stream stands in a run of even length (doubled data).
bool AllDleDoubled(const std::vector<uint8_t>& shielded);

// Speech rendered by the espeak-ng program (voice, words per minute) into a WAVE file in
// folder, read back with libsndfile and resampled to sampleRate. Empty when espeak-ng or the
// file failed.
std::vector<int16_t> RenderSpeech(const std::string& text, const std::string& voice, int wordsPerMinute,
                                  int sampleRate, const std::string& folder);

// Band-limited resampling (windowed sinc, cut-off below the lower Nyquist frequency).
std::vector<int16_t> Resample(const std::vector<int16_t>& in, int fromRate, int toRate);

// Music: a melody of notes with harmonics and decaying envelopes over a sustained chord
// accompaniment that changes every bar; with staccato the melody alone, each note cut short
// so that short gaps separate the notes. Peak about 12000.
std::vector<int16_t> MusicSignal(int sampleRate, double seconds, bool staccato);

// Adds Gaussian noise of the standard deviation, clipping to the 16-bit range.
void AddNoise(std::vector<int16_t>* samples, double deviation, uint32_t seed);

}  // namespace tarvolin::test
