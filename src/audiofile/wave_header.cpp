/*
 * Builds and parses the RIFF WAVE header with little-endian helpers. BuildWaveHeader lays out the
 * RIFF tag, the RIFF size, the "WAVEfmt " tag, the format record's length and bytes, and the
 * "data" tag with its size, both sizes derived from the whole file size. FindWaveHeader scans raw
 * bytes for the "WAVEfmt " and "data" tags to locate the format record and the first sample byte.
 * ParseWaveFormat reads a record back, filling anything missing with zeros.
 */
#include "audiofile/wave_header.h"

#include <algorithm>
#include <cstring>

namespace tarvolin {

namespace {

// Little-endian: the byte pair 0x10 0x00 reads as 16.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(v >> shift));
}
void PutTag(std::vector<uint8_t>* out, const char* tag) { out->insert(out->end(), tag, tag + std::strlen(tag)); }

// Offset of the first occurrence of the tag in bytes[from, size), or size when there is none.
size_t FindTag(const uint8_t* bytes, size_t size, size_t from, const char* tag) {
  const size_t n = std::strlen(tag);
  // Null bytes or a size shorter than the tag report no match by returning size.
  if (!bytes || size < n) return size;
  for (size_t i = from; i + n <= size; ++i)
    if (std::memcmp(bytes + i, tag, n) == 0) return i;
  return size;
}

}  // namespace

WaveFormatRecord RecordingWaveFormat(uint32_t sampleRate) {
  WaveFormatRecord f;
  f.formatTag = kWaveFormatPcm;
  f.channels = 1;
  f.samplesPerSecond = sampleRate;
  f.bitsPerSample = 16;
  f.blockAlign = 2;
  f.averageBytesPerSecond = 2 * sampleRate;
  f.extraSize = 0;
  return f;
}

size_t WaveFormatLength(const WaveFormatRecord& format) {
  // PCM records are 16 bytes; other records add a 2-byte extra-size field and the extra bytes, so
  // 2 extra bytes give 18 + 2 = 20.
  return format.formatTag == kWaveFormatPcm ? 16 : 18 + static_cast<size_t>(format.extraSize);
}

std::vector<uint8_t> WaveFormatBytes(const WaveFormatRecord& format) {
  std::vector<uint8_t> out;
  out.reserve(WaveFormatLength(format));
  Put16(&out, format.formatTag);
  Put16(&out, format.channels);
  Put32(&out, format.samplesPerSecond);
  Put32(&out, format.averageBytesPerSecond);
  Put16(&out, format.blockAlign);
  Put16(&out, format.bitsPerSample);
  if (format.formatTag != kWaveFormatPcm) {
    Put16(&out, format.extraSize);
    // Extra bytes beyond extraSize are dropped, and the resize below pads missing ones with zeros
    // so the record always has its stated length.
    const size_t given = std::min<size_t>(format.extra.size(), format.extraSize);
    out.insert(out.end(), format.extra.begin(), format.extra.begin() + static_cast<long>(given));
    out.resize(WaveFormatLength(format), 0);
  }
  return out;
}

WaveFormatRecord ParseWaveFormat(const uint8_t* bytes, size_t size) {
  // Copies at most 18 bytes into a zeroed buffer, so a short or null record parses with zeros in
  // the fields it lacks.
  uint8_t fixed[18] = {};
  if (bytes) std::memcpy(fixed, bytes, std::min(size, sizeof fixed));
  WaveFormatRecord f;
  f.formatTag = Le16(fixed);
  f.channels = Le16(fixed + 2);
  f.samplesPerSecond = Le32(fixed + 4);
  f.averageBytesPerSecond = Le32(fixed + 8);
  f.blockAlign = Le16(fixed + 12);
  f.bitsPerSample = Le16(fixed + 14);
  f.extraSize = 0;
  if (f.formatTag != kWaveFormatPcm) {
    f.extraSize = Le16(fixed + 16);
    if (bytes && size > 18) {
      const size_t given = std::min<size_t>(size - 18, f.extraSize);
      f.extra.assign(bytes + 18, bytes + 18 + given);
    }
    // The extra bytes always match extraSize, padded with zeros when the record is cut short.
    f.extra.resize(f.extraSize, 0);
  }
  return f;
}

WaveHeaderLocation FindWaveHeader(const uint8_t* bytes, size_t size) {
  WaveHeaderLocation where;
  const size_t wave = FindTag(bytes, size, 0, "WAVEfmt ");
  if (wave == size) {
    where.result = WaveHeaderLocation::kNoFormat;
    return where;
  }
  where.formatOffset = wave + 12;
  // The search for "data" starts at the format record, so a "data" that appears before the format
  // is not taken.
  const size_t data = FindTag(bytes, size, where.formatOffset, "data");
  if (data == size) {
    where.result = WaveHeaderLocation::kNoData;
    return where;
  }
  where.dataOffset = data + 8;
  where.result = WaveHeaderLocation::kFound;
  return where;
}

uint32_t WaveHeaderLength(const WaveFormatRecord& format) {
  // Adds 28 bytes of tags and size fields around the record, giving 44 bytes for PCM.
  return static_cast<uint32_t>(28 + WaveFormatLength(format));
}

std::vector<uint8_t> BuildWaveHeader(const WaveFormatRecord& format, uint64_t fileSize) {
  const std::vector<uint8_t> record = WaveFormatBytes(format);
  std::vector<uint8_t> out;
  out.reserve(WaveHeaderLength(format));
  PutTag(&out, "RIFF");
  // Both sizes are cut to 32 bits. For a PCM header alone, a file size of 44 gives a RIFF size of
  // 36 and a data size of 0.
  Put32(&out, static_cast<uint32_t>(fileSize - 8));
  PutTag(&out, "WAVEfmt ");
  Put32(&out, static_cast<uint32_t>(record.size()));
  out.insert(out.end(), record.begin(), record.end());
  PutTag(&out, "data");
  Put32(&out, static_cast<uint32_t>(fileSize - WaveHeaderLength(format)));
  return out;
}

}  // namespace tarvolin
