#include "voice/cadence_tracker.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace tarvolin {
namespace {

struct CadenceSink : ToneReportSink {
  std::vector<std::tuple<int, int, int, int>> cadences;  // cycles, frequencies, tone, pause
  int dial_tones = 0;
  int others = 0;
  void OnCadence(int cycles, int frequencies, int tone, int pause) override {
    if (cycles == 0 && frequencies == 0 && tone == 0 && pause == 0)
      ++dial_tones;
    else
      cadences.emplace_back(cycles, frequencies, tone, pause);
  }
  void OnSilence() override { ++others; }
  void OnCallerDigits(uint32_t, const char*, const char*) override { ++others; }
};

constexpr uint32_t kStep = 16;  // ms between blocks at 8000 Hz

// Blocks every kStep ms from *t for ms: a tone with the two peaks, or no tone when f1 is 0.
void Blocks(CadenceTracker* tracker, CadenceSink* sink, uint32_t* t, uint32_t ms, uint32_t f1,
         uint32_t f2) {
  for (const uint32_t end = *t + ms; *t < end; *t += kStep) {
    if (f1 == 0)
      tracker->NoTone(*t);
    else
      tracker->Block(*t, f1, f2, sink);
  }
}

TEST(CadenceTracker, Similarity) {
  EXPECT_TRUE(SimilarWithin(500, 400, 25));   // 100 <= 125
  EXPECT_FALSE(SimilarWithin(500, 370, 25));  // 130 > 125
  EXPECT_TRUE(SimilarWithin(0, 0, 25));
  EXPECT_FALSE(SimilarWithin(400, 0, 25));
  EXPECT_TRUE(SimilarWithin(420, 440, 5));    // 20 <= 22
  EXPECT_FALSE(SimilarWithin(410, 440, 5));   // 30 > 22
}

TEST(CadenceTracker, DominantEntries) {
  auto table = [](std::initializer_list<uint32_t> counts) {
    FrequencyTable t{};
    size_t i = 0;
    for (uint32_t c : counts) t[i++] = {300 + 10 * static_cast<uint32_t>(i), c};
    return t;
  };
  EXPECT_EQ(DominantEntries(table({30, 29, 3})), 2u);
  EXPECT_EQ(DominantEntries(table({30, 15, 14})), 2u);  // exactly half counts
  EXPECT_EQ(DominantEntries(table({2, 2})), 0u);        // top count too small
  EXPECT_EQ(DominantEntries(table({3})), 1u);
  EXPECT_EQ(DominantEntries(table({9, 9, 9, 9, 9, 9, 9, 9})), 0u);  // nothing stands out
  EXPECT_EQ(DominantEntries(table({9, 9, 9, 9, 9, 9, 9, 4})), 7u);
}

TEST(CadenceTracker, FrequencyTableCountsAndOrder) {
  CadenceTracker tracker;
  CadenceSink sink;
  uint32_t t = 16;
  Blocks(&tracker, &sink, &t, 160, 430, 410);  // 10 blocks
  tracker.Block(t += kStep, 430, 640, &sink);
  tracker.Block(t += kStep, 900, 300, &sink);  // 900 Hz lies outside the tone band
  const FrequencyTable& table = tracker.table(0);
  EXPECT_EQ(table[0].frequency, 430u);
  EXPECT_EQ(table[0].count, 11u);
  EXPECT_EQ(table[1].frequency, 410u);
  EXPECT_EQ(table[1].count, 10u);
  // Newcomers take the first unused entry while there is one.
  EXPECT_EQ(table[2].frequency, 640u);
  EXPECT_EQ(table[3].frequency, 300u);
  EXPECT_EQ(table[3].count, 1u);
  EXPECT_EQ(table[4].count, 0u);
}

TEST(CadenceTracker, FullTableDropsTheLastNewcomer) {
  CadenceTracker tracker;
  CadenceSink sink;
  uint32_t t = 16;
  for (uint32_t f = 300; f < 380; f += 10) tracker.Block(t += kStep, f, 0, &sink);  // 8 entries
  tracker.Block(t += kStep, 310, 0, &sink);
  tracker.Block(t += kStep, 500, 0, &sink);
  const FrequencyTable& table = tracker.table(0);
  EXPECT_EQ(table[0].frequency, 310u);
  EXPECT_EQ(table[0].count, 2u);
  EXPECT_EQ(table[1].frequency, 500u);  // at the head of the entries with count 1
  EXPECT_EQ(table[2].frequency, 300u);
  EXPECT_EQ(table[7].frequency, 360u);  // 370 dropped out
}

TEST(CadenceTracker, ShortTonesAndPausesReset) {
  struct Case {
    uint32_t tone_ms;
    uint32_t pause_ms;
    bool tone_kept;
    bool pause_kept;
  } cases[] = {
      {80, 496, false, true},    // a tone of 80 ms resets; the pause after it still counts
      {96, 496, true, true},
      {400, 80, true, false},    // a gap of 80 ms resets
      {400, 96, true, true},
  };
  for (const Case& c : cases) {
    CadenceTracker tracker;
    CadenceSink sink;
    uint32_t t = 1000;
    Blocks(&tracker, &sink, &t, c.tone_ms, 430, 410);
    Blocks(&tracker, &sink, &t, c.pause_ms, 0, 0);
    const uint32_t resumed = t;
    tracker.Block(t, 430, 410, &sink);
    const auto& h = tracker.history();
    if (c.tone_kept && c.pause_kept) {
      EXPECT_EQ(h[0], c.pause_ms) << c.tone_ms << "+" << c.pause_ms;
      EXPECT_EQ(h[1], c.tone_ms) << c.tone_ms << "+" << c.pause_ms;
      EXPECT_EQ(tracker.tone_start(), resumed);
    } else if (c.tone_kept) {
      EXPECT_EQ(h[0], c.tone_ms);
      EXPECT_EQ(tracker.tone_start(), 0u);  // the block after the short gap is dropped
      EXPECT_EQ(tracker.pause_start(), 0u);
      EXPECT_EQ(tracker.table(0)[0].count, c.tone_ms / kStep);
    } else {
      // Only the pause after the dropped tone (it started one block after the reset).
      EXPECT_EQ(h[0], c.pause_ms - kStep) << c.tone_ms;
      EXPECT_EQ(h[1], 0u);
    }
    EXPECT_TRUE(sink.cadences.empty());
  }
}

TEST(CadenceTracker, RegularCadenceFromTheFourthTone) {
  CadenceTracker tracker;
  CadenceSink sink;
  uint32_t t = 16;
  std::vector<size_t> reportsAtToneStart;
  for (int tone = 1; tone <= 14; ++tone) {
    reportsAtToneStart.push_back(sink.cadences.size());
    Blocks(&tracker, &sink, &t, 496, 430, 410);
    Blocks(&tracker, &sink, &t, 496, 0, 0);
  }
  // Reports come at tone starts, from the fourth on: one each, with both frequencies matched.
  EXPECT_EQ(reportsAtToneStart[3], 0u);
  EXPECT_EQ(reportsAtToneStart[4], 1u);
  ASSERT_EQ(sink.cadences.size(), 11u);
  int expectedCycles = 2;
  for (const auto& [cycles, frequencies, tone, pause] : sink.cadences) {
    EXPECT_EQ(cycles, std::min(expectedCycles++, 10));
    EXPECT_EQ(frequencies, 2);
    EXPECT_EQ(tone, 496);
    EXPECT_EQ(pause, 496);
  }
  EXPECT_EQ(sink.dial_tones, 0);
}

TEST(CadenceTracker, IrregularTimingGivesNoCadence) {
  CadenceTracker tracker;
  CadenceSink sink;
  uint32_t t = 16;
  const uint32_t tones[] = {300, 700, 200, 500, 1000, 250, 600, 400};
  const uint32_t pauses[] = {400, 150, 900, 300, 500, 200, 700, 1000};
  for (int i = 0; i < 8; ++i) {
    Blocks(&tracker, &sink, &t, tones[i], 430, 410);
    Blocks(&tracker, &sink, &t, pauses[i], 0, 0);
  }
  EXPECT_TRUE(sink.cadences.empty());
}

TEST(CadenceTracker, MatchedFrequencies) {
  // Every tone has 430 Hz; the second peak: the same, a different one per tone, or (for
  // tone 2 only) a different strongest peak as well.
  struct Case {
    const char* name;
    uint32_t f1[6];
    uint32_t f2[6];
    std::vector<std::tuple<int, int>> last;  // cycles and frequencies at the sixth tone
  } cases[] = {
      {"both", {430, 430, 430, 430, 430, 430}, {410, 410, 410, 410, 410, 410}, {{5, 2}}},
      {"one", {430, 430, 430, 430, 430, 430}, {300, 350, 400, 470, 520, 600}, {{1, 2}, {5, 1}}},
      // the second tone is the fourth before the last: the match ends there
      {"broken", {430, 600, 430, 430, 430, 430}, {300, 650, 400, 470, 520, 600}, {{1, 2}, {4, 1}, {5, 0}}},
      // the first tone lies beyond the cycles and is not compared
      {"early", {600, 430, 430, 430, 430, 430}, {650, 350, 400, 470, 520, 600}, {{1, 2}, {5, 1}}},
      {"gap", {430, 430, 600, 430, 430, 430}, {300, 350, 650, 470, 520, 600}, {{1, 2}, {3, 1}, {5, 0}}},
      {"none", {430, 430, 430, 430, 600, 430}, {410, 410, 410, 410, 650, 410}, {}},
  };
  for (const Case& c : cases) {
    CadenceTracker tracker;
    CadenceSink sink;
    uint32_t t = 16;
    for (int tone = 0; tone < 6; ++tone) {
      Blocks(&tracker, &sink, &t, 400, c.f1[tone], c.f2[tone]);
      Blocks(&tracker, &sink, &t, 400, 0, 0);
    }
    const size_t before = sink.cadences.size();
    tracker.Block(t, 430, 410, &sink);  // the seventh tone starts: the sixth is checked
    std::vector<std::tuple<int, int>> last;
    for (size_t i = before; i < sink.cadences.size(); ++i)
      last.emplace_back(std::get<0>(sink.cadences[i]), std::get<1>(sink.cadences[i]));
    EXPECT_EQ(last, c.last) << c.name;
  }
}

TEST(CadenceTracker, SteadyToneIsReportedOnceAsDialTone) {
  CadenceTracker tracker;
  CadenceSink sink;
  uint32_t t = 16;
  Blocks(&tracker, &sink, &t, 7008, 430, 410);
  EXPECT_EQ(sink.dial_tones, 0);  // t - tone start = 6992 at the last block
  Blocks(&tracker, &sink, &t, 32, 430, 410);
  EXPECT_EQ(sink.dial_tones, 1);
  Blocks(&tracker, &sink, &t, 20000, 430, 410);
  Blocks(&tracker, &sink, &t, 1000, 0, 0);
  Blocks(&tracker, &sink, &t, 20000, 430, 410);
  EXPECT_EQ(sink.dial_tones, 1);
  EXPECT_TRUE(tracker.dial_tone_reported());
  EXPECT_TRUE(sink.cadences.empty());
}

TEST(CadenceTracker, ToneWithStrayPeaksIsNoDialTone) {
  CadenceTracker tracker;
  CadenceSink sink;
  uint32_t t = 16;
  // One stray peak in 50 blocks: after 7 s, 9 strays against 867 counts of the two peaks.
  for (int i = 0; i < 500; ++i) tracker.Block(t += kStep, 430, i % 50 == 25 ? 300 : 410, &sink);
  EXPECT_EQ(sink.dial_tones, 0);
  // One in 125: after 7 s, 4 strays against 872 counts; 200 * 4 is below that.
  CadenceTracker clean;
  t = 16;
  for (int i = 0; i < 500; ++i) clean.Block(t += kStep, 430, i % 125 == 50 ? 300 : 410, &sink);
  EXPECT_EQ(sink.dial_tones, 1);
}

}  // namespace
}  // namespace tarvolin
