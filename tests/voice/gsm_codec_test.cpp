/*
 * Tests the GSM coder through Encode and Decode helpers that wrap GsmEncode and GsmDecode, which
 * take an input count and an output capacity by pointer and overwrite them with bytes consumed and
 * bytes written. PCM goes in 320-byte blocks to 33-byte frames or, framed, to 38-byte blocks with
 * a 0xFE 0xFE lead-in and 0x00 0xA5 0xA5 tail. Encoder output has each 16 doubled and is
 * unshielded before being checked or decoded. A GsmCodecState carries coder memory and partial
 * input between calls, so one state serves a whole stream.
 */
#include "voice/gsm_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/voice_signal.h"

namespace tarvolin {
namespace {

// kBare selects plain 33-byte frames, kFramed the 38-byte blocks with lead-in and tail.
constexpr bool kBare = false;
constexpr bool kFramed = true;

// out holds only the bytes written, trimmed to the returned capacity; consumed is how much input
// the codec took.
struct Result {
  std::vector<uint8_t> out;
  uint32_t consumed;
};

GsmCodecState Fresh(bool framed) {
  GsmCodecState st;
  InitGsm(&st, framed);
  return st;
}

Result Encode(GsmCodecState* st, const std::vector<uint8_t>& pcm, uint32_t capacity) {
  // consumed starts as the full input size because the codec reads the available count from it and
  // writes back how much it took.
  Result r{std::vector<uint8_t>(capacity), static_cast<uint32_t>(pcm.size())};
  uint32_t cap = capacity;
  GsmEncode(st, pcm.data(), &r.consumed, r.out.data(), &cap);
  r.out.resize(cap);
  return r;
}

// One call on a fresh coder.
Result Encode(bool framed, const std::vector<uint8_t>& pcm, uint32_t capacity) {
  GsmCodecState st = Fresh(framed);
  return Encode(&st, pcm, capacity);
}

// The default capacity of 100000 bytes leaves room for every decode in these tests.
Result Decode(GsmCodecState* st, const std::vector<uint8_t>& in, uint32_t capacity = 100000) {
  Result r{std::vector<uint8_t>(capacity), static_cast<uint32_t>(in.size())};
  uint32_t cap = capacity;
  GsmDecode(st, in.data(), &r.consumed, r.out.data(), &cap);
  r.out.resize(cap);
  return r;
}

Result Decode(const std::vector<uint8_t>& in, uint32_t capacity = 100000) {
  GsmCodecState st = Fresh(kBare);
  return Decode(&st, in, capacity);
}

// Speech at 8000 samples per second as PCM bytes, so 0.04 s gives 640 bytes, exactly two blocks.
std::vector<uint8_t> Speech(double seconds) {
  return test::PcmBytes(test::SpeechLikeSignal(8000, seconds));
}

TEST(Gsm, FrameSizes) {
  const std::vector<uint8_t> speech = Speech(0.5);
  const std::vector<uint8_t> pcm(speech.begin(), speech.begin() + 640);
  Result bare = Encode(kBare, pcm, 1000);
  EXPECT_EQ(bare.consumed, 640u);
  const std::vector<uint8_t> frames = test::Unshield(bare.out);
  ASSERT_EQ(frames.size(), 66u);
  // Both frames, at offsets 0 and 33, carry 0xD in the high nibble of their first byte.
  EXPECT_EQ(frames[0] >> 4, 0xD);
  EXPECT_EQ(frames[33] >> 4, 0xD);

  Result framed = Encode(kFramed, pcm, 1000);
  EXPECT_EQ(framed.consumed, 640u);
  const std::vector<uint8_t> blocks = test::Unshield(framed.out);
  ASSERT_EQ(blocks.size(), 76u);
  for (size_t b = 0; b < 2; ++b) {
    const uint8_t* p = blocks.data() + 38 * b;
    EXPECT_EQ(p[0], 0xFE);
    EXPECT_EQ(p[1], 0xFE);
    // Each framed block carries the same 33 frame bytes as the bare stream between its two-byte
    // lead-in and three-byte tail, giving 38 bytes per block.
    EXPECT_TRUE(std::equal(p + 2, p + 35, frames.begin() + 33 * static_cast<long>(b)));
    EXPECT_EQ(p[35], 0x00);
    EXPECT_EQ(p[36], 0xA5);
    EXPECT_EQ(p[37], 0xA5);
  }
}

TEST(Gsm, LessThanABlockEncodesNothing) {
  const std::vector<uint8_t> pcm(319, 0x11);
  Result r = Encode(kBare, pcm, 1000);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_TRUE(r.out.empty());
  // 700 bytes: two blocks, the rest of 60 bytes stays.
  r = Encode(kFramed, std::vector<uint8_t>(700, 0x11), 1000);
  EXPECT_EQ(r.consumed, 640u);
}

TEST(Gsm, BlockIsTakenOnlyWhenItsFrameIsSureToFit) {
  // The coder cannot take a block back: a block is encoded only with room for its frame with
  // every byte doubled (66 bytes, 71 with lead-in and tail).
  const std::vector<uint8_t> pcm = Speech(0.1);
  for (const auto& c : {std::pair{kBare, 66u}, std::pair{kFramed, 71u}}) {
    GsmCodecState st = Fresh(c.first);
    // Room one byte short of the worst case makes the coder refuse the block and leave the state
    // untouched.
    Result r = Encode(&st, pcm, c.second - 1);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_TRUE(r.out.empty());
    r = Encode(&st, pcm, c.second);
    EXPECT_EQ(r.consumed, 320u);
    EXPECT_TRUE(test::AllDleDoubled(r.out));
    // Nothing was lost by the refused call: the frame is that of a fresh coder.
    EXPECT_EQ(r.out, Encode(c.first, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 320), 100).out);
    // After one frame less than the worst case is left: the next block waits.
    r = Encode(&st, std::vector<uint8_t>(pcm.begin() + 320, pcm.begin() + 1280), c.second + 32);
    EXPECT_EQ(r.consumed, 320u);
  }
}

TEST(Gsm, OneCoderForTheWholeStream) {
  // The second block is coded by a coder that has heard the first: its frame differs from
  // the frame a fresh coder makes, and the stream in blocks equals the stream at once.
  const std::vector<uint8_t> pcm = Speech(1.0);
  const Result whole = Encode(kBare, pcm, 100000);
  GsmCodecState st = Fresh(kBare);
  std::vector<uint8_t> blocks;
  for (size_t pos = 0; pos + 320 <= pcm.size(); pos += 320) {
    const Result r = Encode(&st, std::vector<uint8_t>(pcm.begin() + static_cast<long>(pos),
                                                      pcm.begin() + static_cast<long>(pos + 320)), 100);
    ASSERT_EQ(r.consumed, 320u);
    blocks.insert(blocks.end(), r.out.begin(), r.out.end());
  }
  EXPECT_EQ(blocks, whole.out);
  const std::vector<uint8_t> plain = test::Unshield(whole.out);
  const std::vector<uint8_t> block12(pcm.begin() + 320 * 12, pcm.begin() + 320 * 13);
  // Block 12 coded from a fresh state differs from block 12 of the continuous stream, which shows
  // the state carries memory across frames.
  EXPECT_NE(test::Unshield(Encode(kBare, block12, 100).out),
            std::vector<uint8_t>(plain.begin() + 33 * 12, plain.begin() + 33 * 13));
}

TEST(Gsm, FramedStreamDecodesLikeBareFrames) {
  const std::vector<uint8_t> pcm = Speech(1.0);
  const std::vector<uint8_t> bare = test::Unshield(Encode(kBare, pcm, 100000).out);
  const std::vector<uint8_t> framed = test::Unshield(Encode(kFramed, pcm, 100000).out);
  ASSERT_EQ(framed.size(), bare.size() / 33 * 38);
  const Result a = Decode(bare);
  const Result b = Decode(framed);
  EXPECT_EQ(a.consumed, bare.size());
  EXPECT_EQ(a.out.size(), pcm.size());
  // Decoding steps over each lead-in and tail, so the bare and framed streams yield the same PCM.
  EXPECT_EQ(a.out, b.out);
  // The search steps over the tail of the last block; it ends fewer than 33 bytes before the end.
  EXPECT_GE(b.consumed + 33, framed.size());
}

TEST(Gsm, StrayBytesBeforeAFrameAreSkipped) {
  const std::vector<uint8_t> speech = Speech(0.5);
  const std::vector<uint8_t> pcm(speech.begin() + 1600, speech.begin() + 1920);
  const std::vector<uint8_t> frame = test::Unshield(Encode(kBare, pcm, 100).out);
  ASSERT_EQ(frame.size(), 33u);
  std::vector<uint8_t> in = {0x00, 0x12};
  in.insert(in.end(), frame.begin(), frame.end());
  const Result r = Decode(in);
  EXPECT_EQ(r.consumed, 35u);
  EXPECT_EQ(r.out.size(), 320u);
  EXPECT_EQ(r.out, Decode(frame).out);
}

TEST(Gsm, BytesTooFewForAFrameWaitForTheNextCall) {
  const std::vector<uint8_t> frames = test::Unshield(Encode(kBare, Speech(0.04), 200).out);
  ASSERT_EQ(frames.size(), 66u);
  const std::vector<uint8_t> expected = Decode(frames).out;
  ASSERT_EQ(expected.size(), 640u);
  for (uint32_t cut = 1; cut < 66; ++cut) {
    GsmCodecState st = Fresh(kBare);
    Result a = Decode(&st, std::vector<uint8_t>(frames.begin(), frames.begin() + cut));
    // Bytes short of a frame are all consumed and held in the state, and the second call completes
    // the frame; for every cut point the joined output equals the uncut decode.
    EXPECT_EQ(a.consumed, cut) << "kept in the state";
    const Result b = Decode(&st, std::vector<uint8_t>(frames.begin() + cut, frames.end()));
    EXPECT_EQ(b.consumed, 66u - cut);
    a.out.insert(a.out.end(), b.out.begin(), b.out.end());
    EXPECT_EQ(a.out, expected) << cut;
  }
}

TEST(Gsm, FrameThatDoesNotFitTheOutputWaits) {
  const std::vector<uint8_t> frames = test::Unshield(Encode(kBare, Speech(0.04), 200).out);
  ASSERT_EQ(frames.size(), 66u);
  const std::vector<uint8_t> all = Decode(frames).out;
  GsmCodecState st = Fresh(kBare);
  // 319 bytes of room is one less than a decoded frame's 320, so the decoder takes nothing.
  Result r = Decode(&st, frames, 319);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_TRUE(r.out.empty());
  r = Decode(&st, frames, 500);
  // With 500 bytes of room only one 320-byte frame fits, so only one 33-byte frame is consumed.
  EXPECT_EQ(r.consumed, 33u);
  EXPECT_EQ(r.out, std::vector<uint8_t>(all.begin(), all.begin() + 320));
  r = Decode(&st, std::vector<uint8_t>(frames.begin() + 33, frames.end()), 320);
  EXPECT_EQ(r.consumed, 33u);
  EXPECT_EQ(r.out, std::vector<uint8_t>(all.begin() + 320, all.end()));
}

TEST(Gsm, FrameByteSixteenIsDoubled) {
  // Find a block of the test speech whose frame carries a byte 16.
  const std::vector<uint8_t> pcm = Speech(4.0);
  bool found = false;
  for (size_t pos = 0; pos + 320 <= pcm.size() && !found; pos += 320) {
    const std::vector<uint8_t> block(pcm.begin() + static_cast<long>(pos), pcm.begin() + static_cast<long>(pos + 320));
    const std::vector<uint8_t> out = Encode(kFramed, block, 100).out;
    const std::vector<uint8_t> plain = test::Unshield(out);
    // Only outputs that carry a 16 shrink when unshielded, so blocks without one are skipped.
    if (out.size() == plain.size()) continue;
    found = true;
    ASSERT_EQ(plain.size(), 38u);
    EXPECT_TRUE(test::AllDleDoubled(out));
    size_t sixteens = 0;
    for (size_t i = 2; i < 35; ++i) sixteens += plain[i] == 16;
    // Only frame bytes 2 to 34 are counted because the lead-in and tail bytes are never 16, so
    // each 16 in the frame adds one doubled byte.
    EXPECT_EQ(out.size(), 38u + sixteens);
    EXPECT_EQ(Decode(plain).out.size(), 320u);
  }
  EXPECT_TRUE(found) << "no frame with a byte 16 in the test speech";
}

}  // namespace
}  // namespace tarvolin
