// Reading a recording for the computer's speakers: any file libsndfile opens (WAVE with PCM,
// A-law, μ-law, IMA or MS ADPCM, GSM 6.10, and the other containers it knows) delivered as
// 16-bit signed mono samples at the file's own rate. Several channels are mixed to one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvolin {

class SoundFileReader {
 public:
  // Opens path; null with the reason in *error (may be null) when libsndfile cannot read it
  // or it holds no samples at a usable rate.
  static std::unique_ptr<SoundFileReader> Open(const std::string& path, std::string* error);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  int SampleRate() const;       // samples per second
  int64_t Frames() const;       // samples per channel in the file
  // Reads up to count mono samples into out; returns the samples delivered, 0 at the end or
  // on an error.
  size_t Read(int16_t* out, size_t count);
  // Moves to percent (0-100) of the samples (by decoding up to the place in codecs that
  // cannot seek); false for a percent outside 0-100 or a failed move.
  bool SeekPercent(int percent);
  // The reading position in percent of the samples (0 for an empty file).
  int PositionPercent() const;

 private:
  struct State;
  explicit SoundFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Decodes the recording at source (any file SoundFileReader opens) into a new 16-bit mono PCM
// WAVE file destination at the recording's own rate, which the line's playback reads. False
// with the reason in *error (may be null) when it cannot be read or written or holds no
// samples; a destination begun is removed then.
bool DecodeRecordingToWave(const std::string& source, const std::string& destination, std::string* error);

}  // namespace tarvolin
