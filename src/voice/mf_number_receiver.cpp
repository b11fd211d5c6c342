/*
 * Turns each block's two peak frequencies into the nearest symbol and keeps the last 15 distinct
 * symbols, newest first. After each new symbol it scans them for s, eight digits, s; a match goes
 * to the sink and clears the history.
 */
#include "voice/mf_number_receiver.h"

#include <algorithm>
#include <cstring>

namespace tarvolin {

const std::array<MfSymbol, 12> kMfSymbols = {{
    {'1', 700, 900},
    {'2', 700, 1100},
    {'3', 900, 1100},
    {'4', 700, 1300},
    {'5', 900, 1300},
    {'6', 1100, 1300},
    {'7', 700, 1500},
    {'8', 900, 1500},
    {'9', 1100, 1500},
    {'0', 1300, 1500},
    {'p', 1300, 1700},
    {'s', 1100, 1700},
}};

char NearestMfSymbol(uint32_t f1, uint32_t f2) {
  const int64_t low = std::min(f1, f2);
  const int64_t high = std::max(f1, f2);
  char best = 0;
  int64_t bestDistance = 0;
  for (const MfSymbol& s : kMfSymbols) {
    const int64_t dl = int64_t{s.low} - low;
    const int64_t dh = int64_t{s.high} - high;
    const int64_t distance = dl * dl + dh * dh;
    // Strict less-than keeps the earlier table entry on a tie; for example, peaks 1110 and 905
    // give '3' at 5² + 10² = 125.
    if (best == 0 || distance < bestDistance) {
      best = s.symbol;
      bestDistance = distance;
    }
  }
  return bestDistance <= kMfMaxDistance ? best : 0;
}

void MfNumberReceiver::Block(uint32_t t, uint32_t f1, uint32_t f2, ToneReportSink* sink) {
  const char symbol = NearestMfSymbol(f1, f2);
  if (symbol != 0) Symbol(t, symbol, sink);
}

void MfNumberReceiver::Symbol(uint32_t t, char symbol, ToneReportSink* sink) {
  if (symbol == 0 || symbol == history_[0]) return;
  // Shifts entries 0..13 to 1..14 and drops the oldest; slot 15 stays the zero end.
  std::copy_backward(history_.begin(), history_.end() - 2, history_.end() - 1);
  history_[0] = symbol;
  history_.back() = 0;
  Parse(t, sink);
}

void MfNumberReceiver::Parse(uint32_t t, ToneReportSink* sink) {
  const size_t length = strnlen(history_.data(), kMfHistory);
  size_t pos = 0;
  while (pos < length) {
    if (history_[pos] != 's') {
      ++pos;
      continue;
    }
    char number[kMfNumberDigits + 1] = {};
    int taken = 0;
    size_t k = pos + 1;
    for (; taken < kMfNumberDigits && k < length; ++k) {
      const char c = history_[k];
      if (c >= '0' && c <= '9') {
        number[taken++] = c;
      } else if (c == 'p' && taken > 0) {
        // 'p' copies the digit just taken, which arrived after it; a 'p' before any digit ends the
        // attempt.
        number[taken] = number[taken - 1];
        ++taken;
      } else {
        break;
      }
    }
    if (taken == kMfNumberDigits && k < length && history_[k] == 's') {
      // Copied first because the history is cleared before the sink is called.
      const std::array<char, kMfHistory> heard = history_;
      history_.fill(0);
      sink->OnCallerDigits(t, number, heard.data());
      return;
    }
    // Look for the next start symbol from where this attempt stopped.
    pos = k;
  }
}

}  // namespace tarvolin
