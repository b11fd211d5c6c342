#include "voice/cadence_tracker.h"

#include <algorithm>

namespace tarvolin {

namespace {

bool InToneBand(uint32_t f) { return f > kToneBandLow && f < kToneBandHigh; }

}  // namespace

bool SimilarWithin(uint32_t a, uint32_t b, uint32_t percent) {
  const uint64_t difference = a > b ? a - b : b - a;
  return difference * 100 <= uint64_t{std::max(a, b)} * percent;
}

size_t DominantEntries(const FrequencyTable& table) {
  const uint32_t top = table[0].count;
  if (top <= 2) return 0;
  size_t n = 0;
  while (n < table.size() && uint64_t{table[n].count} * 2 >= top) ++n;
  return n == table.size() ? 0 : n;
}

void CadenceTracker::NoTone(uint32_t t, ToneReportSink* sink) {
  if (pause_start_ == 0 && tone_start_ != 0) {
    const uint32_t d = t - tone_start_;
    if (d <= kShortestToneMs) {
      tone_start_ = 0;
      pause_start_ = 0;
      return;
    }
    Push(d);
    if (sink) CheckRepeat(sink);
  }
  if (pause_start_ == 0) {
    tone_start_ = 0;
    pause_start_ = t;
  }
}

void CadenceTracker::Block(uint32_t t, uint32_t f1, uint32_t f2, ToneReportSink* sink) {
  const bool count1 = InToneBand(f1);
  const bool count2 = InToneBand(f2);
  if (!count1 && !count2) {
    NoTone(t, sink);
    return;
  }
  if (tone_start_ == 0 && pause_start_ != 0) {
    const uint32_t d = t - pause_start_;
    if (d <= kShortestToneMs) {
      // A gap this short is not a pause; the peaks of this block are dropped as well.
      tone_start_ = 0;
      pause_start_ = 0;
      return;
    }
    CheckCadence(sink);
    Push(d);
    ShiftTables();
  }
  if (tone_start_ == 0) {
    pause_start_ = 0;
    tone_start_ = t;
  }
  ++tone_blocks_[0];
  if (count1) AddPeak(f1);
  if (count2) AddPeak(f2);

  const FrequencyTable& current = tables_[0];
  if (!dial_tone_reported_ && InToneBand(current[0].frequency) && t - tone_start_ > kDialToneMs) {
    uint64_t others = 0;
    for (size_t i = 2; i < current.size(); ++i) others += current[i].count;
    if (200 * others < uint64_t{current[0].count} + current[1].count) {
      dial_tone_reported_ = true;
      sink->OnCadence(0, 0, 0, 0);
    }
  }
}

void CadenceTracker::Push(uint32_t duration) {
  std::copy_backward(history_.begin(), history_.end() - 1, history_.end());
  history_[0] = duration;
}

void CadenceTracker::ShiftTables() {
  std::copy_backward(tables_.begin(), tables_.end() - 1, tables_.end());
  tables_[0] = FrequencyTable{};
  tone_blocks_[1] = tone_blocks_[0];
  tone_blocks_[0] = 0;
}

void CadenceTracker::AddPeak(uint32_t frequency) {
  FrequencyTable& table = tables_[0];
  auto found = std::find_if(table.begin(), table.end(),
                            [frequency](const FrequencyCount& e) { return e.frequency == frequency; });
  if (found != table.end()) {
    ++found->count;
  } else {
    // A newcomer takes the place at the head of the entries that share the lowest count;
    // the last entry drops out.
    const uint32_t lowest = table.back().count;
    auto head = std::find_if(table.begin(), table.end(),
                             [lowest](const FrequencyCount& e) { return e.count == lowest; });
    std::copy_backward(head, table.end() - 1, table.end());
    *head = FrequencyCount{frequency, 1};
  }
  std::stable_sort(table.begin(), table.end(),
                   [](const FrequencyCount& a, const FrequencyCount& b) { return a.count > b.count; });
}

bool CadenceTracker::Steady(size_t j, size_t e) const {
  const uint32_t blocks = tone_blocks_[j];
  const FrequencyCount& entry = tables_[j][e];
  return blocks > 0 && InToneBand(entry.frequency) && uint64_t{entry.count} * 4 >= uint64_t{blocks} * 3;
}

void CadenceTracker::CheckRepeat(ToneReportSink* sink) const {
  // The history holds, newest first, the tone that just ended, the pause before it and the
  // tone before that; the tables are still those of the two tones.
  const auto& h = history_;
  if (h[1] == 0 || h[2] == 0 || !SimilarWithin(h[0], h[2], 25)) return;
  // A steady frequency of this tone is a steady frequency of the tone before it.
  for (size_t a = 0; a < tables_[0].size() && Steady(0, a); ++a) {
    for (size_t b = 0; b < tables_[1].size() && Steady(1, b); ++b) {
      if (SimilarWithin(tables_[0][a].frequency, tables_[1][b].frequency, 5)) {
        sink->OnToneRepeat(static_cast<int>(h[0]), static_cast<int>(h[1]));
        return;
      }
    }
  }
}

void CadenceTracker::CheckCadence(ToneReportSink* sink) const {
  // The history holds, newest first, the tone that just ended, the pause before it, the tone
  // before that, and so on; each tone-and-pause pair is compared with the pair before it.
  const auto& h = history_;
  uint32_t pairs = 0;
  uint64_t toneSum = 0;
  uint64_t pauseSum = 0;
  for (size_t i = 0; i < 20; i += 2) {
    if (!SimilarWithin(h[i], h[i + 2], 25) || !SimilarWithin(h[i + 1], h[i + 3], 25)) break;
    toneSum += h[i];
    pauseSum += h[i + 1];
    ++pairs;
  }
  if (pairs == 0) return;
  const int cycles = std::min<int>(static_cast<int>(pairs) + 1, kMaxCadenceCycles);
  const int tone = static_cast<int>(toneSum / pairs);
  const int pause = static_cast<int>(pauseSum / pairs);

  // match[j]: how many dominant frequencies of the tone that just ended recur in the j-th
  // tone before it (and in every tone in between).
  std::array<int, kMaxCadenceCycles> match{};
  const size_t dominant = DominantEntries(tables_[0]);
  for (size_t e = dominant; e-- > 0;) {
    const uint32_t f = tables_[0][e].frequency;
    for (int j = 1; j < cycles; ++j) {
      const FrequencyTable& previous = tables_[j];
      bool found = false;
      for (size_t m = DominantEntries(previous); m-- > 0;) {
        if (SimilarWithin(previous[m].frequency, f, 5)) {
          found = true;
          break;
        }
      }
      if (!found) break;
      ++match[j];
    }
  }
  if (match[1] == 0) return;

  int best = 0;
  for (int least = 2; least >= 1; --least) {
    int c = 1;
    for (int j = 1; j < cycles && match[j] >= least; ++j) ++c;
    if (c > best) {
      sink->OnCadence(c, least, tone, pause);
      best = c;
    }
  }
  if (cycles > best) sink->OnCadence(cycles, 0, tone, pause);
}

}  // namespace tarvolin
