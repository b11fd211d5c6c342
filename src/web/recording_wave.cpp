/*
 * Converts a recording into WAVE bytes held in a string. SoundFileReader decodes the file into
 * 16-bit samples. libsndfile, opened through virtual I/O callbacks over a MemoryFile, writes them
 * as mono 16-bit PCM WAVE into *wave. The callbacks let libsndfile seek in the string and rewrite
 * the header as it would in a real file. SndfileUse keeps libsndfile available for the whole
 * conversion.
 */
#include "web/recording_wave.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audiofile/sndfile_library.h"
#include "audiofile/sound_file_reader.h"

namespace tarvolin {

namespace {

// libsndfile's virtual file over a growing string.
struct MemoryFile {
  std::string* bytes;
  sf_count_t position = 0;
};

sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }
// Seeking past the end is allowed, and the next Write fills the gap. A target below 0 returns -1
// and keeps the position.
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? Length(user) : 0;
  if (base + offset < 0) return -1;
  f->position = base + offset;
  return f->position;
}
sf_count_t Read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = Length(user);
  if (f->position >= size) return 0;
  const sf_count_t n = std::min(count, size - f->position);
  std::memcpy(out, f->bytes->data() + f->position, static_cast<size_t>(n));
  f->position += n;
  return n;
}
// Grows the string when the write reaches past its end. For example, position 40 with size 44 and
// count 8 resizes the string to 48 bytes.
sf_count_t Write(const void* in, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const size_t end = static_cast<size_t>(f->position + count);
  if (f->bytes->size() < end) f->bytes->resize(end);
  std::memcpy(f->bytes->data() + f->position, in, static_cast<size_t>(count));
  f->position += count;
  return count;
}
sf_count_t Tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

bool RecordingAsWave(const std::string& path, std::string* wave, std::string* error) {
  const SndfileUse sndfile;
  if (!sndfile) {
    if (error) *error = kSndfileMissing;
    return false;
  }
  std::unique_ptr<SoundFileReader> reader = SoundFileReader::Open(path, error);
  if (!reader) return false;
  wave->clear();
  MemoryFile file{wave};
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  SF_INFO info{};
  info.samplerate = reader->SampleRate();
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sndfile->open_virtual(&io, SFM_WRITE, &info, &file);
  if (!out) {
    if (error) *error = sndfile->strerror(nullptr);
    return false;
  }
  std::vector<int16_t> block(4096);
  int64_t written = 0;
  bool ok = true;
  // Reads blocks of up to 4096 samples until the reader returns 0. A short write stops the loop.
  for (size_t n; (n = reader->Read(block.data(), block.size())) > 0;) {
    if (sndfile->write_short(out, block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      ok = false;
      break;
    }
    written += static_cast<int64_t>(n);
  }
  // Closing before the result is checked lets libsndfile finish the WAVE header in the string.
  sndfile->close(out);
  // On failure, and for a recording without samples, *wave is emptied, so no partial file is
  // returned.
  if (!ok || written == 0) {
    if (error) *error = ok ? "the recording holds no samples" : "the recording could not be converted";
    wave->clear();
    return false;
  }
  return true;
}

}  // namespace tarvolin
