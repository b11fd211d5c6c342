/*
 * Tests the PCM converters: single-sample functions between 16-bit linear samples and unsigned or
 * signed 8-bit bytes, and block functions that take an input pointer and byte count plus an output
 * pointer and capacity, then overwrite both counts with bytes consumed and written. RunBlock
 * drives every block function behind guard bytes and reports those two counts. The encoders must
 * double each output byte 16 and never end a call on a lone 16, so a caller that offers the
 * unconsumed rest again gets an unbroken stream.
 */
#include "voice/pcm_codecs.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/voice_signal.h"

namespace tarvolin {
namespace {

using Block = void (*)(const uint8_t*, uint32_t*, uint8_t*, uint32_t*);

struct ByteValueCase {
  int16_t sample;
  uint8_t pcm8;     // "8bitPCM"
  uint8_t signed8;  // "8bitSIG"
};

TEST(EightBit, EncodedBytes) {
  // Only the high byte counts: 0x1234 gives signed 0x12 and unsigned 0x12 ^ 0x80 = 0x92, so 255
  // encodes like 0 and 256 like 1.
  const ByteValueCase cases[] = {
      {0, 0x80, 0x00},     {32767, 0xFF, 0x7F},  {-32768, 0x00, 0x80}, {-1, 0x7F, 0xFF},
      {0x1234, 0x92, 0x12}, {255, 0x80, 0x00},   {256, 0x81, 0x01},    {-256, 0x7F, 0xFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearToUnsigned8(c.sample), c.pcm8) << c.sample;
    EXPECT_EQ(LinearToSigned8(c.sample), c.signed8) << c.sample;
  }
}

TEST(EightBit, DecodedSamples) {
  EXPECT_EQ(Unsigned8ToLinear(0x80), 0);
  EXPECT_EQ(Unsigned8ToLinear(0x00), -32768);
  // Decoding puts the byte in the high half with a zero low byte: unsigned 0xFF becomes 0x7F00 =
  // 32512.
  EXPECT_EQ(Unsigned8ToLinear(0xFF), 32512);
  EXPECT_EQ(Signed8ToLinear(0xFF), -256);
  EXPECT_EQ(Signed8ToLinear(0x7F), 32512);
  EXPECT_EQ(Signed8ToLinear(0x80), -32768);
  // Every byte survives a decode and encode.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(LinearToUnsigned8(Unsigned8ToLinear(static_cast<uint8_t>(b))), b);
    EXPECT_EQ(LinearToSigned8(Signed8ToLinear(static_cast<uint8_t>(b))), b);
  }
}

struct Counts {
  uint32_t consumed;
  uint32_t written;
};

Counts RunBlock(Block f, const std::vector<uint8_t>& in, uint32_t capacity, std::vector<uint8_t>* out) {
  // Filling past the capacity with 0xEE lets the check below catch any write beyond the room that
  // was granted.
  out->assign(capacity + 8, 0xEE);  // guard bytes beyond the capacity stay untouched
  uint32_t n = static_cast<uint32_t>(in.size());
  uint32_t cap = capacity;
  // n and cap go in as sizes and come back as counts consumed and written.
  f(in.data(), &n, out->data(), &cap);
  for (size_t i = capacity; i < out->size(); ++i) EXPECT_EQ((*out)[i], 0xEE) << "wrote past capacity";
  // Trimming to the written count makes whole-vector comparisons see only real output.
  out->resize(cap);
  return {n, cap};
}

TEST(BytePerSampleLoops, CountsAtTheEdges) {
  const Block encoders[] = {Encode8BitPcm, Encode8BitSigned};
  std::vector<uint8_t> out;
  for (Block enc : encoders) {
    // Encoders take two input bytes per sample and write one.
    Counts c = RunBlock(enc, {1, 2, 3, 4, 5}, 100, &out);  // an odd last byte stays unconsumed
    EXPECT_EQ(c.consumed, 4u);
    EXPECT_EQ(c.written, 2u);
    c = RunBlock(enc, {7}, 100, &out);
    EXPECT_EQ(c.consumed, 0u);
    EXPECT_EQ(c.written, 0u);
    c = RunBlock(enc, {1, 2, 3, 4, 5, 6}, 2, &out);  // the output limits the samples taken
    EXPECT_EQ(c.consumed, 4u);
    EXPECT_EQ(c.written, 2u);
  }
  const Block decoders[] = {Decode8BitPcm, Decode8BitSigned};
  for (Block dec : decoders) {
    // Decoders take one byte and write a two-byte sample, so a capacity of 3 fits one sample and
    // leaves a byte unused.
    Counts c = RunBlock(dec, {1, 2, 3}, 3, &out);  // capacity 3 holds one sample
    EXPECT_EQ(c.consumed, 1u);
    EXPECT_EQ(c.written, 2u);
    c = RunBlock(dec, {1, 2, 3}, 1, &out);
    EXPECT_EQ(c.consumed, 0u);
    EXPECT_EQ(c.written, 0u);
    c = RunBlock(dec, {1, 2, 3}, 100, &out);
    EXPECT_EQ(c.consumed, 3u);
    EXPECT_EQ(c.written, 6u);
  }
}

TEST(BytePerSampleLoops, DecodeIsLittleEndian) {
  std::vector<uint8_t> out;
  // Samples come out low byte first: 0x12 becomes 0x1200, written as 00 12.
  RunBlock(Decode8BitSigned, {0x12, 0xFF}, 4, &out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x12, 0x00, 0xFF}));
  RunBlock(Decode8BitPcm, {0x80, 0x00}, 4, &out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80}));
}

TEST(DleDoubling, EightBitSigEncoder) {
  std::vector<uint8_t> out;
  // Samples 0x1000 (high byte 16), 0x2000, 0x10FF (high byte 16).
  Counts c = RunBlock(Encode8BitSigned, {0x00, 0x10, 0x00, 0x20, 0xFF, 0x10}, 100, &out);
  EXPECT_EQ(c.consumed, 6u);
  EXPECT_EQ(out, (std::vector<uint8_t>{16, 16, 0x20, 16, 16}));
  // A 16 that would be the last byte to fit is not written; its sample stays unconsumed.
  c = RunBlock(Encode8BitSigned, {0x00, 0x20, 0x00, 0x10, 0x00, 0x20}, 2, &out);
  EXPECT_EQ(c.consumed, 2u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x20}));
  c = RunBlock(Encode8BitSigned, {0x00, 0x10}, 1, &out);
  EXPECT_EQ(c.consumed, 0u);
  EXPECT_EQ(c.written, 0u);
  // 8bitPCM: a high byte 0x90 becomes 16.
  c = RunBlock(Encode8BitPcm, {0x00, 0x90}, 4, &out);
  EXPECT_EQ(out, (std::vector<uint8_t>{16, 16}));
}

TEST(SixteenBit, EncoderCopiesAndDoubles) {
  std::vector<uint8_t> out;
  Counts c = RunBlock(Encode16Bit, {1, 16, 2, 16, 16, 3, 4}, 100, &out);
  EXPECT_EQ(c.consumed, 7u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 16, 16, 2, 16, 16, 16, 16, 3, 4}));
}

TEST(SixteenBit, EncoderNeverEndsOnASingleDle) {
  std::vector<uint8_t> out;
  // Output room for 3 bytes: 1, 2 fit, then a 16 would be the last byte and stays behind.
  Counts c = RunBlock(Encode16Bit, {1, 2, 16, 5}, 3, &out);
  EXPECT_EQ(c.consumed, 2u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
  c = RunBlock(Encode16Bit, {1, 16, 5}, 3, &out);
  EXPECT_EQ(c.consumed, 2u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 16, 16}));
  // Offering the rest again continues the stream without loss.
  std::vector<uint8_t> in(1000);
  // Two of every three bytes are 16, and the odd capacity of 101 keeps forcing the case where a 16
  // would land last.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 3) ? 16 : static_cast<uint8_t>(i);
  std::vector<uint8_t> all;
  size_t pos = 0;
  while (pos < in.size()) {
    std::vector<uint8_t> rest(in.begin() + static_cast<long>(pos), in.end());
    c = RunBlock(Encode16Bit, rest, 101, &out);
    // Every call must take some input, or the loop would never end.
    ASSERT_GT(c.consumed, 0u);
    EXPECT_TRUE(test::AllDleDoubled(out)) << "a call ended on a single 16";
    all.insert(all.end(), out.begin(), out.end());
    pos += c.consumed;
  }
  EXPECT_TRUE(test::AllDleDoubled(all));
  // Joined across calls and unshielded, the output must equal the input exactly.
  EXPECT_EQ(test::Unshield(all), in);
}

TEST(SixteenBit, DecoderCopies) {
  std::vector<uint8_t> out;
  Counts c = RunBlock(Decode16Bit, {1, 2, 3, 4, 5}, 3, &out);
  EXPECT_EQ(c.consumed, 3u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  // The decoder copies a 16 through once, with no undoubling.
  c = RunBlock(Decode16Bit, {1, 16, 3}, 100, &out);
  EXPECT_EQ(c.consumed, 3u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 16, 3}));
}

}  // namespace
}  // namespace tarvolin
