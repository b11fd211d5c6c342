#include "audiofile/wave_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "audiofile/resample.h"
#include "core/program_log.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

// The least rate a file must have to be played.
constexpr uint32_t kPlaybackMinRate = 7200;
// One read delivers at most this much, and a resampling block never asks the file for more
// than kMaxSourceBlock (bytes); a larger request is simply served in part.
constexpr uint32_t kMaxReadBlock = 16u * 1024u * 1024u;
constexpr uint64_t kMaxSourceBlock = 4u * kMaxReadBlock;

const char* Name(const WaveFile* file) { return file->name.c_str(); }

void LogReadError(const WaveFile* file) {
  Log("Could not read file \"%s\" - %s", Name(file), file->file.ErrorText().c_str());
}
void LogWriteError(const WaveFile* file) {
  Log("Could not write to file \"%s\" - %s", Name(file), file->file.ErrorText().c_str());
}

bool IsMono8BitPcm(const WaveFormatRecord& f) {
  return f.formatTag == kWaveFormatPcm && f.channels == 1 && f.bitsPerSample == 8;
}

// Reads bytes of the file into buffer. An 8-bit mono PCM file read for a target rate is
// widened to 16 bits: half the bytes are read and each one becomes a 16-bit sample.
uint32_t RawRead(WaveFile* file, void* buffer, uint32_t bytes) {
  const bool widen = file->targetRate > 0 && IsMono8BitPcm(file->format);
  const long long n = file->file.Read(buffer, widen ? bytes / 2 : bytes);
  if (n < 0) {
    LogReadError(file);
    return 0;
  }
  if (!widen) {
    // Samples for a port are whole: the odd last byte of a file cut off mid-sample is dropped.
    if (file->targetRate > 0 && file->format.bitsPerSample == 16) return static_cast<uint32_t>(n - n % 2);
    return static_cast<uint32_t>(n);
  }
  // From the last byte to the first, so that no byte is overwritten before it is widened.
  // Unsigned b becomes the signed little-endian sample (b - 128) * 256.
  auto* p = static_cast<uint8_t*>(buffer);
  for (long long i = n - 1; i >= 0; --i) {
    const uint8_t b = p[i];
    p[2 * i] = 0;
    p[2 * i + 1] = static_cast<uint8_t>(b ^ 0x80);
  }
  return static_cast<uint32_t>(2 * n);
}

// Brings the two size fields of a writer's header up to the current file size. The data is
// always written before the sizes that count it, so the header never claims bytes that were
// not handed to the system.
bool UpdateHeaderSizes(WaveFile* file) {
  const long long size = file->file.Size();
  if (size < 0) return false;
  const std::vector<uint8_t> header = BuildWaveHeader(file->format, static_cast<uint64_t>(size));
  const uint32_t dataField = DataSizeOffset(file->format);
  return file->file.WriteAt(kRiffSizeOffset, header.data() + kRiffSizeOffset, 4) &&
         file->file.WriteAt(dataField, header.data() + dataField, 4);
}

}  // namespace

std::unique_ptr<WaveFile> OpenWaveForReading(const std::string& name) {
  auto file = std::make_unique<WaveFile>();
  file->name = name;
  file->mode = 'R';
  if (!file->file.OpenForReading(name)) {
    Log("Could not open file \"%s\" - %s", name.c_str(), file->file.ErrorText().c_str());
    return nullptr;
  }
  uint8_t head[kWaveHeaderSearchBytes];
  const long long got = file->file.Read(head, sizeof head);
  if (got < 0) {
    LogReadError(file.get());
    return nullptr;
  }
  if (got == 0) return nullptr;  // an empty file: no message of its own
  const size_t n = static_cast<size_t>(got);
  const WaveHeaderLocation where = FindWaveHeader(head, n);
  if (where.result == WaveHeaderLocation::kNoFormat) {
    Log("Wave header is not found within first %d bytes: \"%s\"", static_cast<int>(n), name.c_str());
    return nullptr;
  }
  if (where.formatOffset < n)
    file->format = ParseWaveFormat(head + where.formatOffset, std::min(kWaveFormatRecordMax, n - where.formatOffset));
  else
    file->format = ParseWaveFormat(nullptr, 0);
  if (where.result == WaveHeaderLocation::kNoData) {
    Log("Wave data not found withing first %d bytes: \"%s\"", static_cast<int>(n), name.c_str());
    return nullptr;
  }
  file->dataOffset = static_cast<uint32_t>(where.dataOffset);
  if (!file->file.Seek(file->dataOffset)) {
    LogReadError(file.get());
    return nullptr;
  }
  const long long size = file->file.Size();
  file->fileSize = static_cast<uint32_t>(std::clamp<long long>(size, 0, UINT32_MAX));
  return file;
}

std::unique_ptr<WaveFile> OpenWaveForPlayback(const std::string& name, uint32_t sampleRate) {
  std::unique_ptr<WaveFile> file = OpenWaveForReading(name);
  if (!file) return nullptr;
  file->targetRate = sampleRate;
  const WaveFormatRecord& f = file->format;
  const char* only = nullptr;
  if (f.formatTag != kWaveFormatPcm) {
    only = "PCM";
  } else if (f.channels != 1) {
    only = "MONO";
  } else if (f.samplesPerSecond < kPlaybackMinRate) {
    Log("Wrong sampe rate (%d) in \"%s\".", static_cast<int>(f.samplesPerSecond), name.c_str());
    return nullptr;
  } else if (f.bitsPerSample != 16 && f.bitsPerSample != 8) {
    only = "8 or 16 bit";
  }
  if (only) {
    Log("Wrong file format \"%s\". Only %s format is supported.", name.c_str(), only);
    return nullptr;
  }
  return file;
}

uint32_t ReadWave(WaveFile* file, void* buffer, uint32_t bytes) {
  if (!file || !buffer || file->mode != 'R' || bytes < 2) return 0;
  const uint32_t align = file->format.blockAlign;
  bytes = std::min(bytes, kMaxReadBlock);
  if (align) bytes -= bytes % align;
  if (bytes == 0) return 0;

  const uint32_t fileRate = file->format.samplesPerSecond;
  const uint32_t targetRate = file->targetRate;
  uint64_t source = bytes;
  if (fileRate >= 1 && targetRate >= 1) {
    source = std::min<uint64_t>(static_cast<uint64_t>(fileRate) * bytes / targetRate, kMaxSourceBlock);
    if (align) source -= source % align;
  }
  if (source == bytes) return RawRead(file, buffer, bytes);
  // A file that claims a far higher rate than the port's asks for a large source block; it
  // never needs more than what is left of the file (twice that as widened 8-bit samples).
  const long long position = file->file.Position();
  if (position >= 0) {
    const uint64_t at = static_cast<uint64_t>(position);
    const uint64_t left = at < file->fileSize ? file->fileSize - at : 0;
    source = std::min<uint64_t>(source, IsMono8BitPcm(file->format) ? 2 * left : left);
    if (source == 0) return 0;
  }

  // The source block as 16-bit samples (zero-filled, so an odd byte count leaves no stale
  // half sample), resampled into the caller's buffer.
  file->sourceBuffer.assign(static_cast<size_t>(source / 2) + 1, 0);
  const uint32_t got = RawRead(file, file->sourceBuffer.data(), static_cast<uint32_t>(source));
  std::vector<int16_t> out(bytes / 2);
  const size_t produced =
      ResampleSamples(file->sourceBuffer.data(), got / 2, fileRate, out.data(), out.size(), targetRate);
  std::memcpy(buffer, out.data(), produced * 2);
  return static_cast<uint32_t>(produced * 2);
}

std::unique_ptr<WaveFile> CreateWave(const std::string& name, const WaveFormatRecord& format) {
  auto file = std::make_unique<WaveFile>();
  file->name = name;
  file->mode = 'W';
  file->format = format;
  if (format.formatTag == kWaveFormatPcm) {
    file->format.extraSize = 0;
    file->format.extra.clear();
  } else {
    file->format.extra.resize(format.extraSize, 0);
  }
  if (!file->file.Create(name)) {
    Log("Could not create file \"%s\" - %s", name.c_str(), file->file.ErrorText().c_str());
    return nullptr;
  }
  // The header is complete from the start: a file with no data yet says so.
  const uint32_t headerLength = WaveHeaderLength(file->format);
  const std::vector<uint8_t> header = BuildWaveHeader(file->format, headerLength);
  if (file->file.Write(header.data(), header.size()) != header.size()) {
    LogWriteError(file.get());
    file->file.Close();
    RemoveFile(name);
    return nullptr;
  }
  file->dataOffset = headerLength;
  file->fileSize = headerLength;
  return file;
}

std::unique_ptr<WaveFile> CreateWaveForRecording(const std::string& name, uint32_t sampleRate) {
  std::unique_ptr<WaveFile> file = CreateWave(name, RecordingWaveFormat(sampleRate));
  if (file) file->targetRate = sampleRate;
  return file;
}

uint32_t WriteWave(WaveFile* file, const void* buffer, uint32_t bytes) {
  if (!file || !buffer || bytes == 0) return 0;
  if (file->mode != 'W') {
    Log("Could not write to file \"%s\" - it is open for reading", Name(file));
    return 0;
  }
  const size_t written = file->file.Write(buffer, bytes);
  if (written < bytes) LogWriteError(file);
  if (written > 0 && !UpdateHeaderSizes(file)) LogWriteError(file);
  return static_cast<uint32_t>(written);
}

bool CloseWave(std::unique_ptr<WaveFile> file) {
  if (!file) return true;
  bool ok = true;
  if (file->mode == 'W') {
    const long long size = file->file.Size();
    const std::vector<uint8_t> header =
        BuildWaveHeader(file->format, static_cast<uint64_t>(std::max<long long>(size, 0)));
    if (size < 0 || !file->file.WriteAt(0, header.data(), header.size())) {
      LogWriteError(file.get());
      ok = false;
    }
  }
  if (!file->file.Close()) {
    if (file->mode == 'W') LogWriteError(file.get());
    ok = false;
  }
  return ok;
}

uint32_t WaveLengthSeconds(const WaveFile* file) {
  if (!file) return 0;
  const long long size = file->file.Size();
  if (size < 18 || size <= static_cast<long long>(file->dataOffset)) return 0;
  const WaveFormatRecord& f = file->format;
  const uint64_t perSecond = f.averageBytesPerSecond >= 2
                                 ? f.averageBytesPerSecond
                                 : static_cast<uint64_t>(f.bitsPerSample) * f.samplesPerSecond / 8;
  if (perSecond < 2) return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(size) - file->dataOffset) / perSecond);
}

uint32_t MeasureWaveSeconds(const std::string& name) {
  std::unique_ptr<WaveFile> file = OpenWaveForReading(name);
  if (!file) return 0;
  const uint32_t seconds = WaveLengthSeconds(file.get());
  CloseWave(std::move(file));
  return seconds;
}

const WaveFormatRecord& WaveFormatOf(const WaveFile& file) { return file.format; }

bool SeekWavePercent(WaveFile* file, int percent) {
  if (!file || file->mode != 'R') return false;
  percent = std::clamp(percent, 0, 100);
  uint64_t offset = static_cast<uint64_t>(file->fileSize) * static_cast<uint64_t>(percent) / 100;
  if (file->format.blockAlign) offset -= offset % file->format.blockAlign;
  offset = std::min<uint64_t>(offset + file->dataOffset, file->fileSize);
  if (!file->file.Seek(offset)) {
    LogReadError(file);
    return false;
  }
  return true;
}

int WavePositionPercent(const WaveFile* file) {
  if (!file) return 0;
  if (file->mode == 'W') return 100;
  if (file->fileSize == 0) return 0;
  const long long position = file->file.Position();
  if (position < 0) return 0;
  // A data chunk whose header is cut off by the end of the file puts the position past the end.
  return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(position) * 100 / file->fileSize, 100));
}

}  // namespace tarvolin
