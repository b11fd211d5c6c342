// Zyxel ADPCM: "Zyxel2" (2-bit codes, 4 per byte), "Zyxel3" (3-bit codes, 8 per 3 bytes),
// "Zyxel4" (4-bit codes, 2 per byte) and "Zyxel3N" (3-bit codes, 5 per 2 bytes, the first
// byte of each pair marked by its top bit). Codes are packed from the most significant bit.
//
// Each code is a sign bit and a magnitude m; the decoder moves its predicted sample by
// (m + 1/2) steps and scales the step by a multiplier of m, with a slow decay of the
// prediction toward 0. Integer arithmetic only; 32-bit intermediate results wrap.
//
// The state belongs to one stream and carries over from call to call: the predictors of both
// directions and, for the encoder, the bit packing (the bit stream continues across calls).
// Block functions follow the codec contract (pcm_codecs.h).
#pragma once

#include <cstdint>

namespace tarvolin {

struct ZyxelState {
  uint8_t bit_count;     // encoder: free bits left in the byte being packed; 8 at the start
  uint32_t collector;    // encoder: bits being packed (the byte being filled is bits 8 to 15)
  int32_t dec_a;         // decoder: predicted sample
  int32_t dec_d;         // decoder: step; 5 at the start
  int32_t enc_a;         // encoder: predicted sample
  int32_t enc_d;         // encoder: step; 5 at the start
  uint32_t group_count;  // encoder ("Zyxel3N"): position in the current group of five codes
  uint32_t mode;         // 1 "Zyxel2", 2 "Zyxel3", 3 "Zyxel4", 4 "Zyxel3N"
  int32_t mult[8];       // step multipliers by magnitude, in units of 1/16384
  uint32_t id;           // the codec id (111..114)

  // Decoder: what one call leaves for the next, so that a stream cut anywhere decodes to
  // exactly the samples of the stream in one piece.
  uint32_t dec_bits;       // bits read but not yet decoded, the oldest highest
  uint32_t dec_bit_count;  // how many of them
  uint8_t dec_first;       // "Zyxel3N": the marker byte of a group whose second byte is missing
  bool dec_have_first;
};

// Set-up for either direction from the codec id (111 "Zyxel2", 112 "Zyxel3", 113 "Zyxel4",
// 114 "Zyxel3N"; any other id is treated as "Zyxel4").
void InitZyxel(ZyxelState* state, uint32_t id);

// The adaptation shared by encoder and decoder: moves the prediction a and the step d by code.
void ZyxelStep(const ZyxelState& state, int32_t* a, int32_t* d, uint32_t code);

// Encoder, one call: stops before a sample when fewer than 2 bytes of output room remain, so a
// completed byte always fits with its DLE doubling. An odd last input byte stays unconsumed.
// The bits of a byte not yet complete stay in the state for the next call.
void ZyxelEncode(ZyxelState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                 uint32_t* outCount);

// Writes the bits of the byte the encoder is still filling, padded with zero bits (DLE
// doubled), and starts the next byte (and "Zyxel3N" group) afresh. *outCount: capacity in,
// bytes written out (0 when nothing is held or the byte does not fit; it is then kept).
void FlushZyxelEncoder(ZyxelState* state, uint8_t* out, uint32_t* outCount);

// Decoder, one call. Codes are read from the most significant bit of a continuous bit stream
// ("Zyxel3": 8 codes in 3 bytes); "Zyxel3N" reads groups of two bytes, skipping bytes without
// the marker bit while it looks for the first byte of a group, and decodes a group's five
// codes once both its bytes are there. Bits short of a code, and a group's first byte, stay
// in the state for the next call, so a stream decoded in any cut gives exactly the samples of
// the stream decoded at once. Only whole samples are written; the call stops when fewer than
// 2 bytes of output room remain and leaves the rest of the input unconsumed.
void ZyxelDecode(ZyxelState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                 uint32_t* outCount);

}  // namespace tarvolin
