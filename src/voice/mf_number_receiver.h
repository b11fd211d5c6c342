// The caller-number receiver of the software tone detector: reads the two-of-six
// multi-frequency symbols (700 to 1700 Hz) that some exchanges send down the line, and
// reports a number framed as start symbol, eight digits, start symbol.
//
// Symbols: the digits, 'p' (repeat: stands for the same digit as the one that arrives just
// after it, because a symbol that arrives twice in a row counts once) and 's' (start/stop).
// The digits read newest first, so a frame that arrives as s 1 2 3 4 5 6 7 8 s is reported
// as "87654321".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "voice/tone_report_sink.h"

namespace tarvolin {

struct MfSymbol {
  char symbol;
  uint32_t low;   // Hz
  uint32_t high;  // Hz
};
extern const std::array<MfSymbol, 12> kMfSymbols;

constexpr size_t kMfHistory = 16;  // 15 symbols and the zero end
constexpr int kMfNumberDigits = 8;
// The greatest squared distance (Hz^2) between a symbol's pair and the two peaks.
constexpr int64_t kMfMaxDistance = 4000;

// The symbol nearest to the two peak frequencies (in either order), or 0 when none lies
// within kMfMaxDistance.
char NearestMfSymbol(uint32_t f1, uint32_t f2);

class MfNumberReceiver {
 public:
  // A sound block at time t (ms) with its two strongest peak frequencies (Hz). A number
  // found is reported to sink (which must not be null) and the history cleared.
  void Block(uint32_t t, uint32_t f1, uint32_t f2, ToneReportSink* sink);
  // Takes one symbol as if it had been heard: the same as the newest is ignored.
  void Symbol(uint32_t t, char symbol, ToneReportSink* sink);

  // The latest symbols, newest first, zero-ended.
  const char* history() const { return history_.data(); }

 private:
  void Parse(uint32_t t, ToneReportSink* sink);

  std::array<char, kMfHistory> history_{};
};

}  // namespace tarvolin
