#include "voice/rockwell_adpcm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/voice_signal.h"

namespace tarvolin {
namespace {

struct BitsCase {
  uint32_t bits;
  int16_t stepMax;
  uint16_t resetWord;
  uint32_t firstCode;  // code of a first sample 0 on a fresh encoder: n + 1
};
constexpr BitsCase kBits[] = {{2, 21700, 0x13EC, 2}, {3, 15226, 0x23DE, 4}, {4, 11989, 0xC11C, 8}};

std::vector<uint8_t> Decode(RockwellState* st, const std::vector<uint8_t>& in, uint32_t* consumed = nullptr) {
  std::vector<uint8_t> out(in.size() * 16 + 1024);
  uint32_t n = static_cast<uint32_t>(in.size());
  uint32_t cap = static_cast<uint32_t>(out.size());
  RockwellDecode(st, in.data(), &n, out.data(), &cap);
  if (consumed) *consumed = n;
  out.resize(cap);
  return out;
}

std::vector<uint8_t> Encode(RockwellState* st, const std::vector<int16_t>& samples, uint32_t capacity,
                            uint32_t* consumed = nullptr) {
  const std::vector<uint8_t> pcm = test::PcmBytes(samples);
  std::vector<uint8_t> out(capacity);
  uint32_t n = static_cast<uint32_t>(pcm.size());
  uint32_t cap = capacity;
  RockwellEncode(st, pcm.data(), &n, out.data(), &cap);
  if (consumed) *consumed = n;
  out.resize(cap);
  return out;
}

TEST(Rockwell, FirstSampleZeroGivesSmallestPositiveLevel) {
  for (const auto& c : kBits) {
    RockwellState st{};
    InitRockwellEncoder(&st, c.bits);
    EXPECT_EQ(RockwellEncodeSample(&st, 0), c.firstCode) << c.bits;
    EXPECT_GT(st.dq, 0) << c.bits;
  }
}

TEST(Rockwell, DecoderKnownAnswers) {
  // Worked by hand from the arithmetic: code 3 on a fresh 2-bit decoder gives step 48 and
  // dq 48, output 48; the second code 3 gives dq 72, r 72 and, with 0.4 of the previous
  // output added back, 92.
  RockwellState st{};
  InitRockwellDecoder(&st, 2);
  EXPECT_EQ(RockwellDecodeCode(&st, 3), 48);
  EXPECT_EQ(st.step, 48);
  EXPECT_EQ(st.coef[0], 393);
  EXPECT_EQ(st.coef[2], 197);
  EXPECT_EQ(RockwellDecodeCode(&st, 3), 92);
  EXPECT_EQ(st.step, 76);
}

TEST(Rockwell, LevelsAndMultipliersOfEveryCode) {
  // From a fresh decoder whose step is set to s, code c outputs dq = levels[c] * s / 8192 and
  // moves the step to multipliers[c] * s / 8192 (both in the rounded fixed point of the codec).
  const struct {
    uint32_t bits;
    std::vector<int32_t> levels;
    std::vector<int32_t> multipliers;
  } tables[] = {
      {2, {-12370, -3709, 3709, 12370}, {0x3333, 0x199A, 0x199A, 0x3333}},
      {3, {-17629, -11010, -6193, -2008, 2008, 6193, 11010, 17629},
       {0x3800, 0x2800, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x2800, 0x3800}},
      {4, {-22389, -16949, -13271, -10289, -7720, -5381, -3179, -1052, 1052, 3179, 5381, 7720, 10289,
           13255, 16949, 22389},
       {0x4CCD, 0x4000, 0x3333, 0x2666, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD,
        0x2666, 0x3333, 0x4000, 0x4CCD}},
  };
  auto scale = [](int64_t t, int64_t s) {
    const int64_t v = 4 * ((2 * t * s + 32768) >> 16);
    return std::max<int64_t>(-32768, std::min<int64_t>(32767, v));
  };
  for (const auto& t : tables) {
    for (int16_t s : {int16_t{31}, int16_t{1000}, kBits[t.bits - 2].stepMax}) {
      for (uint32_t c = 0; c < t.levels.size(); ++c) {
        RockwellState st{};
        InitRockwellDecoder(&st, t.bits);
        st.step = s;
        EXPECT_EQ(RockwellDecodeCode(&st, c), scale(t.levels[c], s)) << t.bits << "/" << c << "/" << s;
        const int64_t step = std::max<int64_t>(31, std::min<int64_t>(kBits[t.bits - 2].stepMax,
                                                                     scale(t.multipliers[c], s)));
        EXPECT_EQ(st.step, step) << t.bits << "/" << c << "/" << s;
      }
    }
  }
}

TEST(Rockwell, CodesRunFromTheLeastSignificantBit) {
  // 2 bits: 0xE4 holds the codes 0, 1, 2, 3 from bit 0 up. 3 bits: codes 1..5 fill the low
  // 15 bits of a word, the sixth code takes bit 15 and the low two bits of the next word.
  struct Case {
    uint32_t bits;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> codes;
  };
  const uint32_t w3 = 1 | (2 << 3) | (3 << 6) | (4 << 9) | (5 << 12) | (1u << 15);  // 6th: 0b101
  const Case cases[] = {
      {2, {0xE4}, {0, 1, 2, 3}},
      {4, {0x21, 0xF3}, {1, 2, 3, 15}},
      {3, {static_cast<uint8_t>(w3 & 0xFF), static_cast<uint8_t>(w3 >> 8), 0x02, 0x00},
       {1, 2, 3, 4, 5, 5, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    RockwellState ref{};
    InitRockwellDecoder(&ref, c.bits);
    std::vector<int16_t> expected;
    for (uint32_t code : c.codes) expected.push_back(RockwellDecodeCode(&ref, code));
    RockwellState st{};
    InitRockwellDecoder(&st, c.bits);
    EXPECT_EQ(test::PcmSamples(Decode(&st, c.bytes)), expected) << c.bits;
  }
}

TEST(Rockwell, StepStaysWithinItsBounds) {
  std::mt19937 rng(7);
  for (const auto& c : kBits) {
    // A full-scale square wave drives the step to its maximum, silence to its minimum.
    RockwellState enc{};
    InitRockwellEncoder(&enc, c.bits);
    bool sawMax = false;
    bool sawMin = false;
    for (int i = 0; i < 4000; ++i) {
      const int16_t x = i < 2000 ? ((i / 4) % 2 ? 32767 : -32768) : 0;
      RockwellEncodeSample(&enc, x);
      ASSERT_GE(enc.step, 31);
      ASSERT_LE(enc.step, c.stepMax);
      sawMax |= enc.step == c.stepMax;
      sawMin |= enc.step == 31;
    }
    EXPECT_TRUE(sawMax) << c.bits;
    EXPECT_TRUE(sawMin) << c.bits;
    // Random codes on the decoder.
    RockwellState dec{};
    InitRockwellDecoder(&dec, c.bits);
    sawMax = false;
    for (int i = 0; i < 20000; ++i) {
      RockwellDecodeCode(&dec, rng() & ((1u << c.bits) - 1));
      ASSERT_GE(dec.step, 31);
      ASSERT_LE(dec.step, c.stepMax);
      sawMax |= dec.step == c.stepMax;
    }
    // Always the largest code: the step climbs to its maximum and stays there.
    for (int i = 0; i < 200; ++i) RockwellDecodeCode(&dec, (1u << c.bits) - 1);
    EXPECT_EQ(dec.step, c.stepMax) << c.bits;
  }
}

TEST(Rockwell, ResetWordWritesSilenceAndRestartsKeepingCoefficients) {
  for (const auto& c : kBits) {
    RockwellState st{};
    InitRockwellDecoder(&st, c.bits);
    Decode(&st, {0x37, 0xA2, 0x5C, 0x91, 0xFF, 0x00, 0x3C, 0x7E});
    const RockwellState before = st;
    ASSERT_NE(before.coef[0], 0);
    ASSERT_NE(before.step, 31);
    uint32_t consumed = 0;
    const std::vector<uint8_t> out =
        Decode(&st, {static_cast<uint8_t>(c.resetWord & 0xFF), static_cast<uint8_t>(c.resetWord >> 8), 0x0A, 0x00},
               &consumed);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(out, std::vector<uint8_t>(20, 0)) << "10 silent samples";
    EXPECT_EQ(st.step, 31);
    EXPECT_EQ(st.start, 0);
    EXPECT_EQ(st.y_prev, 0);
    EXPECT_EQ(st.dq, 0);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(st.hist[k], 0);
      EXPECT_EQ(st.coef[k], before.coef[k]);
    }
  }
}

TEST(Rockwell, ResetWordDropsPendingBits) {
  // 3 bits: two words leave 2 bits pending; the reset discards them, so the word after it
  // yields 5 codes rather than 6.
  RockwellState st{};
  InitRockwellDecoder(&st, 3);
  const std::vector<uint8_t> out = Decode(&st, {0x11, 0x22, 0x33, 0x44, 0xDE, 0x23, 0x00, 0x00, 0x55, 0x66});
  EXPECT_EQ(out.size(), 2u * (5 + 5 + 5));
}

TEST(Rockwell, ResetWordAtTheEndOfACallTakesItsCountFromTheNextCall) {
  RockwellState st{};
  InitRockwellDecoder(&st, 2);
  uint32_t consumed = 0;
  std::vector<uint8_t> out = Decode(&st, {0x55, 0x55, 0xEC, 0x13}, &consumed);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(out.size(), 16u);  // the first word's 8 samples
  EXPECT_TRUE(st.count_pending);
  EXPECT_EQ(st.step, 31);
  out = Decode(&st, {0x03, 0x00, 0xE4}, &consumed);
  EXPECT_EQ(consumed, 3u);
  ASSERT_EQ(out.size(), 2u * (3 + 4));
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), std::vector<uint8_t>(6, 0));
  EXPECT_FALSE(st.count_pending);
}

TEST(Rockwell, LastOddByteIsAnEightBitWord) {
  RockwellState st{};
  InitRockwellDecoder(&st, 2);
  uint32_t consumed = 0;
  EXPECT_EQ(Decode(&st, {0x12, 0x34, 0x56}, &consumed).size(), 2u * 12);
  EXPECT_EQ(consumed, 3u);
  InitRockwellDecoder(&st, 4);
  EXPECT_EQ(Decode(&st, {0x12}, &consumed).size(), 2u * 2);
}

TEST(Rockwell, SamplesThatDoNotFitWaitForTheNextCall) {
  // A word gives 8 samples on 2 bits; with 10 bytes of room the call writes 5 whole samples
  // and keeps the other 3 codes. Output room of any size gives the samples of one call.
  RockwellState st{};
  InitRockwellDecoder(&st, 2);
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 0xEC, 0x13, 0x09, 0x00, 7, 8};
  std::vector<uint8_t> out(10);
  uint32_t n = static_cast<uint32_t>(in.size());
  uint32_t cap = 10;
  RockwellDecode(&st, in.data(), &n, out.data(), &cap);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(cap, 10u);

  RockwellState whole{};
  InitRockwellDecoder(&whole, 2);
  const std::vector<uint8_t> expected = Decode(&whole, in);
  ASSERT_EQ(expected.size(), 2u * (3 * 8 + 9 + 8));
  out.resize(32);
  for (uint32_t room : {2u, 3u, 5u, 17u}) {
    InitRockwellDecoder(&st, 2);
    std::vector<uint8_t> got;
    size_t pos = 0;
    for (int calls = 0; calls < 1000 && got.size() < expected.size(); ++calls) {
      n = static_cast<uint32_t>(in.size() - pos);
      cap = room;
      RockwellDecode(&st, in.data() + pos, &n, out.data(), &cap);
      ASSERT_EQ(cap % 2, 0u) << "only whole samples";
      got.insert(got.end(), out.begin(), out.begin() + cap);
      pos += n;
    }
    EXPECT_EQ(got, expected) << room;
  }
}

TEST(Rockwell, ResetWordCutAtAnyByteStillResets) {
  // Audio, a reset word with its count, audio: cut after every byte, the samples are those of
  // one call. A low byte that could start a reset word waits for its high byte; any other
  // low byte is decoded at once.
  for (const auto& c : kBits) {
    const std::vector<uint8_t> in = {0x37, 0xA2, 0x5C,
                                     static_cast<uint8_t>(c.resetWord & 0xFF),  // not a reset: odd position
                                     static_cast<uint8_t>(c.resetWord & 0xFF), static_cast<uint8_t>(c.resetWord >> 8),
                                     0x03, 0x00, 0x91, 0x6E};
    RockwellState whole{};
    InitRockwellDecoder(&whole, c.bits);
    const std::vector<uint8_t> expected = Decode(&whole, in);
    for (size_t cut = 1; cut < in.size(); ++cut) {
      RockwellState st{};
      InitRockwellDecoder(&st, c.bits);
      std::vector<uint8_t> got = Decode(&st, std::vector<uint8_t>(in.begin(), in.begin() + static_cast<long>(cut)));
      const std::vector<uint8_t> rest = Decode(&st, std::vector<uint8_t>(in.begin() + static_cast<long>(cut), in.end()));
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, expected) << c.bits << " cut at " << cut;
    }
    // The silence is in the middle: the three zero samples after the codes of two words.
    const size_t before = 2 * (32 / c.bits);
    ASSERT_GE(expected.size(), before + 6);
    EXPECT_EQ(std::vector<uint8_t>(expected.begin() + static_cast<long>(before),
                                   expected.begin() + static_cast<long>(before + 6)),
              std::vector<uint8_t>(6, 0));
    // A low byte that could start a reset word ends a call: nothing yet.
    RockwellState st{};
    InitRockwellDecoder(&st, c.bits);
    uint32_t consumed = 0;
    EXPECT_TRUE(Decode(&st, {static_cast<uint8_t>(c.resetWord & 0xFF)}, &consumed).empty());
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(Decode(&st, {0x01}).size(), 2u * (16 / c.bits)) << "not a reset word: audio";
  }
}

TEST(Rockwell, OddSampleCountPadsTheLastByte) {
  struct Case {
    uint32_t bits;
    size_t samples;
    size_t bytes;        // written by the call
    size_t flushed;      // written by the flush at the end of the stream
    uint8_t unusedMask;  // bits of the flushed byte that must be 0
  };
  const Case cases[] = {{4, 3, 1, 1, 0xF0}, {4, 1, 0, 1, 0xF0}, {2, 5, 1, 1, 0xFC},
                        {3, 3, 1, 1, 0xFE}, {3, 8, 3, 0, 0x00}, {4, 4, 2, 0, 0x00}};
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 0.1);
  for (const auto& c : cases) {
    for (size_t offset : {0, 200, 400, 600}) {
      RockwellState st{};
      InitRockwellEncoder(&st, c.bits);
      std::vector<int16_t> part(signal.begin() + static_cast<long>(offset),
                                signal.begin() + static_cast<long>(offset + c.samples));
      uint32_t consumed = 0;
      const std::vector<uint8_t> out = test::Unshield(Encode(&st, part, 64, &consumed));
      EXPECT_EQ(consumed, 2 * c.samples);
      EXPECT_EQ(out.size(), c.bytes) << c.bits << "/" << c.samples;
      std::vector<uint8_t> flushed(4);
      uint32_t cap = 4;
      FlushRockwellEncoder(&st, flushed.data(), &cap);
      flushed = test::Unshield(std::vector<uint8_t>(flushed.begin(), flushed.begin() + cap));
      ASSERT_EQ(flushed.size(), c.flushed) << c.bits << "/" << c.samples;
      if (c.flushed) {
        EXPECT_EQ(flushed.back() & c.unusedMask, 0) << c.bits << "/" << c.samples;
      }
    }
  }
}

TEST(Rockwell, TightOutputNeverLosesCodesNorEndsOnASingleDle) {
  // With little output room the encoder takes only the samples whose bytes fit; what it
  // writes, and then flushes, matches the start of an unconstrained encoding.
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 0.5);
  for (const auto& c : kBits) {
    RockwellState wideState{};
    InitRockwellEncoder(&wideState, c.bits);
    const std::vector<uint8_t> wide = test::Unshield(Encode(&wideState, signal, 20000));
    for (uint32_t capacity = 1; capacity <= 40; ++capacity) {
      RockwellState st{};
      InitRockwellEncoder(&st, c.bits);
      uint32_t consumed = 0;
      const std::vector<uint8_t> shielded = Encode(&st, signal, capacity, &consumed);
      ASSERT_LE(shielded.size(), capacity);
      EXPECT_TRUE(test::AllDleDoubled(shielded)) << c.bits << "/" << capacity;
      EXPECT_GE(shielded.size() + 1, capacity) << "stopped too early";
      const std::vector<uint8_t> plain = test::Unshield(shielded);
      const size_t bitsUsed = consumed / 2 * c.bits;
      ASSERT_EQ(plain.size(), bitsUsed / 8) << c.bits << "/" << capacity;
      for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i], wide[i]);
      std::vector<uint8_t> last(2);
      uint32_t cap = 2;
      FlushRockwellEncoder(&st, last.data(), &cap);
      const uint32_t tail = bitsUsed % 8;
      ASSERT_EQ(test::Unshield(std::vector<uint8_t>(last.begin(), last.begin() + cap)).size(), tail ? 1u : 0u);
      if (tail) {
        EXPECT_EQ(last[0], wide[plain.size()] & ((1u << tail) - 1));
      }
    }
  }
}

TEST(Rockwell, InitialisationForgetsTheLastStream) {
  // A state that ran a stream (left mid-byte and mid-word) and is initialised again encodes
  // and decodes exactly like a new one.
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 0.5);
  const std::vector<int16_t> other(signal.rbegin(), signal.rbegin() + 1001);
  const std::vector<uint8_t> bytes = {0x37, 0xA2, 0x5C, 0x91, 0xFF, 0x00, 0x3C, 0x7E, 0x11};
  for (const auto& c : kBits) {
    RockwellState fresh{};
    InitRockwellEncoder(&fresh, c.bits);
    const std::vector<uint8_t> expected = Encode(&fresh, signal, 20000);
    RockwellState used{};
    InitRockwellEncoder(&used, c.bits);
    Encode(&used, other, 20000);
    InitRockwellEncoder(&used, c.bits);
    EXPECT_EQ(Encode(&used, signal, 20000), expected) << c.bits;

    InitRockwellDecoder(&fresh, c.bits);
    const std::vector<uint8_t> samples = Decode(&fresh, test::Unshield(expected));
    InitRockwellDecoder(&used, c.bits);
    Decode(&used, bytes);
    Decode(&used, {static_cast<uint8_t>(c.resetWord & 0xFF), static_cast<uint8_t>(c.resetWord >> 8)});
    InitRockwellDecoder(&used, c.bits);
    EXPECT_EQ(Decode(&used, test::Unshield(expected)), samples) << c.bits;
  }
}

}  // namespace
}  // namespace tarvolin
