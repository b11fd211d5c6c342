// Helpers of the WAVE file tests: files built byte by byte, files written and read by
// libsndfile, test signals and the program log's messages.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "core/program_log.h"

namespace tarvolin::test {

// Reads the whole file as binary; a missing or unreadable file gives an empty vector, because the
// failed stream ends the iterator range at once.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Truncates first, so a name reused across loop iterations holds only the latest bytes; write
// errors are not reported.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Assembles a little-endian 32-bit value, so bytes 80 3E 00 00 give 16000; b.at throws
// std::out_of_range when fewer than four bytes remain at the offset.
inline uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Copies the text without its terminating zero, so "WAVEfmt " adds exactly eight bytes.
inline void Append(std::vector<uint8_t>* out, const char* text) {
  out->insert(out->end(), text, text + std::strlen(text));
}
// Low byte first, the byte order of every WAVE field.
inline void Append16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
// Shifts of 0, 8, 16 and 24 emit the low byte first: 16000 becomes 80 3E 00 00.
inline void Append32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out->push_back(static_cast<uint8_t>(v >> s));
}

// The fields of a hand-made format chunk.
struct TestFormat {
  // The defaults describe 16-bit mono PCM at 8000 Hz, so a TestFormat written as {} yields the
  // 44-byte header the recorder is expected to write; bytesPerSecond equals rate times blockAlign,
  // 8000 x 2.
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 8000;
  uint32_t bytesPerSecond = 16000;
  uint16_t blockAlign = 2;
  uint16_t bits = 16;
};

// A canonical 44-byte PCM header, written independently of the code under test.
inline std::vector<uint8_t> HandHeader(const TestFormat& f, uint32_t dataBytes, const char* riffTag = "RIFF") {
  // The RIFF size 36 + dataBytes is the file length minus 8 for a 44-byte file; the sum wraps as
  // uint32_t, so 0xFFFFFFFF gives 35. The fixed offsets assume riffTag has four characters.
  std::vector<uint8_t> h;
  Append(&h, riffTag);
  Append32(&h, 36 + dataBytes);
  Append(&h, "WAVEfmt ");
  Append32(&h, 16);
  Append16(&h, f.tag);
  Append16(&h, f.channels);
  Append32(&h, f.rate);
  Append32(&h, f.bytesPerSecond);
  Append16(&h, f.blockAlign);
  Append16(&h, f.bits);
  Append(&h, "data");
  Append32(&h, dataBytes);
  return h;
}

// Each sample becomes two little-endian bytes, so -2 becomes FE FF.
inline std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) Append16(&out, static_cast<uint16_t>(s));
  return out;
}
// size / 2 rounds down, so a trailing half sample is dropped; FE FF becomes 0xFFFE and then -2
// through the int16_t conversion.
inline std::vector<int16_t> Samples(const uint8_t* bytes, size_t size) {
  std::vector<int16_t> out(size / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

// The sample count is rate x seconds truncated, for example 8000 x 0.5 = 4000, and each value is
// rounded to nearest; amplitude must stay within 32767 to fit int16_t.
inline std::vector<int16_t> Sine(uint32_t rate, double hz, double amplitude, double seconds) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  return out;
}

// Gives 0 for no samples; a full sine of amplitude A gives about A / sqrt(2).
inline double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// Frequency of a clean tone from its rising zero crossings.
inline double ToneFrequency(const std::vector<int16_t>& s, uint32_t rate) {
  // A crossing is a step from negative to non-negative. crossings - 1 whole periods span last -
  // first samples; ten crossings 163.6 samples apart in all at 8000 Hz give 9 x 8000 / 163.6,
  // about 440 Hz. With fewer than two crossings the result is 0.
  long first = -1, last = -1, crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// Writes a file with libsndfile: 16-bit samples through sf_write_short.
inline bool SndWriteSamples(const std::string& path, int format, int channels, int rate,
                            const std::vector<int16_t>& interleaved) {
  // Frames are the value count divided by channels, so 1600 stereo values make 800 frames;
  // libsndfile encodes them into the requested format.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  const bool ok = sf_writef_short(f, interleaved.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// Writes a file with libsndfile: the data bytes as they are (sf_write_raw).
inline bool SndWriteRaw(const std::string& path, int format, int channels, int rate, const std::vector<uint8_t>& data) {
  // The bytes go into the data chunk without conversion, which is how unsigned 8-bit samples are
  // stored as given.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const bool ok = sf_write_raw(f, data.data(), static_cast<sf_count_t>(data.size())) ==
                  static_cast<sf_count_t>(data.size());
  return sf_close(f) == 0 && ok;
}

// What libsndfile makes of a file.
struct SndContent {
  bool opened = false;
  std::string error;
  SF_INFO info{};
  std::vector<int16_t> samples;  // interleaved
};

// The sample buffer is sized from the reported frames and then shrunk to the frames actually read,
// so a file cut short yields fewer samples.
inline SndContent SndRead(const std::string& path) {
  SndContent c;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &c.info);
  if (!f) {
    c.error = sf_strerror(nullptr);
    return c;
  }
  c.opened = true;
  c.samples.resize(static_cast<size_t>(c.info.frames * c.info.channels));
  const sf_count_t got = sf_readf_short(f, c.samples.data(), c.info.frames);
  c.samples.resize(static_cast<size_t>(got * c.info.channels));
  sf_close(f);
  return c;
}

// The program log's messages without their time prefix, oldest first.
inline std::vector<std::string> LogMessages() {
  // The first double space after the leading spaces ends the time prefix; a line without one is
  // kept whole.
  std::vector<std::string> out;
  for (const std::string& line : ProgramLogLines()) {
    size_t at = line.find_first_not_of(' ');
    at = line.find("  ", at);
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

// Gives an empty string when the log has no lines.
inline std::string LastLogMessage() {
  const std::vector<std::string> all = LogMessages();
  return all.empty() ? std::string() : all.back();
}

}  // namespace tarvolin::test
