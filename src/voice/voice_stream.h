// Voice streams over a modem line: a WAVE file played to the line (PlayVoiceFile) and the
// line's sound recorded into a WAVE file (RecordVoiceFile), through a codec of the registry.
//
// Both run on the thread that owns the line, block until the stream ends and reach the modem
// only through VoicePort, which the modem layer implements over its serial port. A stream
// ends at the next check once the port's voice break counter is not 0 (a stop request from
// StopVoice, a touch-tone key, a call-progress event).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvolin {

class ToneDetector;

// What a voice stream needs of the line it runs on.
class VoicePort {
 public:
  virtual ~VoicePort() = default;
  // The line's name for log lines ("COM1").
  virtual const char* VoicePortName() const = 0;
  // The codec name of the modem's voice format ("Rockwell4", "8bitPCM", ...).
  virtual const char* VoiceCodecName() const = 0;
  // Samples per second of the voice data.
  virtual int VoiceSampleRate() const = 0;
  // The voice break counter: cleared when a stream starts; not 0 ends the stream.
  virtual uint32_t VoiceBreakCount() const = 0;
  virtual void ClearVoiceBreak() = 0;
  // Writes modem bytes (DLE-shielded by the encoder); returns the bytes written.
  virtual size_t WriteVoice(const uint8_t* data, size_t size) = 0;
  // Reads what has arrived, without waiting, with the shielded codes (keys, busy, ...)
  // handed to the line's event decoding. Returns the data bytes left in buffer.
  virtual size_t ReadArrived(uint8_t* buffer, size_t capacity) = 0;
  // Waits up to timeoutMs for input (or a stop request). True when input is waiting.
  virtual bool WaitInput(int timeoutMs) = 0;
  // Reads voice data (shielding removed, codes handed on) until size bytes, timeoutMs, a
  // stop request of the thread, a voice break or the port's hang-up (at once: a port that
  // has gone returns what it had, then 0). Returns the bytes read.
  virtual size_t ReadVoiceData(uint8_t* buffer, size_t size, int timeoutMs) = 0;
  // The line's tone detector, fed with every stored piece of a recording; may be null.
  virtual ToneDetector* VoiceToneDetector() = 0;
};

// How far playback runs ahead of the line (ms): the audio written but not yet played is kept
// near this, plus at most one slice of about 20 ms, so a stop (a touch-tone key) silences the
// line within about this time. A stream whose thread wakes so late that less than half of it
// is left (a loaded machine) raises its own lead, up to kPlaybackLeadMaxMs, and lets it sink
// back while it keeps up.
constexpr uint32_t kPlaybackLeadMs = 60;
constexpr uint32_t kPlaybackLeadMaxMs = 200;
// No data for this long ends a recording (ms).
constexpr int kRecordSilenceTimeoutMs = 3000;

// Bytes of one stream buffer: 8 x sample rate (four seconds of 16-bit PCM).
uint32_t VoiceChunkBytes(int sampleRate);

// Plays a WAVE file (mono PCM, 8 or 16 bits, at least 7200 Hz) to the line in the port's
// codec, paced to the line's real time. Returns 1 when the file was played to its end or
// stopped, 0 when the stream could not start, the codec refused data or a write failed.
// Returns 0 without a log line when port or fileName is missing.
int PlayVoiceFile(VoicePort* port, const char* fileName);

// Records the line's voice data into a new 16-bit PCM WAVE file at the port's rate and
// feeds it to the port's tone detector. Ends on a voice break, a stop request of the thread
// or kRecordSilenceTimeoutMs without data. Returns the recording's length in whole seconds,
// 0 when the stream could not start (or without a log line when an argument is missing).
uint32_t RecordVoiceFile(VoicePort* port, const char* fileName);

}  // namespace tarvolin
