#include "voice/recording_trim.h"

#include <algorithm>
#include <vector>

#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "platform/durable_file.h"
#include "platform/paths.h"
#include "voice/voice_activity.h"

namespace tarvolin {

namespace {

constexpr uint32_t kBlockSamples = 16384;
// Tone frames in a row after the voice that mark the line's signal after a hang-up.
constexpr uint32_t kToneFramesToCut = 2;

uint32_t SamplesToMs(uint64_t samples, uint32_t rate) {
  return static_cast<uint32_t>(samples * 1000 / rate);
}

// Copies the first samples of the recording at from into a new recording at to.
bool CopyHead(const std::string& from, const std::string& to, const WaveFormatRecord& format, uint64_t samples) {
  std::unique_ptr<WaveFile> in = OpenWaveForReading(from);
  if (!in) return false;
  std::unique_ptr<WaveFile> out = CreateWave(to, format);
  if (!out) return false;
  std::vector<int16_t> block(kBlockSamples);
  uint64_t left = samples;
  bool ok = true;
  while (left > 0 && ok) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, kBlockSamples)) * 2;
    const uint32_t got = ReadWave(in.get(), block.data(), want) & ~1u;
    if (got == 0) break;
    ok = WriteWave(out.get(), block.data(), got) == got;
    left -= got / 2;
  }
  ok = CloseWave(std::move(out)) && ok && left == 0;
  if (!ok) RemoveFile(to);
  return ok;
}

// Where a tone (busy or dial tone: the caller has hung up) begins in the recording between
// from and to (samples): the start of the first of kToneFramesToCut tone frames in a row, or
// to when there is none. The frames are those the voice was found in (multiples of a frame).
uint64_t FirstToneBetween(const std::string& path, int rate, uint64_t from, uint64_t to) {
  std::unique_ptr<WaveFile> in = OpenWaveForReading(path);
  if (!in) return to;
  VoiceActivity classifier(rate);
  const uint32_t frame = classifier.frame();
  std::vector<int16_t> window(classifier.window(), 0);
  std::vector<int16_t> block(kBlockSamples);
  const uint64_t first_frame = from / frame;
  uint64_t position = 0;   // samples read
  uint32_t filled = 0;     // samples of the current frame (second half of window)
  uint32_t tone_run = 0;
  for (;;) {
    const uint32_t got = ReadWave(in.get(), block.data(), kBlockSamples * 2) / 2;
    if (got == 0) return to;
    for (uint32_t i = 0; i < got; ++i, ++position) {
      window[frame + filled++] = block[i];
      if (filled < frame) continue;
      filled = 0;
      const uint64_t index = position / frame;  // the frame that just ended
      const uint64_t start = index * frame;
      if (start >= to) return to;
      if (index >= first_frame) {
        if (classifier.Classify(window.data()).kind == VoiceFrameKind::kTone) {
          if (++tone_run == kToneFramesToCut) return std::max(from, start - (kToneFramesToCut - 1) * frame);
        } else {
          tone_run = 0;
        }
      }
      std::copy(window.begin() + frame, window.end(), window.begin());
    }
  }
}

}  // namespace

RecordingTrim TrimRecordingToVoice(const std::string& path, uint32_t keepTailMs, bool endAtTone) {
  RecordingTrim trim;
  std::unique_ptr<WaveFile> file = OpenWaveForReading(path);
  if (!file) return trim;
  const WaveFormatRecord format = WaveFormatOf(*file);
  if (format.formatTag != kWaveFormatPcm || format.channels != 1 || format.bitsPerSample != 16 ||
      format.samplesPerSecond < 1000) {
    Log("Could not trim \"%s\": not a 16-bit PCM mono recording", path.c_str());
    return trim;
  }
  const uint32_t rate = format.samplesPerSecond;

  VoiceActivity activity(static_cast<int>(rate));
  std::vector<int16_t> block(kBlockSamples + 1);
  uint32_t odd = 0;  // a byte left over from the last read (0 or 1)
  for (;;) {
    const uint32_t got = ReadWave(file.get(), reinterpret_cast<uint8_t*>(block.data()) + odd, kBlockSamples * 2);
    if (got == 0) break;
    const uint32_t bytes = odd + got;
    activity.Feed(block.data(), bytes / 2);
    odd = bytes % 2;
    if (odd) reinterpret_cast<uint8_t*>(block.data())[0] = reinterpret_cast<uint8_t*>(block.data())[bytes - 1];
  }
  CloseWave(std::move(file));

  const VoiceSpan span = activity.Result();
  trim.hasVoice = span.hasVoice;
  trim.msBefore = SamplesToMs(span.samples, rate);
  trim.msAfter = trim.msBefore;
  trim.voiceMs = SamplesToMs(span.voiceSamples, rate);
  trim.voiceEndMs = SamplesToMs(span.endSample, rate);
  trim.ok = true;
  if (!span.hasVoice) return trim;
  uint64_t keep = std::min<uint64_t>(span.samples, span.endSample + static_cast<uint64_t>(keepTailMs) * rate / 1000);
  // The busy or dial tone of a hung-up line is not the caller's: the tail ends where it begins.
  if (endAtTone) keep = FirstToneBetween(path, static_cast<int>(rate), span.endSample, keep);
  if (keep >= span.samples) return trim;

  // The cut recording is written beside the old one and takes its place in one step.
  const std::string temporary = FolderOf(path) + "/." + FileNameOf(path) + ".trim";
  if (!CopyHead(path, temporary, format, keep) || !ReplaceFile(temporary, path)) {
    Log("Could not trim \"%s\" - %s", path.c_str(), LastErrorText().c_str());
    RemoveFile(temporary);
    trim.ok = false;
    return trim;
  }
  trim.cut = true;
  trim.msAfter = SamplesToMs(keep, rate);
  return trim;
}

}  // namespace tarvolin
