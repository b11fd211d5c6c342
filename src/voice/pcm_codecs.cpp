/*
 * Wraps the byte-per-sample loops around the 8-bit conversions, and gives "16bit" its own loops
 * that pass bytes straight through, doubling each DLE on the way out.
 */
#include "voice/pcm_codecs.h"

#include <algorithm>
#include <cstring>

namespace tarvolin {

// Keeps only the high byte: 0x1234 encodes to 0x92, which decodes to 0x1200.
void Encode8BitPcm(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  EncodeBytePerSample<LinearToUnsigned8>(in, inCount, out, outCount);
}

void Decode8BitPcm(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  DecodeBytePerSample<Unsigned8ToLinear>(in, inCount, out, outCount);
}

void Encode8BitSigned(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  EncodeBytePerSample<LinearToSigned8>(in, inCount, out, outCount);
}

void Decode8BitSigned(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  DecodeBytePerSample<Signed8ToLinear>(in, inCount, out, outCount);
}

void Encode16Bit(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t consumed = 0;
  uint32_t written = 0;
  while (consumed < n && written < capacity) {
    // With capacity 3 and input 5 16 7, the 5 takes one byte, the 16 takes two, and the 7 finds no
    // room, so 2 bytes are consumed and 3 written.
    if (!PutModemByte(out, capacity, &written, in[consumed])) break;
    ++consumed;
  }
  *inCount = consumed;
  *outCount = written;
}

void Decode16Bit(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  const uint32_t n = std::min(*inCount, *outCount);
  std::memcpy(out, in, n);
  *inCount = n;
  *outCount = n;
}

}  // namespace tarvolin
