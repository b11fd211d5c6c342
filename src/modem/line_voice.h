// Voice streams on a modem line: the VoicePort of a ModemPort, the port's tone detector with
// the sink that passes its reports to the call-progress filters, and the end of a recording,
// where the modem's voice data runs on until its end-of-data code.
//
// Everything here runs on the thread that owns the line, except BreakVoiceStream (any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "voice/tone_report_sink.h"
#include "voice/voice_stream.h"

namespace tarvolin {

class ModemLine;
struct ModemPort;

// The voice side of an open port, for one stream.
class LineVoicePort : public VoicePort {
 public:
  explicit LineVoicePort(ModemPort* port) : port_(port) {}
  const char* VoicePortName() const override;
  const char* VoiceCodecName() const override;
  int VoiceSampleRate() const override;
  uint32_t VoiceBreakCount() const override;
  void ClearVoiceBreak() override;
  size_t WriteVoice(const uint8_t* data, size_t size) override;
  size_t ReadArrived(uint8_t* buffer, size_t capacity) override;
  bool WaitInput(int timeoutMs) override;
  size_t ReadVoiceData(uint8_t* buffer, size_t size, int timeoutMs) override;
  ToneDetector* VoiceToneDetector() override;

 private:
  ModemPort* port_;
};

// Passes the tone detector's reports of a port to the call-progress filters of its line.
class LineToneSink : public ToneReportSink {
 public:
  explicit LineToneSink(ModemLine* line) : line_(line) {}
  void OnCadence(int cycles, int frequencies, int toneMs, int pauseMs) override;
  void OnSilence() override;
  void OnCallerDigits(uint32_t time, const char* number, const char* history) override;
  // A calling machine heard in the audio: the event "software_fax" with its tone in Hz
  // (while the software detector is enabled, "Det_Soft_Enabled").
  void OnCallingTone(int hertz) override;
  void OnToneRepeat(int toneMs, int pauseMs) override;

 private:
  ModemLine* line_;
};

// Gives a port of a line its tone detector (for a sample rate above 1000 Hz) reporting to
// the line. A port without a line or with a lower rate gets none.
void AttachToneDetector(ModemPort* port, ModemLine* line);

// Has the modem throw away the playback audio it holds but has not played yet (DLE CAN: every
// family does so at once and stays in playback until the stop section's DLE ETX), so that a
// playback stopped by a key or a hang-up falls silent now, whatever the stream's lead. Only
// while the line plays; false when the port did not take the code.
bool DiscardQueuedPlayback(ModemLine& line);

// Plays a WAVE file / records into one on the line's open port (0 when it is closed).
int PlayOnLine(ModemLine& line, const char* wavePath);
uint32_t RecordOnLine(ModemLine& line, const char* wavePath);

// Runs the line's "Stop_Record" section. After its first command the voice data the modem
// still sends is read up to its end-of-data code (DLE ETX), handing the shielded codes on,
// and only what follows is searched for the reply: recorded audio may hold any text. 1 when
// every line got its reply.
int RunStopRecordSection(ModemLine& line);

// Reads voice data until DLE ETX: the bytes behind it (the start of the modem's reply) go to
// rest. Stops after idleMs without data, after 5 s in all, or on a stop request. True when
// DLE ETX was seen.
bool DrainVoiceToEnd(ModemPort* port, int idleMs, std::string* rest);

}  // namespace tarvolin
