// Sound on the virtual line: the caller's audio from WAVE files and generated telephone
// signals, encoded in the modem's active codec for a recording, and the capture of what
// the program plays, decoded into a WAVE file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiofile/wave_file.h"
#include "voice/codec_registry.h"
#include "voice/tone_generator.h"

namespace tarvolin::vmodem {

// PCM (16-bit mono at the codec's rate) as the modem's voice data in the codec, without DLE
// shielding (the modem adds it when it sends). False for an unknown codec.
bool EncodeForLine(const std::string& codec, const std::vector<int16_t>& pcm, std::string* data);

// The samples of a WAVE file (mono PCM, 8 or 16 bits) at sampleRate. False with a reason.
bool ReadWaveForLine(const std::string& path, int sampleRate, std::vector<int16_t>* pcm, std::string* error);

// A telephone signal at sampleRate: "busy" (425 Hz, 500 ms on, 500 ms off, value = cycles,
// default 8), "dialtone" (425 Hz, value = ms, default 8000), "silence" (value = ms, default
// 1000), "keys" (touch-tone digits in value, 100 ms each, 100 ms apart), "number" (an
// eight-digit caller number in value as multi-frequency symbols). False for an unknown kind
// or a bad value. A null pcm only checks kind and value.
bool MakeLineSound(const std::string& kind, const std::string& value, int sampleRate, std::vector<int16_t>* pcm,
                   std::string* error);
// Whether kind names a line sound.
bool IsLineSound(const std::string& kind);

// A line signal without end, as the modem's voice data in a codec (no DLE shielding):
// "busy" (425 Hz, 500 ms on and off), "dialtone" (425 Hz), "silence" (line noise), or a
// calling machine's tone: "fax" (1100 Hz CNG, 500 ms on, 3000 ms off) or "data" (1300 Hz,
// 500 ms on, 2000 ms off), made a second or a cycle at a time through one encoder, so the
// stream has no seams.
class LineSignalAudio {
 public:
  // ok() is false for an unknown kind or a codec without an encoder.
  LineSignalAudio(const std::string& kind, const std::string& codec, int sampleRate);
  bool ok() const { return ok_; }
  // The next count bytes of the stream.
  std::string Take(size_t count);

 private:
  void MakeSecond();

  std::string kind_;
  int rate_;
  bool ok_ = false;
  VoiceCodecPtr encoder_;
  ToneGenerator generator_;
  std::vector<uint8_t> pcm_rest_;  // PCM bytes the encoder did not take yet
  std::string encoded_;
  size_t encoded_pos_ = 0;
};

// Decodes the voice data of every playback into one 16-bit WAVE file at the rate of the
// first playback.
class PlaybackCapture {
 public:
  explicit PlaybackCapture(std::string path);
  ~PlaybackCapture();
  PlaybackCapture(const PlaybackCapture&) = delete;
  PlaybackCapture& operator=(const PlaybackCapture&) = delete;

  // A playback starts in this codec and rate (the decoder starts afresh).
  void Start(const std::string& codec, int sampleRate);
  // Voice data of the playback, DLE shielding removed.
  void Data(const uint8_t* data, size_t size);
  // Writes the final header; also done by the destructor.
  void Close();
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::unique_ptr<WaveFile> file_;
  VoiceCodecPtr codec_;
  int rate_ = 0;
  std::string error_;
};

}  // namespace tarvolin::vmodem
