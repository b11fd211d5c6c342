/*
 * Converts finished recordings into the user's chosen WAVE encoding through libsndfile and swaps
 * the result in for the recording. StartConversion raises a shared count and starts a detached
 * thread running RunConversion. That thread takes the converter mutex, so one
 * ConvertAndReplaceRecording runs at a time, then lowers the count and wakes WaitForConversions.
 * ConvertRecording maps the stored record with MapWaveFormat, mixes the source to mono, resamples
 * when the rates differ and writes every target channel. It then reopens the finished file to
 * measure its length. ReplaceRecording renames that file over the recording, after optionally
 * linking a backup.
 */
#include "audiofile/recording_converter.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "audiofile/sinc_resampler.h"
#include "audiofile/sndfile_library.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/durable_file.h"
#include "platform/fatal_signals.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace tarvolin {

const char* const kDefaultConversionFormatName = "GSM 6.10 @ 11,025 kHz; Mono";

namespace {

constexpr uint32_t kAbsent = 63843;  // the reader's default that stands for a missing value
// Recordings longer than this many seconds replace the original by their conversion. 0:
// every recording that converts (the device drops the empty and click-length ones).
constexpr uint32_t kDefaultMinRecTime = 0;
constexpr uint32_t kFormatBufferSize = 1024 + 1;
constexpr uint32_t kFormatNameSize = 256;
constexpr sf_count_t kFramesPerRead = 4096;

// The converter lock (one conversion at a time) and the count of started, unfinished
// conversions.
struct ConverterState {
  std::mutex converter;
  std::mutex count_lock;
  std::condition_variable count_changed;
  int count = 0;
};

// Never destroyed: a converter thread may still signal the count while the process ends.
ConverterState& State() {
  // A function-local static is initialised once, thread-safely, on first use, so
  // InitRecordingConverter and every converter thread share one instance.
  static auto* state = new ConverterState();
  return *state;
}

// The notification comes after the lock is released, and waiters recheck the count under the same
// lock, so a drop to 0 cannot be missed.
void ChangeCount(int delta) {
  ConverterState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.count_lock);
    s.count += delta;
  }
  s.count_changed.notify_all();
}

// Little-endian: the bytes {0x02, 0x01} give 0x0102.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Carries the loaded library's sf_close, so a file is closed by the library that opened it;
// unique_ptr calls it only for a non-null file.
struct SndfileCloser {
  decltype(&sf_close) close = nullptr;
  void operator()(SNDFILE* f) const { close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

// Closes a file being written and reports whether libsndfile finished it without error.
bool CloseWritten(SoundFile& file) {
  const SndfileCloser closer = file.get_deleter();
  // The file is released first so the unique_ptr does not close it a second time; sf_close returns
  // 0 on success, and its result is the only report of the final header write.
  return closer.close(file.release()) == 0;
}

// A name in the recording's folder that no other file has: hidden, and telling what it is.
std::string TemporaryName(const std::string& recording, const char* what) {
  // The serial makes names differ even for two calls on one thread within one tick.
  static std::atomic<uint32_t> serial{0};
  char tag[64];
  std::snprintf(tag, sizeof tag, ".%u-%u-%u.", CurrentThreadId(), TickCount(), ++serial);
  const std::string folder = FolderOf(recording);
  // For "/data/a.wav" and "backup" this gives "/data/.a.wav.<thread>-<tick>-<serial>.backup"; for
  // a file in "/" the folder part is dropped so the name does not start with "//".
  return (folder == "/" ? "" : folder) + "/." + FileNameOf(recording) + tag + what;
}

// "<name up to its last '.'>_bak.<extension>", or "" when the file name has no '.'.
std::string BackupName(const std::string& recording) {
  const std::string file = FileNameOf(recording);
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos) return "";
  // For "/rec/call.x.wav", file is "call.x.wav" and dot is 6; the first 5 + 6 characters give
  // "/rec/call.x", so the result is "/rec/call.x_bak.wav".
  const std::string stem = recording.substr(0, recording.size() - file.size() + dot);
  return stem + "_bak." + file.substr(dot + 1);
}

// Puts the flushed conversion in place of the recording. With a backup name the recording
// first gets that name as a second one (moved over an older backup in one step), so that at
// every moment the recording's name holds either the recording or its conversion.
bool ReplaceRecording(const std::string& recording, const std::string& converted,
                      const std::string& backup) {
  const std::string folder = FolderOf(recording);
  if (!backup.empty()) {
    const std::string link = TemporaryName(recording, "backup");
    // Nothing has changed yet when this fails, so the recording and any older backup stay as they
    // were.
    if (!LinkFile(recording, link)) {
      Log("Audio: could not keep a backup of \"%s\": %s", recording.c_str(), LastErrorText().c_str());
      return false;
    }
    if (!ReplaceFile(link, backup)) {
      // The error text is taken before RemoveFile can replace the last error.
      const std::string error = LastErrorText();
      RemoveFile(link);
      Log("Audio: could not keep a backup \"%s\": %s", backup.c_str(), error.c_str());
      return false;
    }
    // The backup's name reaches the disk before the recording's name is replaced.
    SyncFolder(folder);
  }
  // If this fails, the recording is unchanged and any new backup remains; the caller removes the
  // converted file.
  if (!ReplaceFile(converted, recording)) {
    Log("Audio: could not replace \"%s\": %s", recording.c_str(), LastErrorText().c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

void RunConversion(const std::string& wavePath) {
  ThreadSignalStack signal_stack;  // the crash handler runs here even after a stack overflow
  SetCurrentThreadName("converter");
  {
    // The lock is taken inside the thread, so StartConversion never waits; later conversions queue
    // here in no particular order.
    std::lock_guard<std::mutex> guard(State().converter);
    ConvertAndReplaceRecording(wavePath);
  }
  ReturnFreeMemory();
  // The count is lowered last, so WaitForConversions returns only after the conversion and the
  // memory return are done.
  ChangeCount(-1);
}

// Writes count mono samples to every channel of the target; false when libsndfile wrote less.
bool WriteFrames(const SndfileUse& sndfile, SNDFILE* out, int channels, const int16_t* mono, size_t count,
                 std::vector<int16_t>* scratch, uint64_t* written) {
  // A push into the resampler may yield no output yet; that counts as success.
  if (count == 0) return true;
  const int16_t* frames = mono;
  if (channels > 1) {
    scratch->resize(count * static_cast<size_t>(channels));
    for (size_t i = 0; i < count; ++i)
      std::fill_n(scratch->begin() + static_cast<long>(i * static_cast<size_t>(channels)), channels, mono[i]);
    frames = scratch->data();
  }
  const auto n = static_cast<sf_count_t>(count);
  // writef_short counts frames, not samples; written grows only after a complete write.
  if (sndfile->writef_short(out, frames, n) != n) return false;
  *written += count;
  return true;
}

}  // namespace

void InitRecordingConverter() {
  ConverterState& s = State();
  std::lock_guard<std::mutex> guard(s.count_lock);
  // No notification is sent, so this is for start-up before any conversion starts.
  s.count = 0;
}

bool StartConversion(const std::string& wavePath) {
  // A missing value counts as 0, which keeps the converter on.
  if (GetDwordWrittenBack("Wave_Disable_Converter", kAbsent, 0) != 0) return false;
  // The count is raised before the thread exists, so a WaitForConversions right after this call
  // already waits for it.
  ChangeCount(+1);
  try {
    std::thread(RunConversion, wavePath).detach();
  } catch (const std::exception& e) {
    ChangeCount(-1);
    Log("Audio: could not start the conversion of \"%s\": %s", wavePath.c_str(), e.what());
    return false;
  }
  return true;
}

int RunningConversions() {
  ConverterState& s = State();
  std::lock_guard<std::mutex> guard(s.count_lock);
  return s.count;
}

void WaitForConversions() {
  ConverterState& s = State();
  std::unique_lock<std::mutex> lock(s.count_lock);
  // The predicate is rechecked after every wake-up, including spurious ones.
  s.count_changed.wait(lock, [&s] { return s.count <= 0; });
}

bool ParseWaveFormatRecord(const std::vector<uint8_t>& bytes, WaveFormatRecord* record) {
  if (bytes.size() < 16) return false;
  const uint8_t* p = bytes.data();
  // PCM needs only its 16 bytes; any other tag needs the extra-size field at offset 16 and that
  // many bytes after byte 18, so an extra size of 2 needs at least 20 bytes.
  if (Le16(p) != kWaveFormatPcm && (bytes.size() < 18 || bytes.size() < 18u + Le16(p + 16))) return false;
  *record = ParseWaveFormat(p, bytes.size());
  return true;
}

std::vector<uint8_t> DefaultConversionFormat() {
  return {0x31, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0xBF, 0x08,
          0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x40, 0x01};
}

std::vector<uint8_t> GetChosenFormat(std::string* name) {
  // The whole zero-filled buffer is parsed, so the size check is made against the buffer rather
  // than the stored length; the trim below restores the record's own length.
  std::vector<uint8_t> buffer(kFormatBufferSize, 0);
  std::string storedName;
  WaveFormatRecord record;
  if (ReadValue("Codec_Fmt", buffer.data(), kFormatBufferSize) == kSettingBinary &&
      GetString("Codec_Name", &storedName, kFormatNameSize) &&
      ParseWaveFormatRecord(buffer, &record)) {
    // A tag 2 record with 32 extra bytes is trimmed to 50 bytes, and a PCM record to 16.
    buffer.resize(record.formatTag == 1 ? 16u : 18u + record.extraSize);
    if (name) *name = storedName;
    return buffer;
  }
  // Any failure returns the default record and default name together, so the pair always matches.
  if (name) *name = kDefaultConversionFormatName;
  return DefaultConversionFormat();
}

namespace {

// Whether libsndfile writes the format (false when it cannot be loaded).
bool FormatWritable(SF_INFO* info) {
  const SndfileUse sndfile;
  return sndfile && sndfile->format_check(info);
}

}  // namespace

bool MapWaveFormat(const std::vector<uint8_t>& bytes, SoundFileTarget* target, std::string* reason) {
  WaveFormatRecord r;
  char text[160];
  if (!ParseWaveFormatRecord(bytes, &r)) {
    *reason = "the format record is damaged";
    return false;
  }
  // sub stays 0 for PCM or float bit depths that are not listed, and the check after the switch
  // reports them.
  int sub = 0;
  switch (r.formatTag) {
    case 0x0001:  // PCM
      switch (r.bitsPerSample) {
        case 8: sub = SF_FORMAT_PCM_U8; break;
        case 16: sub = SF_FORMAT_PCM_16; break;
        case 24: sub = SF_FORMAT_PCM_24; break;
        case 32: sub = SF_FORMAT_PCM_32; break;
        default: break;
      }
      break;
    case 0x0003:  // IEEE float
      if (r.bitsPerSample == 32) sub = SF_FORMAT_FLOAT;
      if (r.bitsPerSample == 64) sub = SF_FORMAT_DOUBLE;
      break;
    case 0x0002: sub = SF_FORMAT_MS_ADPCM; break;
    case 0x0006: sub = SF_FORMAT_ALAW; break;
    case 0x0007: sub = SF_FORMAT_ULAW; break;
    case 0x0011: sub = SF_FORMAT_IMA_ADPCM; break;
    case 0x0031: sub = SF_FORMAT_GSM610; break;
    default:
      std::snprintf(text, sizeof text, "format tag 0x%04X is not supported", r.formatTag);
      *reason = text;
      return false;
  }
  if (sub == 0) {
    std::snprintf(text, sizeof text, "format tag 0x%04X with %u bits per sample is not supported",
                  r.formatTag, r.bitsPerSample);
    *reason = text;
    return false;
  }
  SF_INFO info{};
  info.format = SF_FORMAT_WAV | sub;
  // The clamp keeps the conversion to int in range for any 32-bit rate; the range check below
  // still rejects anything above 384000 Hz.
  info.samplerate = static_cast<int>(std::min<uint32_t>(r.samplesPerSecond, 1000000));
  info.channels = r.channels;
  // The short-circuit order means FormatWritable loads libsndfile only for 1000–384000 Hz and 1–8
  // channels.
  if (r.samplesPerSecond < 1000 || r.samplesPerSecond > 384000 || r.channels < 1 ||
      r.channels > 8 || !FormatWritable(&info)) {
    std::snprintf(text, sizeof text, "format tag 0x%04X with %u channel(s) at %u Hz cannot be written",
                  r.formatTag, r.channels, r.samplesPerSecond);
    *reason = text;
    return false;
  }
  target->format = info.format;
  target->sample_rate = info.samplerate;
  target->channels = info.channels;
  return true;
}

int ConversionResult(int sourceSeconds, int convertedSeconds, bool anythingConverted) {
  if (!anythingConverted) return 0;
  // Examples: 10 s converted to 7 s gives 7 (floor70 = 7), and 10 s to 6 s gives 0; a 4 s source
  // gives 1. The product is computed in long long so a large int cannot overflow.
  if (sourceSeconds >= 5 && convertedSeconds >= 5) {
    const long long floor70 = static_cast<long long>(sourceSeconds) * 70 / 100;
    return convertedSeconds >= floor70 ? convertedSeconds : 0;
  }
  return 1;
}

int ConvertRecording(const std::string& source, const std::string& destination,
                     const std::vector<uint8_t>& format) {
  // Held before the format check and the files: libsndfile is loaded once for the
  // conversion and the reading back, and stays until the files are closed.
  const SndfileUse sndfile;
  // Returns 0 without a log line of its own when libsndfile cannot be loaded.
  if (!sndfile) return 0;
  SoundFileTarget target;
  std::string reason;
  if (!MapWaveFormat(format, &target, &reason)) {
    Log("Audio: the chosen format cannot be written (%s): \"%s\"", reason.c_str(), source.c_str());
    return 0;
  }

  const SndfileCloser closer{sndfile->close};
  SF_INFO inInfo{};
  SoundFile in(sndfile->open(source.c_str(), SFM_READ, &inInfo), closer);
  if (!in) {
    Log("Audio: %s (%s)", sndfile->strerror(nullptr), source.c_str());
    return 0;
  }
  // The rate is checked before the division below.
  if (inInfo.samplerate < 1 || inInfo.channels < 1) {
    Log("Audio: the recording has no usable sample rate (%s)", source.c_str());
    return 0;
  }
  // Truncates to whole seconds: 110250 frames at 11025 Hz make 10, and 11024 frames make 0.
  const int sourceSeconds = static_cast<int>(inInfo.frames / inInfo.samplerate);

  NewFile file;
  if (!file.Create(destination)) {
    Log("Audio: could not create \"%s\": %s", destination.c_str(), LastErrorText().c_str());
    return 0;
  }
  SF_INFO outInfo{};
  outInfo.samplerate = target.sample_rate;
  outInfo.channels = target.channels;
  outInfo.format = target.format;
  // NewFile owns the descriptor; SF_FALSE keeps libsndfile from closing it, so SyncAndClose can
  // flush it after libsndfile is done.
  SoundFile out(sndfile->open_fd(file.Descriptor(), SFM_WRITE, &outInfo, SF_FALSE), closer);
  if (!out) {
    Log("Audio: %s (%s)", sndfile->strerror(nullptr), destination.c_str());
    return 0;
  }

  const bool resample = inInfo.samplerate != target.sample_rate;
  // Built even when the rates match, but used only when resample is true.
  SincResampler resampler(static_cast<uint32_t>(inInfo.samplerate),
                          static_cast<uint32_t>(target.sample_rate));
  // Interleaved: 4096 frames times the source's channel count.
  std::vector<int16_t> frames(static_cast<size_t>(kFramesPerRead * inInfo.channels));
  std::vector<int16_t> mono(static_cast<size_t>(kFramesPerRead));
  std::vector<int16_t> resampled;
  std::vector<int16_t> scratch;
  uint64_t written = 0;
  bool ok = true;
  for (;;) {
    const sf_count_t got = sndfile->readf_short(in.get(), frames.data(), kFramesPerRead);
    // A read of 0 frames ends the loop.
    if (got <= 0) break;
    const int channels = inInfo.channels;
    for (sf_count_t i = 0; i < got; ++i) {
      int32_t sum = 0;
      for (int c = 0; c < channels; ++c) sum += frames[static_cast<size_t>(i * channels + c)];
      // Averages the channels, truncating toward zero: stereo 3 and 4 give 3, and 1000 and -3000
      // give -1000.
      mono[static_cast<size_t>(i)] = static_cast<int16_t>(sum / channels);
    }
    const auto count = static_cast<size_t>(got);
    if (resample) {
      resampled.clear();
      resampler.Push(mono.data(), count, &resampled);
      ok = WriteFrames(sndfile, out.get(), target.channels, resampled.data(), resampled.size(), &scratch, &written);
    } else {
      ok = WriteFrames(sndfile, out.get(), target.channels, mono.data(), count, &scratch, &written);
    }
    if (!ok) break;
  }
  if (ok && resample) {
    resampled.clear();
    // Flushes the output still held back, padded with silence, after all input has been pushed.
    resampler.Finish(&resampled);
    ok = WriteFrames(sndfile, out.get(), target.channels, resampled.data(), resampled.size(), &scratch, &written);
  }
  if (!ok) {
    Log("Audio: %s (%s)", sndfile->strerror(out.get()), destination.c_str());
    return 0;
  }
  in.reset();
  // Closing completes the file (the last block, the header sizes); then it goes to disk.
  if (!CloseWritten(out)) {
    Log("Audio: could not finish \"%s\"", destination.c_str());
    return 0;
  }
  if (!file.SyncAndClose()) {
    Log("Audio: could not write \"%s\": %s", destination.c_str(), LastErrorText().c_str());
    return 0;
  }

  // The converted length as the finished file tells it.
  SF_INFO doneInfo{};
  // Reopened by name so the length comes from the header as actually written.
  SoundFile done(sndfile->open(destination.c_str(), SFM_READ, &doneInfo), closer);
  if (!done || doneInfo.samplerate < 1) {
    Log("Audio: the converted file cannot be read back: %s (%s)", sndfile->strerror(nullptr), destination.c_str());
    return 0;
  }
  const int convertedSeconds = static_cast<int>(doneInfo.frames / doneInfo.samplerate);
  // written > 0 separates a source with no frames from a short one.
  return ConversionResult(sourceSeconds, convertedSeconds, written > 0);
}

int ConvertAndReplaceRecording(const std::string& wavePath) {
  std::string formatName;
  const std::vector<uint8_t> format = GetChosenFormat(&formatName);
  // Beside the recording, so the final ReplaceFile stays within one folder.
  const std::string temporary = TemporaryName(wavePath, "converting");
  int result = 0;
  try {
    result = ConvertRecording(wavePath, temporary, format);
  } catch (...) {
    Log("Unexpected exception in file converter!");
    result = 0;
  }
  if (result < 1) Log("%s: Error converting file: \"%s\"", "Audio", wavePath.c_str());

  const uint32_t minRecTime = GetDwordWrittenBack("MinRecTime", kAbsent, kDefaultMinRecTime);
  // Compared in long long: a result of 0 is never greater than any minRecTime, so a failed
  // conversion never replaces the recording. With MinRecTime 30, a result of 25 removes the
  // temporary file.
  if (static_cast<long long>(result) > static_cast<long long>(minRecTime)) {
    // The int32 cast makes a stored value with the top bit set negative, so no backup is kept.
    const auto keepBackup = static_cast<int32_t>(GetDwordWrittenBack("Wave_Keep_Backup", kAbsent, 0));
    // BackupName gives "" for a name without a '.', which also means no backup.
    const std::string backup = keepBackup > 0 ? BackupName(wavePath) : "";
    if (!ReplaceRecording(wavePath, temporary, backup)) {
      RemoveFile(temporary);
      return 0;
    }
    Log("%s: File converted successfully [%d] \"%s\"", "Audio", result, wavePath.c_str());
  } else {
    // This also removes a partly written file left by a failed conversion.
    RemoveFile(temporary);
    Log("%s: File is too small [%d/%d seconds]: \"%s\"", "Audio", result, static_cast<int>(minRecTime),
        wavePath.c_str());
  }
  return result;
}

}  // namespace tarvolin
