// The RIFF WAVE header: the format record (WAVEFORMATEX), the tolerant search for the format
// and data chunks in the first bytes of a file, and the header this program writes. Pure
// functions over bytes; all numbers in the files are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvolin {

constexpr uint16_t kWaveFormatPcm = 1;
// The format record as kept for an open file: 18 bytes of fields and up to 128 extra bytes.
constexpr size_t kWaveFormatRecordMax = 146;
// Bytes searched for the header at the start of a file.
constexpr size_t kWaveHeaderSearchBytes = 2048;

// A WAVEFORMATEX record with the extra bytes of a non-PCM format.
struct WaveFormatRecord {
  uint16_t formatTag = kWaveFormatPcm;
  uint16_t channels = 1;
  uint32_t samplesPerSecond = 8000;
  uint32_t averageBytesPerSecond = 16000;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
  uint16_t extraSize = 0;      // bytes after the 18-byte record; not part of a PCM record
  std::vector<uint8_t> extra;  // the extra bytes (zero-filled up to extraSize when shorter)

  bool operator==(const WaveFormatRecord&) const = default;
};

// The format of a recording: 16-bit PCM, mono, at the given sample rate.
WaveFormatRecord RecordingWaveFormat(uint32_t sampleRate);

// Bytes of the record in a file: 16 for PCM, else 18 + the extra size.
size_t WaveFormatLength(const WaveFormatRecord& format);

// The record as it is stored (WaveFormatLength bytes).
std::vector<uint8_t> WaveFormatBytes(const WaveFormatRecord& format);

// Reads a record from size bytes (missing bytes count as 0). The extra size and extra bytes
// are taken only for a non-PCM format tag, and at most as many extra bytes as are there.
WaveFormatRecord ParseWaveFormat(const uint8_t* bytes, size_t size);

// Where the header search found the chunks, as offsets into the searched bytes.
struct WaveHeaderLocation {
  enum Result { kFound, kNoFormat, kNoData } result = kNoFormat;
  size_t formatOffset = 0;  // first byte of the format record (12 bytes after "WAVE")
  size_t dataOffset = 0;    // first sample byte (8 bytes after "data")
};

// Searches size bytes for "WAVEfmt " at any offset (no "RIFF" needed), then from the start
// of the format record on for "data".
WaveHeaderLocation FindWaveHeader(const uint8_t* bytes, size_t size);

// The header this program writes for a file of fileSize bytes: "RIFF", fileSize - 8,
// "WAVEfmt ", the record's length, the record, "data", fileSize - header length. Both size
// fields are taken modulo 2^32.
std::vector<uint8_t> BuildWaveHeader(const WaveFormatRecord& format, uint64_t fileSize);

// Length of that header: 28 + the record's length (44 for PCM), the offset of the first
// sample byte.
uint32_t WaveHeaderLength(const WaveFormatRecord& format);

// Offsets of the two size fields in that header.
constexpr uint32_t kRiffSizeOffset = 4;
inline uint32_t DataSizeOffset(const WaveFormatRecord& format) { return WaveHeaderLength(format) - 4; }

}  // namespace tarvolin
