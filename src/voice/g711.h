// G.711 A-law ("ALAW") and μ-law ("ULAW") on full 16-bit samples (no pre-scaling to 13 or 14
// bits), quantising by truncation. Per-sample conversions are inline; the block functions
// follow the codec contract of pcm_codecs.h (in-out byte counts, DLE-doubled encoder output,
// no state, no allocation).
#pragma once

#include <cstdint>

namespace tarvolin {

// Segment of a magnitude: the first k in 0..7 with m <= 2^(8+k) - 1, 8 when none (this
// includes every m above 32767).
inline int G711Segment(int32_t m) {
  int k = 0;
  while (k < 8 && m > (int32_t{1} << (8 + k)) - 1) ++k;
  return k;
}

inline uint8_t LinearToAlaw(int16_t s) {
  int32_t m;
  int32_t mask;
  if (s >= 0) {
    m = s;
    mask = 0xD5;
  } else {
    // For -7..-1 the magnitude becomes negative; the division below truncates toward zero,
    // so those samples land on the smallest code like -8..0 do.
    m = -int32_t{s} - 8;
    mask = 0x55;
  }
  const int k = G711Segment(m);
  if (k >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int32_t q = k < 2 ? (m / 16) & 15 : (m >> (k + 3)) & 15;
  return static_cast<uint8_t>((k * 16 + q) ^ mask);
}

inline int16_t AlawToLinear(uint8_t b) {
  const int32_t a = b ^ 0x55;
  int32_t t = (a & 15) * 16;
  const int k = (a >> 4) & 7;
  if (k == 0)
    t += 8;
  else if (k == 1)
    t += 264;
  else
    t = (t + 264) << (k - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

inline uint8_t LinearToUlaw(int16_t s) {
  int32_t m;
  int32_t mask;
  if (s >= 0) {
    m = int32_t{s} + 132;
    mask = 0xFF;
  } else {
    m = 132 - int32_t{s};
    mask = 0x7F;
  }
  const int k = G711Segment(m);
  if (k >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>((k * 16 + ((m >> (k + 3)) & 15)) ^ mask);
}

inline int16_t UlawToLinear(uint8_t b) {
  const int32_t u = b ^ 0xFF;
  const int32_t t = ((u & 15) * 8 + 132) << ((u >> 4) & 7);
  return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}

void EncodeAlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
void DecodeAlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
void EncodeUlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
void DecodeUlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);

}  // namespace tarvolin
