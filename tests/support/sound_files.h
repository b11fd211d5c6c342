// Sound files for the whole-call tests: the caller's speech-like audio, and what libsndfile
// sees in a recording.
#pragma once

#include <string>

namespace tarvolin::test {

// Writes seconds of speech-like caller audio as a 16-bit 8000 Hz mono WAVE file; false when
// it cannot be written.
bool WriteSpeechWave(const std::string& path, double seconds);

// What libsndfile sees in a file: its format (0 when it does not open) and its length.
struct SoundInfo {
  int format = 0;
  double seconds = 0;
};
SoundInfo OpenSound(const std::string& path);

}  // namespace tarvolin::test
