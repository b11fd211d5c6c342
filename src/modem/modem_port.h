// The serial port of a modem: opening it with the port settings, DLE removal on every read,
// chunked writes, a reader for command replies and a timed reader for voice data.
//
// A port is opened either for a device (its shielded codes then go to that device's event
// decoder) or without one, for modem detection. Every wait is a poll on the device file
// with the caller's time-out and ends at once when the calling thread is asked to stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <memory>

#include "modem/port_settings.h"
#include "platform/serial_port.h"
#include "voice/dle_shielding.h"
#include "voice/tone_detector.h"
#include "voice/tone_report_sink.h"

namespace tarvolin {

class ModemLine;

constexpr size_t kReplyBufferSize = 4096;  // a reply buffer: 4095 bytes and the zero end
constexpr size_t kReplyReadLimit = 4094;   // bytes a reply may reach through reads
constexpr size_t kWriteChunkSize = 4096;   // bytes per write, the size of the output queue
constexpr uint32_t kReplyQuietMs = 500;    // a reply without a line end is complete this long
                                           // after its last byte

struct ModemPort {
  ModemPort() = default;
  ~ModemPort();  // closes the device file under the port lock
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  std::mutex lock;            // serialises reads, writes, opening and closing
  SerialDevice serial;
  ModemLine* owner = nullptr; // the line fed by the shielded codes; null for detection
  PortSettings settings;      // a copy; settings.port_name ("COM<n>") prefixes log lines
  std::string codec_name;     // "Codec" of the command set, at most 31 characters
  int sample_rate = 0;        // samples per second; 0 on a detection port
  uint32_t busy_report_ms = 0;  // "Busy_Report_Ms" of the command set: how often the modem
                                // repeats its busy report (ms); 0 when it does not say
  std::atomic<uint32_t> voice_break{0};  // a voice read stops while this is not 0
  // The software tone detector of a line's port (sample rate above 1000), fed by every
  // recording; tone_sink passes its reports to the owner's call-progress filters
  // (line_voice.h). Declared in this order so the detector goes before its sink.
  std::unique_ptr<ToneReportSink> tone_sink;
  std::unique_ptr<ToneDetector> tone_detector;
  bool dle_pending = false;   // a read ended with DLE; its code byte comes with the next read
  int voice_method = -1;      // the modem's id of the voice format ("{vsm}"), -1 not chosen yet
  std::atomic<uint32_t> stream_ends{0};  // DLE ETX codes received (ends of voice streams)
  std::string unfinished_line;  // the start of a line cut off by a full reply buffer; the
                                // next reader of modem text puts it in front of what it reads
  bool hangup_logged = false; // the loss of the device has been logged
  std::string voice_ahead;    // voice data read together with the reply that opened the stream
                              // (DLE shielding removed); the next voice read takes it first
};

// Opens the device file of the settings for a line (or for detection when line is null).
// With a line, the command set's "Options" (codec, sample rate) are read and checked.
// Returns the port or null with the reason in *error; the failure is also logged. Destroying
// the port drops DTR (the modem releases the line) and closes the device file.
std::unique_ptr<ModemPort> OpenModemPort(const PortSettings* settings, ModemLine* line,
                                         std::string* error = nullptr);

// Whether the device file behind the port has gone (hung up, unplugged).
bool PortGone(ModemPort* port);

// Ends a running voice stream on the port at its next check (the voice break counter).
void BreakVoiceStream(ModemPort* port);

// The port name for log lines ("COM<n>"), "<?>" without a port.
const char* PortName(const ModemPort* port);

// Reads what has arrived (at most capacity bytes) without waiting, removes the DLE shielding
// and hands each shielded code to the owning line (after the port lock is released).
// Returns the bytes left in buffer.
size_t ReadPort(ModemPort* port, uint8_t* buffer, size_t capacity);

// Writes size bytes in chunks of kWriteChunkSize, waiting for the device to take them; stops
// when a chunk makes no progress for 2000 ms, on an error or a stop request. When the modem
// raised CTS at the start, waits after each chunk while it drops CTS. Returns bytes written.
size_t WritePort(ModemPort* port, const uint8_t* data, size_t size);

// Reads a modem reply into buffer (kReplyBufferSize bytes) after the offset bytes already
// there: waits up to timeoutMs for the first bytes, then completes the reply at a line end,
// or at the line end of a final result code (what follows it is left unread when it comes
// later), or kReplyQuietMs after the last byte, or when kReplyReadLimit bytes are held. The result is
// zero-ended; returns its length (offset when nothing came).
size_t ReadReply(ModemPort* port, int timeoutMs, size_t offset, char* buffer);

// Reads voice data (first the port's voice_ahead) until size bytes are read, timeoutMs has
// passed, the thread is asked to stop, the voice break counter is set or the port hangs up
// (then at once: a read after that returns 0 without waiting). Returns the bytes read.
size_t ReadVoice(ModemPort* port, uint8_t* buffer, size_t size, int timeoutMs);

// ---- pure helpers ----

// Whether a reply is complete: it ends with blanks holding a CR or LF, or fewer than 2
// characters stand before its trailing blanks.
bool ReplyComplete(const char* text, size_t length);

}  // namespace tarvolin
