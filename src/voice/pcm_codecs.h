// The linear voice formats of the modem: "8bitPCM" (unsigned bytes, offset 128), "8bitSIG"
// (signed bytes) and "16bit" (the PCM bytes themselves), plus the block loops shared by
// every one-byte-per-sample codec (these and G.711).
//
// All block functions follow the codec contract: *inCount holds the input size in bytes on
// entry and the bytes consumed on return; *outCount holds the output capacity in bytes on
// entry and the bytes written on return. PCM is 16-bit signed little-endian mono. The
// codecs keep no state and never allocate. Encoder output is DLE-doubled (dle_shielding.h);
// decoder input is plain data.
#pragma once

#include <cstdint>

#include "voice/dle_shielding.h"

namespace tarvolin {

inline int16_t ReadPcmSample(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void WritePcmSample(uint8_t* p, int16_t s) {
  const uint16_t u = static_cast<uint16_t>(s);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// "8bitPCM": the high byte of the sample with its top bit inverted.
inline uint8_t LinearToUnsigned8(int16_t s) {
  return static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) ^ 0x80);
}
inline int16_t Unsigned8ToLinear(uint8_t b) { return static_cast<int16_t>((b - 128) * 256); }

// "8bitSIG": the high byte of the sample.
inline uint8_t LinearToSigned8(int16_t s) { return static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8); }
inline int16_t Signed8ToLinear(uint8_t b) { return static_cast<int16_t>(static_cast<uint16_t>(b << 8)); }

// Encoder loop of the one-byte-per-sample codecs: whole samples only (an odd last byte stays
// unconsumed, an input of 1 byte consumes nothing). Stops before a sample whose byte does not
// fit, doubling included; that sample stays unconsumed.
template <uint8_t (*Convert)(int16_t)>
void EncodeBytePerSample(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t consumed = 0;
  uint32_t written = 0;
  if (n > 1) {
    while (consumed + 1 < n && written < capacity) {
      if (!PutModemByte(out, capacity, &written, Convert(ReadPcmSample(in + consumed)))) break;
      consumed += 2;
    }
  }
  *inCount = consumed;
  *outCount = written;
}

// Decoder loop of the one-byte-per-sample codecs: one byte gives one sample; stops when fewer
// than 2 bytes of output room remain.
template <int16_t (*Convert)(uint8_t)>
void DecodeBytePerSample(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t consumed = 0;
  uint32_t written = 0;
  while (consumed < n && capacity - written >= 2) {
    WritePcmSample(out + written, Convert(in[consumed]));
    ++consumed;
    written += 2;
  }
  *inCount = consumed;
  *outCount = written;
}

void Encode8BitPcm(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
void Decode8BitPcm(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
void Encode8BitSigned(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
void Decode8BitSigned(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);

// "16bit" encoder: copies the bytes as they are (any count, odd included), doubling each 16.
// A 16 that would be the last byte to fit is not written and stays unconsumed, together with
// everything after it.
void Encode16Bit(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);
// "16bit" decoder: copies bytes while input remains and the output has room.
void Decode16Bit(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount);

}  // namespace tarvolin
