/*
 * Opens a modem's serial device and moves bytes through it for the rest of the program.
 * OpenModemPort copies the settings and opens the device, with RTS/CTS when a line's command set
 * asks for it. For a line it also reads the voice options and attaches a tone detector. Every read
 * goes through ReadPort, which strips DLE shielding under the port mutex and hands the shielded
 * codes to the owning line only after releasing it; ReadReply and ReadVoice are timed loops built
 * on it. The mutex guards the serial device and the DLE state, while voice_break and stream_ends
 * are atomics touched without it.
 */
#include "modem/modem_port.h"

#include <algorithm>
#include <cstring>

#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/text.h"
#include "voice/codec_registry.h"
#include "core/settings_store.h"
#include "modem/device_events.h"
#include "modem/command_engine.h"
#include "modem/line_voice.h"
#include "voice/tone_detector.h"
#include "modem/modem_line.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

constexpr int kWriteStallMs = 2000;     // a chunk that makes no progress this long ends a write
constexpr uint32_t kVoicePollMs = 50;   // longest wait between voice break checks
constexpr int kDefaultSampleRate = 8000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the codec and sample rate of the device's command set and reports what is unusable.
void ReadVoiceOptions(ModemPort* port) {
  const char* name = PortName(port);
  std::string path;
  // Without the command set file nothing below runs, so a line's port keeps sample_rate 0 and an
  // empty codec name.
  if (!FindSupportFile(port->settings.modem_type, "mdm", &path)) {
    Log("%s: unknown modem type \"%s\"", name, port->settings.modem_type.c_str());
    return;
  }
  port->codec_name = ReadProfileString(path, "Options", "Codec", "", 31);
  // An empty or unknown codec is only logged; the port still opens.
  if (port->codec_name.empty()) {
    Log("%s: codec is not specified", name);
  } else if (CodecIdFromName(port->codec_name.c_str()) == 0) {
    Log("%s: unknown codec \"%s\"", name, port->codec_name.c_str());
  }
  // Negative values are raised to 0, meaning "not stated", before the cast, so -1 cannot turn into
  // a huge unsigned interval.
  port->busy_report_ms = static_cast<uint32_t>(std::max(0, ReadProfileInt(path, "Options", "Busy_Report_Ms", 0)));
  port->sample_rate = ReadProfileInt(path, "Options", "Sample_Rate", 0);
  // A missing key reads as 0 and, like any value under 1000, falls back to 8000; for example 800
  // becomes 8000.
  if (port->sample_rate < 1000) {
    port->sample_rate = kDefaultSampleRate;
    Log("%s: using default sampe rate: %d", name, kDefaultSampleRate);
  }
}

}  // namespace

const char* PortName(const ModemPort* port) {
  // The pointer refers to the port's own string, so it stays valid only while the port lives and
  // port_name is unchanged.
  return port && !port->settings.port_name.empty() ? port->settings.port_name.c_str() : "<?>";
}

ModemPort::~ModemPort() {
  // Taking the lock makes the close wait for any read or write that another thread is running.
  std::lock_guard<std::mutex> guard(lock);
  serial.Close();
}

std::unique_ptr<ModemPort> OpenModemPort(const PortSettings* settings, ModemLine* line, std::string* error) {
  if (!settings) {
    if (error) *error = "no port settings";
    return nullptr;
  }
  auto port = std::make_unique<ModemPort>();
  port->settings = *settings;
  port->owner = line;
  const char* name = PortName(port.get());

  SerialLineSettings serial;
  serial.baud_rate = settings->baud_rate;
  serial.parity = settings->parity;
  serial.stop_bits = settings->stop_bits;
  serial.byte_size = settings->byte_size;
  // The command set of a line says whether the modem is set to RTS/CTS flow control; the
  // port then uses it too.
  std::string path;
  // Only a line's port looks up flow control; a detection port opens without hardware flow.
  if (line && FindSupportFile(settings->modem_type, "mdm", &path))
    serial.hardware_flow = EqualsNoCase(ReadProfileString(path, "Options", "Flow_Control", "", 15), "hardware");
  std::string reason, notes;
  bool opened;
  {
    std::lock_guard<std::mutex> guard(port->lock);
    opened = port->serial.Open(settings->device, serial, &reason, &notes);
  }
  if (!opened) {
    Log("%s: cannot open \"%s\": %s", name, settings->device.c_str(), reason.c_str());
    if (error) *error = reason;
    return nullptr;
  }
  // Notes are warnings only: the port is used anyway.
  if (!notes.empty()) LogWarning("%s: \"%s\": %s", name, settings->device.c_str(), notes.c_str());

  if (line) {
    // A detection port skips this, so its sample_rate stays 0 and it has no tone detector.
    ReadVoiceOptions(port.get());
    AttachToneDetector(port.get(), line);
  }
  return port;
}

bool PortGone(ModemPort* port) {
  if (!port) return true;
  std::lock_guard<std::mutex> guard(port->lock);
  return port->serial.HungUp();
}

void BreakVoiceStream(ModemPort* port) {
  if (port) port->voice_break.fetch_add(1);
}

bool ReplyComplete(const char* text, size_t length) {
  size_t i = length;
  bool line_end = false;
  // Walks back over the trailing blanks and notes whether a CR or LF is among them. "OK\r\n" is
  // complete, "OK " is not, and "" or "A" count as complete because fewer than 2 characters
  // remain.
  while (i > 0 && IsBlank(text[i - 1])) {
    if (text[i - 1] == '\r' || text[i - 1] == '\n') line_end = true;
    --i;
  }
  return line_end || i < 2;
}

size_t ReadPort(ModemPort* port, uint8_t* buffer, size_t capacity) {
  if (!port || !buffer || capacity == 0) return 0;
  std::string codes;
  size_t kept;
  {
    std::lock_guard<std::mutex> guard(port->lock);
    size_t n = port->serial.Read(buffer, capacity);
    // dle_pending carries a DLE that ended the previous read, so a code split across two reads is
    // still recognised.
    kept = RemoveDleShielding(buffer, n, &port->dle_pending, &codes);
    if (port->serial.HungUp() && !port->hangup_logged) {
      port->hangup_logged = true;
      Log("%s: \"%s\" hung up: the modem is gone", PortName(port), port->settings.device.c_str());
    }
  }
  // The codes are handled after the lock is released, so the line's handler runs without the port
  // lock held. Each 0x03 (ETX) counts one ended voice stream.
  for (char code : codes)
    if (code == 0x03) port->stream_ends.fetch_add(1);
  if (port->owner)
    for (char code : codes) OnShieldedCode(*port->owner, static_cast<uint8_t>(code));
  return kept;
}

size_t WritePort(ModemPort* port, const uint8_t* data, size_t size) {
  if (!port || !data || size == 0) return 0;
  std::lock_guard<std::mutex> guard(port->lock);
  // CTS is watched only when it reads 1 at the start; a 0 or any other result turns the watch off
  // for the whole write.
  const bool watch_cts = port->serial.ClearToSend() == 1;
  size_t total = 0;
  while (total < size) {
    const size_t chunk = std::min(kWriteChunkSize, size - total);
    size_t done = 0;
    bool failed = false;
    while (done < chunk) {
      // A negative result is an error, 0 means the device took nothing yet, and a positive result
      // is the bytes accepted.
      long n = port->serial.Write(data + total + done, chunk - done);
      if (n < 0) {
        failed = true;
        break;
      }
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // A timeout or error while waiting for room ends the write, and the bytes of the partial
      // chunk still count in total.
      if (port->serial.WaitWritable(kWriteStallMs) != 1) {
        failed = true;
        break;
      }
    }
    total += done;
    if (failed || done == 0) break;
    // The modem holds CTS off while its buffer is full.
    while (watch_cts && port->serial.ClearToSend() == 0)
      if (!SleepMs(2)) return total;
  }
  return total;
}

size_t ReadReply(ModemPort* port, int timeoutMs, size_t offset, char* buffer) {
  if (!port || !buffer) return 0;
  // Bytes already in the buffer count toward the read limit, so an offset of 5000 leaves no room
  // and the first loop ends at once.
  size_t length = std::min(offset, kReplyReadLimit);
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);

  // Wait for the first bytes.
  const uint32_t start = TickCount();
  for (;;) {
    uint32_t spent = TickCount() - start;
    // With timeoutMs of 0 or less nothing is read here, and the reply is just the offset bytes.
    if (timeoutMs <= 0 || spent >= static_cast<uint32_t>(timeoutMs) || length >= kReplyReadLimit) break;
    size_t n = ReadPort(port, bytes + length, kReplyReadLimit - length);
    if (n > 0) {
      length += n;
      break;
    }
    // A port that hung up gives nothing more: its owner hears of it at once.
    if (PortGone(port)) break;
    // The wait gets only the time still left of timeoutMs, and a negative result (error or stop)
    // ends the wait.
    if (port->serial.WaitReadable(timeoutMs - static_cast<int>(spent)) < 0) break;
  }
  // Zero-ended even when nothing came; length is at most 4094, so this stays inside a
  // kReplyBufferSize buffer.
  buffer[length] = 0;

  // Complete the reply: up to its line end, or until it has been quiet for a while.
  uint32_t last_byte = TickCount();
  while (!ReplyComplete(buffer, length) && FinalResultEnd(buffer, length) == std::string::npos &&
         length < kReplyReadLimit) {
    uint32_t quiet = TickCount() - last_byte;
    // The quiet timer restarts with every byte: bytes at 0 ms and at 300 ms without a line end end
    // the reply at about 800 ms.
    if (quiet >= kReplyQuietMs) break;
    int w = port->serial.WaitReadable(static_cast<int>(kReplyQuietMs - quiet));
    if (w < 0) break;
    // On a timeout the loop goes round again, and the quiet check then ends it.
    if (w == 0) continue;
    size_t n = ReadPort(port, bytes + length, kReplyReadLimit - length);
    if (n > 0) {
      length += n;
      buffer[length] = 0;
      last_byte = TickCount();
    }
  }
  return length;
}

size_t ReadVoice(ModemPort* port, uint8_t* buffer, size_t size, int timeoutMs) {
  if (!port || !buffer) return 0;
  const uint32_t start = TickCount();
  size_t got = 0;
  {
    std::lock_guard<std::mutex> guard(port->lock);
    // Bytes that arrived with the reply are taken first; erase keeps any rest for the next read
    // when size is smaller.
    got = std::min(size, port->voice_ahead.size());
    std::memcpy(buffer, port->voice_ahead.data(), got);
    port->voice_ahead.erase(0, got);
  }
  while (got < size) {
    uint32_t spent = TickCount() - start;
    if (timeoutMs <= 0 || spent >= static_cast<uint32_t>(timeoutMs)) break;
    // The stop and break checks run before every read, so a BreakVoiceStream call ends the read
    // within one poll.
    if (!KeepRunning() || port->voice_break.load() != 0) break;
    size_t n = ReadPort(port, buffer + got, size - got);
    if (n > 0) {
      got += n;
      continue;
    }
    // A port that has hung up (modem unplugged or switched off) sends nothing more: what has
    // been read is all there is, and waiting out the time-out would only end the stream late.
    if (port->serial.HungUp()) break;
    // Waiting at most 50 ms, or the time left if that is less, keeps the checks above frequent.
    uint32_t wait = std::min<uint32_t>(kVoicePollMs, static_cast<uint32_t>(timeoutMs) - spent);
    port->serial.WaitReadable(static_cast<int>(wait));
  }
  return got;
}

}  // namespace tarvolin
