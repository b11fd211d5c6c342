// Sample-rate change on small hand-worked blocks.
#include "audiofile/resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvolin {
namespace {

TEST(Resample, HandWorkedBlocks) {
  struct Case {
    const char* what;
    std::vector<int16_t> in;
    uint32_t rateIn;
    size_t room;
    uint32_t rateOut;
    std::vector<int16_t> out;
  } cases[] = {
      // Up by 10/9: output i takes source i * 9 / 10, so the first sample repeats.
      {"7200 -> 8000 repeats", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 7200, 20, 8000, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"8000 -> 16000 doubles", {10, -20, 30}, 8000, 10, 16000, {10, 10, -20, -20, 30, 30}},
      {"up, room ends the output", {10, -20, 30}, 8000, 3, 16000, {10, 10, -20}},
      {"16000 -> 8000 averages pairs", {10, 20, -30, -50, 7, 8}, 16000, 10, 8000, {15, -40, 7}},
      // Down by 3/2: each output starts at j * 3 / 2 and takes the next source samples
      // while they map back onto j.
      {"3 -> 2", {10, 20, 30, 40, 50, 60}, 3, 10, 2, {15, 25, 45, 55}},
      {"averages truncate toward zero", {-1, -2, 1, 2, -3, 0}, 2, 10, 1, {-1, 1, -1}},
      {"down, room ends the output", {10, 20, 30, 40, 50, 60}, 2, 2, 1, {15, 35}},
      {"full scale does not overflow", {32767, 32767, -32768, -32768}, 2, 4, 1, {32767, -32768}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out(c.room, 12345);
    const size_t n = ResampleSamples(c.in.data(), c.in.size(), c.rateIn, out.data(), out.size(), c.rateOut);
    out.resize(n);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

TEST(Resample, RefusesTooLittleInputOrRoom) {
  const int16_t in[4] = {1, 2, 3, 4};
  int16_t out[8] = {};
  EXPECT_EQ(ResampleSamples(in, 1, 8000, out, 8, 16000), 0u);
  EXPECT_EQ(ResampleSamples(in, 4, 8000, out, 1, 16000), 0u);
  EXPECT_EQ(ResampleSamples(in, 4, 0, out, 8, 16000), 0u);
  EXPECT_EQ(ResampleSamples(in, 4, 8000, out, 8, 0), 0u);
  EXPECT_EQ(ResampleSamples(nullptr, 4, 8000, out, 8, 16000), 0u);
}

}  // namespace
}  // namespace tarvolin
