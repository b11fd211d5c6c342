/*
 * Writes the speech-like test signal as an 8000 Hz mono 16-bit WAVE file, and opens a recording to
 * report its format and length. Each function opens and closes its file within the one call.
 */
#include "support/sound_files.h"

#include <sndfile.h>

#include <vector>

#include "support/voice_signal.h"

namespace tarvolin::test {

bool WriteSpeechWave(const std::string& path, double seconds) {
  const std::vector<int16_t> samples = SpeechLikeSignal(8000, seconds);
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const sf_count_t count = static_cast<sf_count_t>(samples.size());
  const bool written = sf_write_short(file, samples.data(), count) == count;
  sf_close(file);
  return written;
}

SoundInfo OpenSound(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  sf_close(file);
  // Length is frames divided by sample rate; a zero rate gives 0 seconds instead of dividing by
  // zero.
  return {info.format, info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0};
}

}  // namespace tarvolin::test
