/*
 * Decodes any file libsndfile opens into 16-bit mono samples. Open checks for libsndfile, opens
 * the path as a regular file and keeps the handle in a State, whose SndfileUse holds the library
 * loaded until the handle is closed. Read averages each frame's channels to one sample.
 * SeekPercent moves by libsndfile's seek or by decoding forward; both keep a frame position that
 * PositionPercent reports. DecodeRecordingToWave drives Read in blocks of 4096 samples into a new
 * recording WAVE file.
 */
#include "audiofile/sound_file_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "audiofile/sndfile_library.h"
#include "audiofile/wave_file.h"
#include "platform/paths.h"

namespace tarvolin {

struct SoundFileReader::State {
  SndfileUse sndfile;  // first in, last out: loaded while the file is open
  SNDFILE* file = nullptr;
  SF_INFO info{};
  std::string path;
  sf_count_t position = 0;  // frames
  std::vector<int16_t> frames;  // interleaved block of the read in progress
  ~State() {
    if (file) sndfile->close(file);
  }
};

SoundFileReader::SoundFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
SoundFileReader::~SoundFileReader() = default;

std::unique_ptr<SoundFileReader> SoundFileReader::Open(const std::string& path, std::string* error) {
  auto state = std::make_unique<State>();
  if (!state->sndfile) {
    if (error) *error = kSndfileMissing;
    return nullptr;
  }
  state->path = path;
  // Only a regular file: a FIFO named as a greeting would hold the line on open.
  std::string why;
  const int fd = OpenRegularFile(path, &why);
  if (fd < 0) {
    if (error) *error = why;
    return nullptr;
  }
  state->file = state->sndfile->open_fd(fd, SFM_READ, &state->info, SF_TRUE);
  if (!state->file) {
    if (error) *error = state->sndfile->strerror(nullptr);
    return nullptr;
  }
  // Returning null here destroys the State, whose destructor closes the opened file before its
  // SndfileUse is released.
  if (state->info.channels < 1 || state->info.samplerate < 1) {
    if (error) *error = "no usable channels or sample rate";
    return nullptr;
  }
  return std::unique_ptr<SoundFileReader>(new SoundFileReader(std::move(state)));
}

int SoundFileReader::SampleRate() const { return state_->info.samplerate; }
int64_t SoundFileReader::Frames() const { return state_->info.frames; }

size_t SoundFileReader::Read(int16_t* out, size_t count) {
  if (!out || count == 0) return 0;
  const int channels = state_->info.channels;
  if (channels == 1) {
    sf_count_t got = state_->sndfile->readf_short(state_->file, out, static_cast<sf_count_t>(count));
    if (got <= 0) return 0;
    state_->position += got;
    return static_cast<size_t>(got);
  }
  // The block holds count frames of every channel: 100 stereo frames take 200 shorts, and channel
  // c of frame i sits at i * channels + c.
  state_->frames.resize(count * static_cast<size_t>(channels));
  sf_count_t got = state_->sndfile->readf_short(state_->file, state_->frames.data(), static_cast<sf_count_t>(count));
  if (got <= 0) return 0;
  for (sf_count_t i = 0; i < got; ++i) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += state_->frames[static_cast<size_t>(i * channels + c)];
    // Integer division truncates toward zero: a stereo frame of 3 and -4 sums to -1 and becomes 0.
    out[i] = static_cast<int16_t>(sum / channels);
  }
  state_->position += got;
  return static_cast<size_t>(got);
}

bool SoundFileReader::SeekPercent(int percent) {
  if (percent < 0 || percent > 100) return false;
  // Rounds down: 999 frames at 33 percent aim at 999 * 33 / 100 = frame 329.
  const sf_count_t target = state_->info.frames * percent / 100;
  sf_count_t at = state_->sndfile->seek(state_->file, target, SEEK_SET);
  if (at >= 0) {
    state_->position = at;
    return true;
  }
  // Some codecs (GSM 6.10 in WAVE) cannot seek: decode from the start up to the place,
  // reopening the file when even the rewind fails.
  if (target < state_->position && state_->sndfile->seek(state_->file, 0, SEEK_SET) != 0) {
    SF_INFO info{};
    const int fd = OpenRegularFile(state_->path, nullptr);
    if (fd < 0) return false;
    SNDFILE* again = state_->sndfile->open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!again) return false;
    state_->sndfile->close(state_->file);
    state_->file = again;
    state_->info = info;
    state_->position = 0;
  } else if (target < state_->position) {
    state_->position = 0;
  }
  // Decoded frames are discarded in blocks of at most 4096 frames. A read that ends early leaves
  // the position short of the target and returns false.
  std::vector<int16_t> skip(4096 * static_cast<size_t>(state_->info.channels));
  while (state_->position < target) {
    sf_count_t want = std::min<sf_count_t>(4096, target - state_->position);
    sf_count_t got = state_->sndfile->readf_short(state_->file, skip.data(), want);
    if (got <= 0) return false;
    state_->position += got;
  }
  return true;
}

int SoundFileReader::PositionPercent() const {
  if (state_->info.frames <= 0) return 0;
  // Rounds down and caps at 100 in case the position passes the frame count.
  return static_cast<int>(std::min<sf_count_t>(100, state_->position * 100 / state_->info.frames));
}

bool DecodeRecordingToWave(const std::string& source, const std::string& destination, std::string* error) {
  // Holds the library loaded across both reading and writing; the reader's own use then only
  // raises the count.
  const SndfileUse sndfile;
  if (!sndfile) {
    if (error) *error = kSndfileMissing;
    return false;
  }
  std::unique_ptr<SoundFileReader> reader = SoundFileReader::Open(source, error);
  if (!reader) return false;
  std::unique_ptr<WaveFile> out = CreateWaveForRecording(destination, static_cast<uint32_t>(reader->SampleRate()));
  if (!out) {
    if (error) *error = "cannot write " + destination;
    return false;
  }
  std::vector<int16_t> block(4096);
  int64_t written = 0;
  bool ok = true;
  // Each block of n samples is written as n * 2 bytes, and a short write stops the loop.
  for (size_t n; (n = reader->Read(block.data(), block.size())) > 0;) {
    const uint32_t bytes = static_cast<uint32_t>(n * sizeof(int16_t));
    if (WriteWave(out.get(), block.data(), bytes) != bytes) {
      ok = false;
      break;
    }
    written += static_cast<int64_t>(n);
  }
  // The file is closed even after a failed write, and a failed close also makes the result false.
  ok = CloseWave(std::move(out)) && ok;
  // A failed write and an empty recording both remove the destination; the message tells which one
  // happened.
  if (!ok || written == 0) {
    if (error) *error = ok ? "the recording holds no samples" : "cannot write " + destination;
    RemoveFile(destination);
    return false;
  }
  return true;
}

}  // namespace tarvolin
