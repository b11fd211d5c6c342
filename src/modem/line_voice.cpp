/*
 * Gives voice streams and the tone detector their view of an open modem port, and ends recordings.
 * LineVoicePort forwards each VoicePort call to the port, and PlayOnLine and RecordOnLine wrap the
 * line's port in one for a single stream. LineToneSink passes detector reports to the line's
 * call-progress handlers, and AttachToneDetector keeps both on the port. RunStopRecordSection
 * sends its first command through StopRecordCommand, which uses DrainVoiceToEnd to skip the voice
 * data still arriving, so the reply is matched only in the bytes behind DLE ETX.
 */
#include "modem/line_voice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "modem/call_progress.h"
#include "modem/command_engine.h"
#include "modem/command_set.h"
#include "modem/device_events.h"
#include "modem/modem_line.h"
#include "modem/modem_port.h"
#include "platform/threads.h"
#include "voice/tone_detector.h"

namespace tarvolin {

namespace {

constexpr uint8_t kEtx = 0x03;
constexpr int kDrainIdleMs = 2000;  // a modem that sends nothing this long has ended its data
constexpr uint32_t kDrainLimitMs = 5000;  // a modem that streams on without an end is given up on
constexpr size_t kResultMax = 4095;

}  // namespace

// ---- LineVoicePort ----

const char* LineVoicePort::VoicePortName() const { return PortName(port_); }
const char* LineVoicePort::VoiceCodecName() const { return port_->codec_name.c_str(); }
int LineVoicePort::VoiceSampleRate() const { return port_->sample_rate; }
uint32_t LineVoicePort::VoiceBreakCount() const { return port_->voice_break.load(); }
void LineVoicePort::ClearVoiceBreak() { port_->voice_break.store(0); }

size_t LineVoicePort::WriteVoice(const uint8_t* data, size_t size) { return WritePort(port_, data, size); }

size_t LineVoicePort::ReadArrived(uint8_t* buffer, size_t capacity) { return ReadPort(port_, buffer, capacity); }

bool LineVoicePort::WaitInput(int timeoutMs) { return port_->serial.WaitReadable(timeoutMs) == 1; }

size_t LineVoicePort::ReadVoiceData(uint8_t* buffer, size_t size, int timeoutMs) {
  return ReadVoice(port_, buffer, size, timeoutMs);
}

ToneDetector* LineVoicePort::VoiceToneDetector() { return port_->tone_detector.get(); }

// ---- LineToneSink ----

void LineToneSink::OnCadence(int cycles, int frequencies, int toneMs, int pauseMs) {
  tarvolin::OnCadence(*line_, cycles, frequencies, toneMs, pauseMs);
}

void LineToneSink::OnSilence() { tarvolin::OnSilence(*line_); }

void LineToneSink::OnCallerDigits(uint32_t time, const char* number, const char* history) {
  tarvolin::OnCallerDigits(*line_, time, number, history);
}

void LineToneSink::OnCallingTone(int hertz) {
  // A missing setting counts as 1, so only an explicit 0 turns this report off.
  if (GetDword("Det_Soft_Enabled", 1) == 0) return;
  DispatchEvent(*line_, kEventSoftwareFax, std::to_string(hertz));
}

void LineToneSink::OnToneRepeat(int toneMs, int pauseMs) { tarvolin::OnToneRepeat(*line_, toneMs, pauseMs); }

void AttachToneDetector(ModemPort* port, ModemLine* line) {
  // A port at 8000 Hz gets a detector; one at 1000 Hz or less, or one without a line, is left
  // unchanged.
  if (!port || !line || port->sample_rate <= 1000) return;
  port->tone_detector = ToneDetector::Create(port->sample_rate);
  if (!port->tone_detector) return;
  // The sink lives on the port beside the detector, which gets only a raw pointer to it; when
  // Create fails no sink is made.
  port->tone_sink = std::make_unique<LineToneSink>(line);
  port->tone_detector->SetReportSink(port->tone_sink.get(), static_cast<uint32_t>(kSilenceLimitSeconds));
}

// ---- streams ----

bool DiscardQueuedPlayback(ModemLine& line) {
  ModemPort* port = line.Port();
  if (!port) return false;
  static constexpr uint8_t kDiscard[] = {0x10, 0x18};  // DLE CAN
  if (WritePort(port, kDiscard, sizeof kDiscard) == sizeof kDiscard) return true;
  Log("%s: could not ask the modem to discard the playback it holds", PortName(port));
  return false;
}

int PlayOnLine(ModemLine& line, const char* wavePath) {
  ModemPort* port = line.Port();
  if (!port) return 0;
  LineVoicePort voice(port);
  return PlayVoiceFile(&voice, wavePath);
}

uint32_t RecordOnLine(ModemLine& line, const char* wavePath) {
  ModemPort* port = line.Port();
  if (!port) return 0;
  LineVoicePort voice(port);
  return RecordVoiceFile(&voice, wavePath);
}

// ---- the end of a recording ----

bool DrainVoiceToEnd(ModemPort* port, int idleMs, std::string* rest) {
  if (rest) rest->clear();
  if (!port) return false;
  uint8_t buffer[1024];
  const uint32_t start = TickCount();
  uint32_t lastData = start;
  for (;;) {
    std::string codes;
    bool ended = false;
    size_t n;
    {
      std::lock_guard<std::mutex> guard(port->lock);
      // The DLE state is kept on the port, so a DLE that ends one read pairs with the first byte
      // of the next; bytes outside a DLE pair are voice data and are dropped.
      n = port->serial.Read(buffer, sizeof buffer);
      size_t i = 0;
      for (; i < n && !ended; ++i) {
        const uint8_t b = buffer[i];
        if (port->dle_pending) {
          port->dle_pending = false;
          // DLE ETX ends the data, DLE DLE is a shielded data byte and is dropped, and any other
          // byte after DLE is a code.
          if (b == kEtx) ended = true;
          else if (b != kDle) codes.push_back(static_cast<char>(b));
        } else if (b == kDle) {
          port->dle_pending = true;
        }
      }
      // The loop stops one past ETX, so i indexes the first reply byte; when ETX is the last byte
      // read, rest stays empty.
      if (ended && i < n) {
        // What follows the end of the data is the reply, with its own shielded codes.
        size_t kept = RemoveDleShielding(buffer + i, n - i, &port->dle_pending, &codes);
        if (rest) rest->assign(reinterpret_cast<const char*>(buffer + i), kept);
      }
    }
    // Codes are handed on only after the port lock is released; a port without an owner drops
    // them.
    if (port->owner)
      for (char code : codes) OnShieldedCode(*port->owner, static_cast<uint8_t>(code));
    if (ended) return true;
    if (n > 0) {
      lastData = TickCount();
      // The 5 s limit counts from the start and is checked only while data keeps coming; unsigned
      // tick differences keep the span right across a counter wrap.
      if (lastData - start >= kDrainLimitMs || !KeepRunning()) return false;
      continue;
    }
    const uint32_t idle = TickCount() - lastData;
    if (!KeepRunning() || idle >= static_cast<uint32_t>(idleMs)) return false;
    // Waits only for what is left of the idle span: with idleMs 2000 and 1500 ms idle it waits 500
    // ms; a timeout loops back to the idle check, which returns false.
    if (port->serial.WaitReadable(static_cast<int>(static_cast<uint32_t>(idleMs) - idle)) < 0) return false;
  }
}

namespace {

// Sends the command that ends a recording and reads the reply behind the voice data.
int StopRecordCommand(ModemPort* port, const std::string& line) {
  const char* name = PortName(port);
  CommandLine parts;
  if (!SplitCommandLine(line, &parts)) {
    Log("%s: Wrong command format: \"%s\"", name, line.c_str());
    return 0;
  }
  const std::string bytes = EncodeCommand(parts.command, port->sample_rate, port->codec_name);
  // The log shows the encoded command without its last byte.
  const std::string sent(bytes, 0, bytes.size() - 1);
  if (WritePort(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) < bytes.size()) {
    Log("%s: write error - %s", name, sent.c_str());
    return 0;
  }
  std::string rest;
  // A failed drain is only logged; the reply is still looked for.
  if (!DrainVoiceToEnd(port, kDrainIdleMs, &rest))
    Log("%s: the modem did not end its voice data", name);

  char buffer[kReplyBufferSize];
  // The bytes behind DLE ETX are matched first, capped at kReplyReadLimit and NUL-terminated; each
  // further pass appends to them from length, for at most kCommandPasses reads.
  size_t length = std::min(rest.size(), kReplyReadLimit);
  std::memcpy(buffer, rest.data(), length);
  buffer[length] = 0;
  ReplyMatch match = MatchReply(buffer, length, parts.reply);
  for (int pass = 0; pass < kCommandPasses && match == ReplyMatch::kNone; ++pass) {
    length = ReadReply(port, kCommandReplyTimeoutMs, length, buffer);
    match = MatchReply(buffer, length, parts.reply);
    if (!KeepRunning()) break;
  }
  if (length == 0) {
    Log("%s: no reply on command \"%s\"", name, sent.c_str());
    return 0;
  }
  const std::string result = Truncated(std::string(buffer, length), kResultMax);
  // A command holding DLE bytes that got its reply is logged by its text and expected reply
  // instead of the raw bytes.
  if (CountDleBytes(bytes) > 0 && match == ReplyMatch::kExpected) {
    Log("%s: \"%s\" --> \"%s\"", name, parts.command.c_str(), parts.reply.c_str());
  } else {
    Log("%s: \"%s\" ==> \"%s\"", name, sent.c_str(), CollapseBlanks(result).c_str());
  }
  if (match == ReplyMatch::kExpected) return 1;
  Log("%s: \"%s\" reply was expected", name, parts.reply.c_str());
  return 0;
}

}  // namespace

int RunStopRecordSection(ModemLine& line) {
  ModemPort* port = line.Port();
  const CommandLines* lines = line.Commands(kCmdStopRecord);
  if (!port || !lines) return 0;
  for (size_t i = 0; i < lines->size(); ++i) {
    // Only the first line ends the voice data; the rest run as plain commands, and the first
    // failure ends the section with 0. An empty section gives 1.
    const int ok = i == 0 ? StopRecordCommand(port, (*lines)[0]) : RunCommandLine(port, (*lines)[i]);
    if (!ok) return 0;
  }
  return 1;
}

}  // namespace tarvolin
