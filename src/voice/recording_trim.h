// Cutting a finished recording down to the caller's voice: what follows the last voice
// (voice_activity.h) is the line after the caller hung up (silence, line noise, busy or dial
// tone until the recording was ended) and is cut off, up to a short tail that is kept.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolin {

// At most this much of the recording after the last voice is kept (ms).
constexpr uint32_t kVoiceTailKeptMs = 1000;

struct RecordingTrim {
  bool ok = false;        // the file was read, and rewritten when it was cut; false: logged,
                          // the file is as it was
  bool hasVoice = false;  // the recording holds voice (voice_activity.h); without it the file
                          // is left whole, for the caller to discard
  bool cut = false;       // the file was shortened
  uint32_t msBefore = 0;  // length of the recording before and after (ms)
  uint32_t msAfter = 0;
  uint32_t voiceMs = 0;     // the voice in it (ms)
  uint32_t voiceEndMs = 0;  // where the last voice ends (ms from the start; 0 without voice)
};

// Reads a 16-bit PCM mono WAVE recording (the program's own), finds where the voice ends, and
// when more than keepTailMs follows it, rewrites the file with only keepTailMs after the
// voice: a new file beside it (valid header, sizes right) takes its place in one step
// (rename). Reads and copies in blocks: memory does not grow with the recording's length.
// With endAtTone, the kept tail also ends where a busy or dial tone begins in it (the line
// after the caller hung up is not the caller's).
RecordingTrim TrimRecordingToVoice(const std::string& path, uint32_t keepTailMs = kVoiceTailKeptMs,
                                   bool endAtTone = false);

}  // namespace tarvolin
