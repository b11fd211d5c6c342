// Where the software tone detector sends what it finds in recorded audio. The detector lives
// in the voice layer and knows nothing of modems or devices: the modem line implements this
// interface and passes each report on to its call-progress filters.
#pragma once

#include <cstdint>

namespace tarvolin {

class ToneReportSink {
 public:
  virtual ~ToneReportSink() = default;
  // A repeating tone-and-pause cadence: cycles seen (2..10), matched frequencies (2, 1 or 0:
  // how many of the tone's dominant frequencies recur in the tones before it), the average
  // tone and pause lengths (ms). All four 0 is the dial-tone report.
  virtual void OnCadence(int cycles, int frequencies, int toneMs, int pauseMs) = 0;
  // The line has been quiet for the silence limit.
  virtual void OnSilence() = 0;
  // A multi-frequency caller number: time (ms on the detector's clock), the eight digits
  // (zero-ended) and the symbol history they were read from (zero-ended, newest first).
  // Both texts are valid only during the call.
  virtual void OnCallerDigits(uint32_t time, const char* number, const char* history) = 0;
  // A calling machine's tone heard at its cadence: 1100 (fax CNG) or 1300 (data modem), in
  // Hz. Repeated while the machine keeps calling.
  virtual void OnCallingTone(int /*hertz*/) {}
  // A tone heard again: the tone that just ended is as long as the tone before it (within a
  // quarter) and one of its dominant frequencies recurs in that tone; toneMs is its length,
  // pauseMs the pause between the two. Given as each such tone ends, a cycle and a half
  // before a cadence report can be made: a witness for a busy tone the modem reports.
  virtual void OnToneRepeat(int /*toneMs*/, int /*pauseMs*/) {}
};

}  // namespace tarvolin
