/*
 * Checks the codec behind ZyxelDecode and ZyxelEncode, which turn packed 2-, 3- and 4-bit codes
 * into 16-bit PCM samples and back while a ZyxelState carries step sizes and any part-used byte
 * from one call to the next. InitZyxel must run before the first call for a stream and again to
 * start another, because the state alone decides where a call resumes. The Decode and Encode
 * helpers wrap the pointer-based counts of one call. StepThrough builds expected samples by
 * feeding codes to ZyxelStep directly, so the decoder tests check the bit order, grouping and
 * buffering rather than fixed numbers. The encoder tests count and compare bytes after
 * test::Unshield.
 */
#include "voice/zyxel_adpcm.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/voice_signal.h"

namespace tarvolin {
namespace {

// The four ids passed to InitZyxel; InitialState pairs them, in this order, with modes 1 to 4.
constexpr uint32_t kZyxel2 = 111;
constexpr uint32_t kZyxel3 = 112;
constexpr uint32_t kZyxel4 = 113;
constexpr uint32_t kZyxel3N = 114;

// One ZyxelDecode call with capacity bytes of output room, two bytes per sample. Codes that are
// read but do not fit stay in the state for the next call.
std::vector<int16_t> Decode(ZyxelState* st, const std::vector<uint8_t>& in, uint32_t capacity = 4096,
                            uint32_t* consumed = nullptr) {
  std::vector<uint8_t> out(capacity);
  uint32_t n = static_cast<uint32_t>(in.size());
  uint32_t cap = capacity;
  // Both counts are in-out: on entry n is the input bytes offered and cap the output room; on
  // return n is the bytes taken and cap the bytes written, which is why out is cut to cap.
  ZyxelDecode(st, in.data(), &n, out.data(), &cap);
  if (consumed) *consumed = n;
  out.resize(cap);
  return test::PcmSamples(out);
}

// The encoding counterpart of Decode: consumed comes back in PCM bytes, two per sample, and the
// result is the raw output of the call, which the tests pass through test::Unshield before
// counting it.
std::vector<uint8_t> Encode(ZyxelState* st, const std::vector<int16_t>& samples, uint32_t capacity,
                            uint32_t* consumed = nullptr) {
  const std::vector<uint8_t> pcm = test::PcmBytes(samples);
  std::vector<uint8_t> out(capacity);
  uint32_t n = static_cast<uint32_t>(pcm.size());
  uint32_t cap = capacity;
  ZyxelEncode(st, pcm.data(), &n, out.data(), &cap);
  if (consumed) *consumed = n;
  out.resize(cap);
  return out;
}

// The samples a fresh decoder gives for the codes, by the shared step alone.
std::vector<int16_t> StepThrough(uint32_t id, const std::vector<uint32_t>& codes) {
  ZyxelState st{};
  InitZyxel(&st, id);
  std::vector<int16_t> out;
  for (uint32_t c : codes) {
    // Mirrors the decoder's rule for Zyxel4: a code of 0 sets dec_d to 4 before the step. Without
    // it the first expected sample of code 0 would be 3, not 2.
    if (id == kZyxel4 && c == 0) st.dec_d = 4;
    ZyxelStep(st, &st.dec_a, &st.dec_d, c);
    // dec_a is clamped to the int16 range before it is pushed, so the expected samples match the
    // decoder only where it saturates in the same way.
    out.push_back(static_cast<int16_t>(std::max(-32768, std::min(32767, st.dec_a))));
  }
  return out;
}

// Every id starts with bit_count 8 and both step values at 5; only the mode and the eight
// multipliers differ.
TEST(Zyxel, InitialState) {
  // The "Zyxel4" row fills all eight multipliers; 2 and 3 bits overwrite the first ones.
  const struct {
    uint32_t id;
    uint32_t mode;
    std::vector<int32_t> mult;
  } cases[] = {
      {kZyxel2, 1, {0x3800, 0x5600, 0x399A, 0x3A9F, 0x4200, 0x4D14, 0x6607, 0x6607}},
      {kZyxel3, 2, {0x399A, 0x3A9F, 0x4D14, 0x6607, 0x4200, 0x4D14, 0x6607, 0x6607}},
      {kZyxel4, 3, {0x3556, 0x3556, 0x399A, 0x3A9F, 0x4200, 0x4D14, 0x6607, 0x6607}},
      {kZyxel3N, 4, {0x399A, 0x3A9F, 0x4D14, 0x6607, 0x4200, 0x4D14, 0x6607, 0x6607}}};
  for (const auto& c : cases) {
    ZyxelState st{};
    InitZyxel(&st, c.id);
    EXPECT_EQ(st.mode, c.mode);
    EXPECT_EQ(st.bit_count, 8);
    EXPECT_EQ(st.dec_d, 5);
    EXPECT_EQ(st.enc_d, 5);
    EXPECT_EQ(std::vector<int32_t>(st.mult, st.mult + 8), c.mult) << c.id;
  }
}

TEST(Zyxel, DecoderKnownAnswers) {
  // Worked by hand: Zyxel2 codes 0, 1, 2, 3 from a fresh state.
  ZyxelState st{};
  InitZyxel(&st, kZyxel2);
  // 0x1B is 00 01 10 11 in binary, so reading from the top bit gives codes 0, 1, 2, 3, which step
  // to the samples 3, 9, 7 and 1.
  EXPECT_EQ(Decode(&st, {0x1B}), (std::vector<int16_t>{3, 9, 7, 1}));
  // Zyxel4: code 0 resets the step to 4 first (without the reset the first sample is 3).
  InitZyxel(&st, kZyxel4);
  // 0x00 holds two 4-bit codes of 0; each sets the step to 4 before stepping, and after both dec_d
  // is 3.
  EXPECT_EQ(Decode(&st, {0x00}), (std::vector<int16_t>{2, 4}));
  EXPECT_EQ(st.dec_d, 3);
}

TEST(Zyxel, CodesAreReadFromTheMostSignificantBit) {
  struct Case {
    uint32_t id;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> codes;
  };
  // For example 0xE4 is 11 10 01 00, read as 3, 2, 1, 0. In Zyxel3 the 3-bit codes run across byte
  // edges, so three bytes hold eight codes. In Zyxel3N the first byte's top bit is the marker and
  // the other 15 bits of the pair are five codes.
  const Case cases[] = {
      {kZyxel2, {0xE4}, {3, 2, 1, 0}},
      {kZyxel4, {0x1F, 0x9A}, {1, 15, 9, 10}},
      // 000 001 010 011 100 101 110 111
      {kZyxel3, {0x05, 0x39, 0x77}, {0, 1, 2, 3, 4, 5, 6, 7}},
      // marker, 001 010 011 100 101
      {kZyxel3N, {0x94, 0xE5}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    ZyxelState st{};
    InitZyxel(&st, c.id);
    EXPECT_EQ(Decode(&st, c.bytes), StepThrough(c.id, c.codes)) << c.id;
  }
}

TEST(Zyxel, GroupsCutShortByTheInput) {
  struct Case {
    uint32_t id;
    std::vector<uint8_t> bytes;
    size_t samples;
    uint32_t consumed;
  };
  // Zyxel3 with 4 bytes is 32 bits: 10 whole codes, and the 2 bits left are kept, so all 4 bytes
  // count as consumed. With 5 bytes, 40 bits give 13 codes. Zyxel3N takes an unpaired marker byte
  // without output, and skips bytes whose top bit is clear. Zyxel2 yields 4 samples per byte and
  // Zyxel4 yields 2.
  const Case cases[] = {
      {kZyxel3, {0x05, 0x39, 0x77, 0x05}, 10, 4},         // 8 + the two whole codes of byte 4
      {kZyxel3, {0x05, 0x39, 0x77, 0x05, 0x39}, 13, 5},   // 8 + 5
      {kZyxel3, {0x05}, 2, 1},
      {kZyxel3N, {0x94}, 0, 1},                            // a marker byte alone: nothing
      {kZyxel3N, {0x94, 0xE5, 0x94}, 5, 3},
      {kZyxel3N, {0x01, 0x7F, 0x00, 0x94, 0xE5}, 5, 5},    // leading bytes without marker skipped
      {kZyxel3N, {0x01, 0x02}, 0, 2},
      {kZyxel2, {0x00, 0x11, 0x22}, 12, 3},
      {kZyxel4, {0x00, 0x11, 0x22}, 6, 3},
  };
  for (const auto& c : cases) {
    ZyxelState st{};
    InitZyxel(&st, c.id);
    uint32_t consumed = 0;
    EXPECT_EQ(Decode(&st, c.bytes, 4096, &consumed).size(), c.samples) << c.id << "/" << c.bytes.size();
    EXPECT_EQ(consumed, c.consumed) << c.id << "/" << c.bytes.size();
  }
  // The skipped bytes do not disturb the samples.
  ZyxelState st{};
  InitZyxel(&st, kZyxel3N);
  // Bytes skipped while looking for a marker leave the step state as it was, so the five samples
  // equal those of a fresh stream.
  EXPECT_EQ(Decode(&st, {0x01, 0x7F, 0x00, 0x94, 0xE5}), StepThrough(kZyxel3N, {1, 2, 3, 4, 5}));
  // The next call goes on where the last one stopped: the 2 bits left of the fourth byte
  // begin the next code.
  InitZyxel(&st, kZyxel3);
  // After 0x05 the state holds the bits 01, which begin the next code. Together with 0x39 and 0x77
  // they give codes 0 to 7 again, exactly as one call over six bytes would.
  std::vector<int16_t> first = Decode(&st, {0x05, 0x39, 0x77, 0x05});
  std::vector<int16_t> second = Decode(&st, {0x39, 0x77});
  std::vector<int16_t> expected = StepThrough(kZyxel3, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7});
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, expected);
  // Zyxel3N: a marker byte that ends a call waits for its second byte.
  InitZyxel(&st, kZyxel3N);
  // 0x00 is skipped, and the marker 0x94 is taken but held, so this call writes nothing.
  EXPECT_TRUE(Decode(&st, {0x00, 0x94}).empty());
  // 0xE5 completes the held pair. 0x11 has no marker and is skipped, so the output is the five
  // codes of 0x94 0xE5.
  EXPECT_EQ(Decode(&st, {0xE5, 0x11}), StepThrough(kZyxel3N, {1, 2, 3, 4, 5}));
}

TEST(Zyxel, DecoderOutputRoom) {
  ZyxelState st{};
  InitZyxel(&st, kZyxel2);
  // 5 bytes of room: 2 whole samples of the byte's 4; the other two codes wait in the state.
  std::vector<uint8_t> out(5);
  // Two input bytes are offered, but only 5 bytes of room: 2 samples fill 4 bytes, the first byte
  // counts as taken, and its last two codes wait in the state.
  uint32_t n = 2;
  uint32_t cap = 5;
  const uint8_t in[2] = {0x1B, 0x1B};
  ZyxelDecode(&st, in, &n, out.data(), &cap);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(cap, 4u);
  EXPECT_EQ(test::PcmSamples(std::vector<uint8_t>(out.begin(), out.begin() + 4)),
            (std::vector<int16_t>{3, 9}));
  // 1 byte of room: nothing.
  uint32_t consumed = 0;
  // One byte of room cannot hold a sample, so not even the offered byte is taken, although codes
  // are waiting.
  EXPECT_TRUE(Decode(&st, {0x1B}, 1, &consumed).empty());
  EXPECT_EQ(consumed, 0u);
  // Then the rest, in full.
  const std::vector<int16_t> all = StepThrough(kZyxel2, {0, 1, 2, 3, 0, 1, 2, 3});
  // This call first writes the two waiting codes and then the four of the new byte: samples 2 to 7
  // of the stream 0 1 2 3 0 1 2 3.
  EXPECT_EQ(Decode(&st, {0x1B}), std::vector<int16_t>(all.begin() + 2, all.end()));
}

TEST(Zyxel, EncoderPacking) {
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 0.5);
  struct Case {
    uint32_t id;
    size_t samples;
    size_t bytes;
  };
  // Output counts: Zyxel2 packs 4 samples per byte, Zyxel4 2, and Zyxel3 8 per 3 bytes, so 7
  // samples (21 bits) give 2 whole bytes and hold 5 bits. Zyxel3N packs 5 samples per 2 bytes, and
  // 3 samples of Zyxel2 (6 bits) give no byte yet.
  const Case cases[] = {{kZyxel2, 8, 2}, {kZyxel3, 8, 3}, {kZyxel3, 16, 6}, {kZyxel4, 6, 3},
                        {kZyxel3N, 5, 2}, {kZyxel3N, 10, 4}, {kZyxel3, 7, 2}, {kZyxel2, 3, 0}};
  for (const auto& c : cases) {
    ZyxelState st{};
    InitZyxel(&st, c.id);
    std::vector<int16_t> part(signal.begin() + 1000, signal.begin() + 1000 + static_cast<long>(c.samples));
    uint32_t consumed = 0;
    EXPECT_EQ(test::Unshield(Encode(&st, part, 64, &consumed)).size(), c.bytes) << c.id << "/" << c.samples;
    // Every sample offered is taken, even when it only adds bits to a byte still being filled.
    EXPECT_EQ(consumed, 2 * c.samples);
  }
}

TEST(Zyxel, EncoderBitStreamContinuesAcrossCalls) {
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 1.0);
  for (uint32_t id : {kZyxel2, kZyxel3, kZyxel4, kZyxel3N}) {
    ZyxelState whole{};
    InitZyxel(&whole, id);
    const std::vector<uint8_t> expected = Encode(&whole, signal, 100000);
    ZyxelState pieces{};
    InitZyxel(&pieces, id);
    std::vector<uint8_t> joined;
    size_t pos = 0;
    // Feeding the signal in pieces must give the same bytes as one call, so the bits of an
    // unfinished byte, or the samples of an unfinished Zyxel3N group, have to stay in the state
    // between calls.
    size_t step = 1;
    while (pos < signal.size()) {
      const size_t take = std::min(step, signal.size() - pos);
      std::vector<int16_t> part(signal.begin() + static_cast<long>(pos),
                                signal.begin() + static_cast<long>(pos + take));
      const std::vector<uint8_t> out = Encode(&pieces, part, 1000);
      joined.insert(joined.end(), out.begin(), out.end());
      pos += take;
      // The piece sizes cycle 1, 4, 7, ... 37, then 3, 6, ... and so on, mixing odd and even
      // counts so that pieces end inside bytes.
      step = step % 37 + 3;  // 1, 4, 7, ... odd and even sample counts
    }
    EXPECT_EQ(joined, expected) << id;
  }
}

TEST(Zyxel, Zyxel4NeverSendsCodeZeroAndZyxel3NMarksEveryGroup) {
  std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 1.0);
  // The trailing silence drives the encoder to its smallest codes, where a code of 0 would be most
  // likely.
  signal.insert(signal.end(), 4000, 0);  // silence: the smallest codes
  ZyxelState st{};
  InitZyxel(&st, kZyxel4);
  std::vector<uint8_t> out = test::Unshield(Encode(&st, signal, 100000));
  // Two 4-bit codes per byte, so the byte count is half the sample count.
  ASSERT_EQ(out.size(), signal.size() / 2);
  for (uint8_t b : out) {
    // Neither half of any byte is 0: the encoder never writes code 0 in Zyxel4.
    ASSERT_NE(b & 0xF0, 0) << int{b};
    ASSERT_NE(b & 0x0F, 0) << int{b};
  }
  InitZyxel(&st, kZyxel3N);
  out = test::Unshield(Encode(&st, signal, 100000));
  // Zyxel3N writes two bytes per five samples, and the first byte of each pair carries the top-bit
  // marker.
  ASSERT_EQ(out.size(), signal.size() / 5 * 2);
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_TRUE(out[i] & 0x80) << i;
}

TEST(Zyxel, EncoderNeedsTwoBytesOfRoom) {
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 0.1);
  ZyxelState st{};
  InitZyxel(&st, kZyxel4);
  uint32_t consumed = 0;
  // Each sample may complete a byte; with 1 byte of room no sample is taken.
  EXPECT_TRUE(Encode(&st, signal, 1, &consumed).empty());
  // With 1 byte of room no sample is taken at all, so consumed stays 0.
  EXPECT_EQ(consumed, 0u);
  // With 2 bytes of room: two samples fill the first byte, then the room is below 2.
  const std::vector<uint8_t> out = Encode(&st, signal, 2, &consumed);
  // With 2 bytes of room, two samples complete one byte, which leaves 1 byte of room and stops the
  // call. That is 4 PCM bytes taken, and the output as sent must still pass test::AllDleDoubled.
  EXPECT_EQ(test::Unshield(out).size(), 1u);
  EXPECT_TRUE(test::AllDleDoubled(out));
  EXPECT_EQ(consumed, 4u);
}

// A used state must behave like a fresh one after InitZyxel: the encoder and decoder output
// matches what a new state gave.
TEST(Zyxel, InitialisationForgetsTheLastStream) {
  const std::vector<int16_t> signal = test::SpeechLikeSignal(8000, 0.5);
  const std::vector<int16_t> other(signal.rbegin(), signal.rbegin() + 1001);
  for (uint32_t id : {kZyxel2, kZyxel3, kZyxel4, kZyxel3N}) {
    ZyxelState fresh{};
    InitZyxel(&fresh, id);
    const std::vector<uint8_t> expected = Encode(&fresh, signal, 20000);
    const std::vector<int16_t> samples = Decode(&fresh, test::Unshield(expected), 40000);
    ZyxelState used{};
    InitZyxel(&used, id);
    Encode(&used, other, 20000);
    // Arbitrary bytes that leave the decoder in some mid-stream state before the
    // re-initialisation.
    Decode(&used, {0x91, 0x37, 0xA2, 0x5C, 0xC1});
    InitZyxel(&used, id);
    EXPECT_EQ(Encode(&used, signal, 20000), expected) << id;
    InitZyxel(&used, id);
    EXPECT_EQ(Decode(&used, test::Unshield(expected), 40000), samples) << id;
  }
}

}  // namespace
}  // namespace tarvolin
