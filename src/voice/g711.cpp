/*
 * Binds the inline A-law and μ-law conversions to the shared one-byte-per-sample loops: the
 * encoders read two PCM bytes per sample and write one DLE-doubled byte, and the decoders turn
 * each byte into two PCM bytes.
 */
#include "voice/g711.h"

#include "voice/pcm_codecs.h"

namespace tarvolin {

void EncodeAlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  EncodeBytePerSample<LinearToAlaw>(in, inCount, out, outCount);
}

void DecodeAlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  DecodeBytePerSample<AlawToLinear>(in, inCount, out, outCount);
}

void EncodeUlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  EncodeBytePerSample<LinearToUlaw>(in, inCount, out, outCount);
}

void DecodeUlaw(const uint8_t* in, uint32_t* inCount, uint8_t* out, uint32_t* outCount) {
  DecodeBytePerSample<UlawToLinear>(in, inCount, out, outCount);
}

}  // namespace tarvolin
