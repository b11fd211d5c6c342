// The tone tracker of the software tone detector: follows tones and pauses in the tone band
// (above 200 Hz and below 750 Hz) block by block, keeps the lengths of the latest tones and
// pauses and the peak frequencies of the latest tones, and from them reports repeating
// cadences (busy and congestion tones) and a long steady tone (dial tone).
//
// Time is the caller's millisecond clock (unsigned 32-bit; differences are taken modulo
// 2^32, so a clock that wraps keeps working). 0 as a start time means "none running".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "voice/tone_report_sink.h"

namespace tarvolin {

// Peak frequencies counted in the tone band (Hz, exclusive bounds).
constexpr uint32_t kToneBandLow = 200;
constexpr uint32_t kToneBandHigh = 750;
// A tone or pause this long or shorter (ms) resets the tracker.
constexpr uint32_t kShortestToneMs = 80;
// A steady tone longer than this (ms) is a dial tone.
constexpr uint32_t kDialToneMs = 7000;

struct FrequencyCount {
  uint32_t frequency = 0;  // Hz; 0 in an unused entry
  uint32_t count = 0;      // blocks in which it was one of the two peaks
};
// Kept sorted by count, highest first; equal counts keep their order of arrival.
using FrequencyTable = std::array<FrequencyCount, 8>;

constexpr size_t kCadenceHistory = 22;
constexpr size_t kFrequencyTables = 11;  // the current tone and the ten before it
constexpr int kMaxCadenceCycles = 10;

class CadenceTracker {
 public:
  // A block without sound, or with no peak in the tone band. A tone that ends here and
  // repeats the tone before it is reported to sink (when given) as OnToneRepeat.
  void NoTone(uint32_t t, ToneReportSink* sink = nullptr);
  // A sound block at time t with its strongest and second strongest peak frequencies (Hz).
  // Reports go to sink (which must not be null).
  void Block(uint32_t t, uint32_t f1, uint32_t f2, ToneReportSink* sink);

  // Lengths (ms) of the latest tones and pauses, newest first; 0 where none yet.
  const std::array<uint32_t, kCadenceHistory>& history() const { return history_; }
  // Table 0 is the current (or last) tone, table j the j-th tone before it.
  const FrequencyTable& table(size_t j) const { return tables_[j]; }
  bool dial_tone_reported() const { return dial_tone_reported_; }
  uint32_t tone_start() const { return tone_start_; }
  uint32_t pause_start() const { return pause_start_; }

 private:
  void Push(uint32_t duration);
  void ShiftTables();
  void AddPeak(uint32_t frequency);
  void CheckCadence(ToneReportSink* sink) const;
  void CheckRepeat(ToneReportSink* sink) const;
  // Whether entry e of tone j's table (0 the current tone, 1 the one before) is a steady
  // frequency: in the tone band and a peak in at least three of four of the tone's blocks
  // (a voice's peaks wander).
  bool Steady(size_t j, size_t e) const;

  uint32_t tone_start_ = 0;
  uint32_t pause_start_ = 0;
  std::array<uint32_t, kCadenceHistory> history_{};
  std::array<FrequencyTable, kFrequencyTables> tables_{};
  bool dial_tone_reported_ = false;
  std::array<uint32_t, 2> tone_blocks_{};  // sound blocks of the current tone and the one before
};

// |a - b| <= max(a, b) * percent / 100.
bool SimilarWithin(uint32_t a, uint32_t b, uint32_t percent);

// The number of leading entries whose count is at least half the top count; 0 when the top
// count is 2 or less or when every entry qualifies (no frequency stands out).
size_t DominantEntries(const FrequencyTable& table);

}  // namespace tarvolin
