// ModemDevice: a Device whose line is a voice modem. It owns the modem line (port, command
// set, event decoding) and turns the line's events into changes of the call state; its call
// operations are command sections run on the line.
#pragma once

#include <cstdint>
#include <string>

#include "devices/device.h"
#include "modem/modem_line.h"

namespace tarvolin {

class ModemDevice : public Device, public LineEventSink {
 public:
  ModemDevice();
  ~ModemDevice() override;

  int Open(const char* portName) override;
  void Close() override;
  // Sends "Initialize"; the device is ready only after it succeeded on an open port.
  int Initialize() override;
  int Pickup() override;
  int Hangup() override;
  int Dial() override;
  int Play(const char* wavePath) override;
  int Record(const char* wavePath) override;
  int WaitEvents(int timeoutMs) override;
  int StopVoice(int stopRecording, int stopPlayback) override;
  void DiscardPlayback() override;
  void ClearLineCounters() override;

  // LineEventSink
  void OnLineEvent(const LineEvent& event) override;
  bool HasCallerNumber() const override;

  // Runs one command section on the line: 1 on success, 0 when it fails or is absent.
  int SendSection(CommandSection section) { return line_.RunSection(section); }

  ModemLine& Line() { return line_; }

 private:
  // Stops the voice streams and marks the current operation to end.
  void Break();
  // A telephone on the line was lifted (the modem's local off-hook report).
  void OnTelephoneLifted();
  // The modem or the tone detector hears a fax (1100 Hz) or data (1300 Hz) calling tone.
  void OnCallingTone(const std::string& hertz);

  ModemLine line_;
  bool stopping_voice_ = false;  // StopVoice is ending a mode (worker thread only)
};

// The port number of a port name "COM<n>" (ignoring case); 0 when it has none.
int PortNumberFromName(const char* portName);

}  // namespace tarvolin
