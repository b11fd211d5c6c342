// Hears a calling machine in recorded audio: a fax machine's calling tone (CNG: 1100 Hz,
// 0.5 s on, 3 s off) or a data modem's (1300 Hz, about 0.5 to 0.7 s on, 2 s off), for lines
// whose modem does not report them itself.
//
// It is fed the dominant frequency of every analysed block (0 for a quiet block). A burst is
// a run of blocks whose dominant frequency lies within kCallingToneToleranceHz of one of the
// two tones; a burst of the right length followed by a second one at the tone's period is the
// calling tone, reported once per pair of bursts. Speech holds no single frequency that long
// twice at such an interval.
#pragma once

#include <cstdint>

#include "voice/tone_report_sink.h"

namespace tarvolin {

constexpr uint32_t kCallingToneToleranceHz = 45;
constexpr uint32_t kCallingBurstMinMs = 350;   // shortest burst taken as a calling tone
constexpr uint32_t kCallingBurstMaxMs = 1000;  // longest
constexpr uint32_t kCallingBlockGapMs = 40;    // a burst survives this much of other blocks

class CallingToneTracker {
 public:
  // A block at time t (ms) whose strongest frequency is f (Hz; 0 for a quiet block).
  void Block(uint32_t t, uint32_t f, ToneReportSink* sink);

 private:
  // The tone a frequency belongs to (1100 or 1300), or 0.
  static uint32_t ToneOf(uint32_t f);
  void EndBurst(ToneReportSink* sink);

  uint32_t tone_ = 0;          // the tone of the burst running, 0 when none
  uint32_t burst_start_ = 0;   // ms
  uint32_t burst_last_ = 0;    // ms of its last block
  uint32_t last_tone_ = 0;     // the tone of the last complete burst, 0 when none
  uint32_t last_start_ = 0;    // when that burst began
};

}  // namespace tarvolin
