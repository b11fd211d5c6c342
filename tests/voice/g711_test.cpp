#include "voice/g711.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/voice_signal.h"

namespace tarvolin {
namespace {

// An independent reference built from the segment structure of G.711 rather than from bit
// manipulation: each of the 128 magnitude codes (segment * 16 + step) has a lower decision
// bound and a reconstruction value in the middle of its interval; a magnitude takes the
// highest code whose bound it reaches (quantisation by truncation).
struct Companding {
  std::array<int32_t, 128> lower{};
  std::array<int32_t, 128> value{};

  int Code(int32_t magnitude) const {
    const auto it = std::upper_bound(lower.begin(), lower.end(), magnitude);
    return it == lower.begin() ? 0 : static_cast<int>(it - lower.begin()) - 1;
  }
};

// A-law on 16-bit samples: segments 0 and 1 have steps of 16, segment k >= 2 steps of 2^(k+3).
Companding MakeAlaw() {
  Companding c;
  for (int seg = 0; seg < 8; ++seg) {
    const int32_t step = seg < 2 ? 16 : (1 << (seg + 3));
    const int32_t base = seg == 0 ? 0 : 16 * step;  // segment k >= 1 starts at 2^(k+7)
    for (int q = 0; q < 16; ++q) {
      const int32_t low = base + q * step;
      c.lower[seg * 16 + q] = low;
      c.value[seg * 16 + q] = low + step / 2;
    }
  }
  return c;
}

// μ-law on the biased magnitude |s| + 132: segment k covers 2^(k+7) .. 2^(k+8) - 1 in steps of
// 2^(k+3); the value is the middle of the interval less the bias.
Companding MakeUlaw() {
  Companding c;
  for (int seg = 0; seg < 8; ++seg) {
    const int32_t step = 1 << (seg + 3);
    for (int q = 0; q < 16; ++q) {
      const int32_t low = (1 << (seg + 7)) + q * step;
      c.lower[seg * 16 + q] = low;
      c.value[seg * 16 + q] = low + step / 2 - 132;
    }
  }
  return c;
}

uint8_t RefAlawEncode(const Companding& c, int32_t s) {
  return s >= 0 ? static_cast<uint8_t>(c.Code(s) ^ 0xD5) : static_cast<uint8_t>(c.Code(-s - 8) ^ 0x55);
}
int32_t RefAlawDecode(const Companding& c, uint8_t b) {
  const int a = b ^ 0x55;
  const int32_t v = c.value[a & 0x7F];
  return (a & 0x80) ? v : -v;
}
uint8_t RefUlawEncode(const Companding& c, int32_t s) {
  return s >= 0 ? static_cast<uint8_t>(c.Code(s + 132) ^ 0xFF)
                : static_cast<uint8_t>(c.Code(132 - s) ^ 0x7F);
}
int32_t RefUlawDecode(const Companding& c, uint8_t b) {
  const int u = b ^ 0xFF;
  const int32_t v = c.value[u & 0x7F];
  return (u & 0x80) ? -v : v;
}

TEST(G711, KnownValues) {
  EXPECT_EQ(LinearToUlaw(0), 0xFF);
  EXPECT_EQ(LinearToUlaw(32767), 0x80);
  EXPECT_EQ(LinearToUlaw(-32768), 0x00);
  EXPECT_EQ(UlawToLinear(0xFF), 0);
  EXPECT_EQ(UlawToLinear(0x80), 32124);
  EXPECT_EQ(UlawToLinear(0x00), -32124);
  EXPECT_EQ(UlawToLinear(0x7F), 0);
  EXPECT_EQ(LinearToAlaw(0), 0xD5);
  EXPECT_EQ(LinearToAlaw(32767), 0xAA);
  EXPECT_EQ(LinearToAlaw(-32768), 0x2A);
  EXPECT_EQ(AlawToLinear(0xD5), 8);
  EXPECT_EQ(AlawToLinear(0x55), -8);
  EXPECT_EQ(AlawToLinear(0xAA), 32256);
  EXPECT_EQ(AlawToLinear(0x2A), -32256);
  EXPECT_EQ(LinearToAlaw(-1), 0x55);  // -7..-1 share the smallest negative code
  EXPECT_EQ(LinearToAlaw(-8), 0x55);
}

TEST(G711, AllInputsMatchTheReference) {
  const Companding alaw = MakeAlaw();
  const Companding ulaw = MakeUlaw();
  int alawMismatches = 0;
  int ulawMismatches = 0;
  for (int32_t s = -32768; s <= 32767; ++s) {
    const auto x = static_cast<int16_t>(s);
    if (LinearToAlaw(x) != RefAlawEncode(alaw, s) && ++alawMismatches <= 5)
      ADD_FAILURE() << "A-law " << s << ": " << int{LinearToAlaw(x)} << " != "
                    << int{RefAlawEncode(alaw, s)};
    if (LinearToUlaw(x) != RefUlawEncode(ulaw, s) && ++ulawMismatches <= 5)
      ADD_FAILURE() << "u-law " << s << ": " << int{LinearToUlaw(x)} << " != "
                    << int{RefUlawEncode(ulaw, s)};
  }
  EXPECT_EQ(alawMismatches, 0);
  EXPECT_EQ(ulawMismatches, 0);
}

TEST(G711, AllCodesMatchTheReference) {
  const Companding alaw = MakeAlaw();
  const Companding ulaw = MakeUlaw();
  for (int b = 0; b < 256; ++b) {
    const auto code = static_cast<uint8_t>(b);
    EXPECT_EQ(AlawToLinear(code), RefAlawDecode(alaw, code)) << b;
    EXPECT_EQ(UlawToLinear(code), RefUlawDecode(ulaw, code)) << b;
    // A decoded value encodes back to its code (μ-law's negative zero 0x7F aside).
    EXPECT_EQ(LinearToAlaw(AlawToLinear(code)), code) << b;
    if (code != 0x7F) {
      EXPECT_EQ(LinearToUlaw(UlawToLinear(code)), code) << b;
    }
  }
}

TEST(G711, ErrorStaysWithinHalfAStep) {
  // Truncation puts every sample at most one step below or half a step around its value.
  for (int32_t s = -32768; s <= 32767; s += 7) {
    const auto x = static_cast<int16_t>(s);
    const int32_t a = AlawToLinear(LinearToAlaw(x));
    const int32_t u = UlawToLinear(LinearToUlaw(x));
    const int32_t mag = s < 0 ? -s : s;
    EXPECT_LE(std::abs(a - s), std::max(16, mag / 16)) << s;
    EXPECT_LE(std::abs(u - s), std::max(8, mag / 16)) << s;
  }
}

TEST(G711, BlockLoopsAndDleDoubling) {
  // -15996 is the value of the μ-law code 16.
  ASSERT_EQ(LinearToUlaw(-15996), 0x10);
  std::vector<int16_t> samples = {0, -15996, 1000};
  std::vector<uint8_t> pcm = test::PcmBytes(samples);
  std::vector<uint8_t> out(16);
  uint32_t n = static_cast<uint32_t>(pcm.size());
  uint32_t cap = static_cast<uint32_t>(out.size());
  EncodeUlaw(pcm.data(), &n, out.data(), &cap);
  EXPECT_EQ(n, 6u);
  ASSERT_EQ(cap, 4u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x10);
  EXPECT_EQ(out[2], 0x10);
  EXPECT_EQ(out[3], LinearToUlaw(1000));

  uint8_t alaw16 = 0;
  int16_t alawSample = 0;
  for (int32_t s = -32768; s <= 32767 && !alaw16; ++s)
    if (LinearToAlaw(static_cast<int16_t>(s)) == 0x10) alawSample = static_cast<int16_t>(s), alaw16 = 1;
  ASSERT_TRUE(alaw16);
  pcm = test::PcmBytes({alawSample, alawSample});
  n = 4;
  cap = 3;  // room for one doubled 16 only
  EncodeAlaw(pcm.data(), &n, out.data(), &cap);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(cap, 2u);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[1], 16);

  // Decoding: one sample per byte, little-endian.
  const uint8_t codes[] = {0xFF, 0x80, 0x00};
  n = 3;
  cap = 6;
  DecodeUlaw(codes, &n, out.data(), &cap);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(test::PcmSamples(std::vector<uint8_t>(out.begin(), out.begin() + cap)),
            (std::vector<int16_t>{0, 32124, -32124}));
  n = 3;
  cap = 6;
  DecodeAlaw(codes, &n, out.data(), &cap);
  EXPECT_EQ(test::PcmSamples(std::vector<uint8_t>(out.begin(), out.begin() + cap)),
            (std::vector<int16_t>{AlawToLinear(0xFF), AlawToLinear(0x80), AlawToLinear(0x00)}));
}

}  // namespace
}  // namespace tarvolin
