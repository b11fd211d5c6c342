/*
 * Builds and recognises the WAVE format records that recordings are converted to. Entries pairs
 * each offered encoding with a libsndfile subformat, and the index of an entry is the encoding
 * number used throughout. MakeConversionFormat has libsndfile write a short silent WAVE file into
 * memory through virtual I/O callbacks. It then cuts out the format chunk libsndfile wrote, checks
 * its tag, and checks that the rebuilt record maps back to the same subformat, rate and channels.
 * ConversionEncodingOf and ConversionFormatName go the other way, matching a stored record against
 * the table and naming it.
 */
#include "audiofile/conversion_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audiofile/recording_converter.h"
#include "audiofile/sndfile_library.h"
#include "audiofile/wave_header.h"

namespace tarvolin {

namespace {

// The order of the table is the numbering: ConversionEncodings lists the same order, and indexes
// from ConversionEncodingOf and MakeConversionFormat refer to it.
struct EncodingEntry {
  ConversionEncoding encoding;
  int subformat;
};

const std::vector<EncodingEntry>& Entries() {
  // The PCM entries share a format tag and differ only in bits. A bits value of 0 matches any bits
  // per sample for its tag.
  static const std::vector<EncodingEntry> entries = {
      {{"PCM 8-bit", "PCM", 0x0001, 8}, SF_FORMAT_PCM_U8},
      {{"PCM 16-bit", "PCM", 0x0001, 16}, SF_FORMAT_PCM_16},
      {{"PCM 24-bit", "PCM", 0x0001, 24}, SF_FORMAT_PCM_24},
      {{"PCM 32-bit", "PCM", 0x0001, 32}, SF_FORMAT_PCM_32},
      {{"CCITT A-Law", "CCITT A-Law", 0x0006, 0}, SF_FORMAT_ALAW},
      {{"CCITT u-Law", "CCITT u-Law", 0x0007, 0}, SF_FORMAT_ULAW},
      {{"IMA ADPCM", "IMA ADPCM", 0x0011, 0}, SF_FORMAT_IMA_ADPCM},
      {{"Microsoft ADPCM", "Microsoft ADPCM", 0x0002, 0}, SF_FORMAT_MS_ADPCM},
      {{"GSM 6.10", "GSM 6.10", 0x0031, 0}, SF_FORMAT_GSM610},
  };
  return entries;
}

// A WAVE file in memory, written by libsndfile through its virtual I/O.
struct MemoryFile {
  std::string bytes;
  // The position may lie past the end of bytes: a read there returns 0, and a write fills the gap
  // with zeros.
  sf_count_t position = 0;
};

sf_count_t MemLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// A whence other than SEEK_CUR or SEEK_END counts from 0. Example: size 100 with SEEK_END and
// offset -4 gives 96, while an offset of -101 is refused with -1.
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = f->position;
  if (whence == SEEK_END) base = static_cast<sf_count_t>(f->bytes.size());
  if (base + offset < 0) return -1;
  f->position = base + offset;
  return f->position;
}

sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  if (f->position >= size || count <= 0) return 0;
  // Example: position 90, size 100 and count 20 copy 10 bytes and leave the position at 100.
  const sf_count_t n = std::min(count, size - f->position);
  std::memcpy(ptr, f->bytes.data() + f->position, static_cast<size_t>(n));
  f->position += n;
  return n;
}

sf_count_t MemWrite(const void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(f->position + count);
  // Example: writing 4 bytes at position 10 of an empty buffer grows it to 14, with bytes 0 to 9
  // zero.
  if (f->bytes.size() < end) f->bytes.resize(end, '\0');
  std::memcpy(f->bytes.data() + f->position, ptr, static_cast<size_t>(count));
  f->position += count;
  return count;
}

sf_count_t MemTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// The format chunk libsndfile writes for the format: false when it refuses the format.
bool WrittenFormatChunk(int subformat, uint32_t rate, uint16_t channels, std::vector<uint8_t>* chunk) {
  const SndfileUse sndfile;
  // When libsndfile cannot be used, every format is reported as unwritable.
  if (!sndfile) return false;
  SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
  MemoryFile file;
  SF_INFO info{};
  info.format = SF_FORMAT_WAV | subformat;
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  // Combinations that libsndfile refuses are turned down before any file is opened.
  if (!sndfile->format_check(&info)) return false;
  SNDFILE* sf = sndfile->open_virtual(&io, SFM_WRITE, &info, &file);
  if (!sf) return false;
  // A few blocks of silence, so that every encoder writes its header as for a real file.
  std::vector<short> silence(static_cast<size_t>(2048) * channels, 0);
  // 2048 frames take 2048 × channels samples, as the vector is sized.
  sndfile->writef_short(sf, silence.data(), 2048);
  // Closing is what completes the header; a failed close makes the format count as unwritable.
  if (sndfile->close(sf) != 0) return false;

  const auto* bytes = reinterpret_cast<const uint8_t*>(file.bytes.data());
  const WaveHeaderLocation where = FindWaveHeader(bytes, file.bytes.size());
  if (where.result != WaveHeaderLocation::kFound || where.formatOffset < 4) return false;
  // The four bytes before the format data hold its length, little-endian. An offset below 4 would
  // reach before the buffer.
  const uint8_t* size_field = bytes + where.formatOffset - 4;
  const uint32_t length = size_field[0] | (size_field[1] << 8) | (size_field[2] << 16) |
                          (static_cast<uint32_t>(size_field[3]) << 24);
  // The chunk is taken only when it holds at least 16 bytes and lies wholly inside what was
  // written.
  if (length < 16 || where.formatOffset + length > file.bytes.size()) return false;
  chunk->assign(bytes + where.formatOffset, bytes + where.formatOffset + length);
  return true;
}

std::string WithThousands(uint32_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it. Example: 44100 has
    // 5 digits, so a comma comes before index 2, giving "44,100".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

const std::vector<ConversionEncoding>& ConversionEncodings() {
  static const std::vector<ConversionEncoding> list = [] {
    std::vector<ConversionEncoding> out;
    for (const EncodingEntry& e : Entries()) out.push_back(e.encoding);
    return out;
  }();
  return list;
}

const std::vector<uint32_t>& ConversionSampleRates() {
  static const std::vector<uint32_t> rates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  return rates;
}

// Every false return sets *reason. On success, *record holds the rebuilt format bytes.
bool MakeConversionFormat(size_t encoding, uint32_t sampleRate, uint16_t channels,
                          std::vector<uint8_t>* record, std::string* reason) {
  char text[160];
  if (encoding >= Entries().size() || channels < 1 || channels > kConversionMaxChannels) {
    *reason = "no such format";
    return false;
  }
  const EncodingEntry& entry = Entries()[encoding];
  std::vector<uint8_t> chunk;
  if (!WrittenFormatChunk(entry.subformat, sampleRate, channels, &chunk)) {
    std::snprintf(text, sizeof text, "%s with %u channel(s) at %u Hz cannot be written",
                  entry.encoding.label, channels, sampleRate);
    *reason = text;
    return false;
  }
  WaveFormatRecord parsed = ParseWaveFormat(chunk.data(), chunk.size());
  if (parsed.formatTag != entry.encoding.format_tag) {
    std::snprintf(text, sizeof text, "%s is written with the format tag 0x%04X",
                  entry.encoding.label, parsed.formatTag);
    *reason = text;
    return false;
  }
  // The stored record is what WaveFormatBytes makes from the parsed chunk, not the raw chunk
  // libsndfile wrote.
  std::vector<uint8_t> bytes = WaveFormatBytes(parsed);
  // The record must read back as the same target, or the converter would write another format.
  SoundFileTarget target;
  if (!MapWaveFormat(bytes, &target, reason)) return false;
  if (target.format != (SF_FORMAT_WAV | entry.subformat) || target.sample_rate != static_cast<int>(sampleRate) ||
      target.channels != channels) {
    *reason = std::string(entry.encoding.label) + " does not read back as the same format";
    return false;
  }
  *record = std::move(bytes);
  return true;
}

// Returns the first entry whose tag matches and whose bits are 0 or equal. Example: a PCM record
// with 16 bits per sample gives 1. Unparsable or unknown records give -1.
int ConversionEncodingOf(const std::vector<uint8_t>& record) {
  WaveFormatRecord parsed;
  if (!ParseWaveFormatRecord(record, &parsed)) return -1;
  const auto& entries = Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ConversionEncoding& e = entries[i].encoding;
    if (e.format_tag != parsed.formatTag) continue;
    if (e.bits != 0 && e.bits != parsed.bitsPerSample) continue;
    return static_cast<int>(i);
  }
  return -1;
}

std::string ConversionFormatName(const std::vector<uint8_t>& record) {
  WaveFormatRecord parsed;
  if (!ParseWaveFormatRecord(record, &parsed)) return "";
  const int index = ConversionEncodingOf(record);
  std::string name;
  if (index >= 0) {
    name = Entries()[static_cast<size_t>(index)].encoding.tag_name;
  } else {
    char tag[32];
    std::snprintf(tag, sizeof tag, "Format 0x%04X", parsed.formatTag);
    name = tag;
  }
  // Example: 16-bit PCM at 8000 in mono reads "PCM @ 8,000 kHz; 16 Bit; Mono". A bits value of 0
  // leaves out the bit part.
  name += " @ " + WithThousands(parsed.samplesPerSecond) + " kHz";
  if (parsed.bitsPerSample != 0) name += "; " + std::to_string(parsed.bitsPerSample) + " Bit";
  if (parsed.channels == 1) {
    name += "; Mono";
  } else if (parsed.channels == 2) {
    name += "; Stereo";
  } else {
    name += "; " + std::to_string(parsed.channels) + " channels";
  }
  return name;
}

}  // namespace tarvolin
