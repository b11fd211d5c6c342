// Rockwell ADPCM with 2, 3 or 4 bits per sample ("Rockwell2", "Rockwell3", "Rockwell4").
//
// An 8-tap adaptive predictor (two taps on the reconstructed signal, six on the quantised
// differences) with leaky sign-sign coefficient updates, an adaptive quantiser step and a
// fixed 0.4 pre-emphasis. Integer arithmetic only; the 32-bit intermediate results wrap as
// two's complement. Codes are packed from the least significant bit of each byte.
//
// The state belongs to one stream (one playback or one recording) and carries the predictor
// from one call to the next. Block functions follow the codec contract (pcm_codecs.h):
// in-out byte counts, DLE-doubled encoder output, plain decoder input, no allocation.
#pragma once

#include <cstdint>

namespace tarvolin {

struct RockwellState {
  int16_t coef[8];        // predictor coefficients (two signal taps, six difference taps)
  int16_t start;          // history position of the newest entry, 0..7
  int16_t hist[8];        // circular history: r(n), r(n-1), dq(n), ..., dq(n-5) from start on
  int16_t step;           // quantiser step, 31..step_max
  int16_t y_prev;         // decoder: previous output sample
  int16_t dq;             // last quantised difference
  int16_t step_max;       // upper bound of the step for these bits
  uint16_t reset_word;    // decoder: the marker word that restarts the state
  const int16_t* thresholds;  // encoder: decision thresholds (1/8192 of the step)
  uint32_t threshold_count;
  const int16_t* multipliers;  // step multipliers by code (1/8192)
  const int16_t* levels;       // reconstruction levels by code (1/8192 of the step)
  int16_t x_prev;         // encoder: previous input sample
  uint32_t bits;          // 2, 3 or 4

  // What one call leaves for the next, so that a stream cut anywhere gives the same result
  // as the stream in one piece.
  // Encoder: codes packed but not yet a whole byte, the oldest in the lowest place (< 8 bits).
  uint32_t enc_pending;
  uint32_t enc_pending_count;
  // Decoder: bits of words taken but not yet decoded, the oldest in the lowest place.
  uint32_t dec_pending;
  uint32_t dec_pending_count;
  // Decoder: the low byte of a word whose meaning (audio, reset word, count) depends on its
  // high byte, which has not arrived yet.
  uint8_t held_byte;
  bool has_held_byte;
  // Decoder: the low byte of the current word was already taken as audio; the next byte is
  // the word's high half.
  bool high_byte_next;
  // Decoder: a reset word was read; the next word is its count of silent samples.
  bool count_pending;
  // Decoder: silent samples of a reset that did not fit in the output yet.
  uint32_t silence_left;
};

// Decoder set-up: every field to its start value (coefficients 0, nothing carried), then the
// common initialisation. bits must be 2, 3 or 4 (anything else is treated as 4).
void InitRockwellDecoder(RockwellState* state, uint32_t bits);
// Encoder set-up: as the decoder, plus the threshold table of the bits.
void InitRockwellEncoder(RockwellState* state, uint32_t bits);
// Common initialisation, also the decoder's reset: history, y_prev, dq cleared, step 31,
// tables by bits. The coefficients, x_prev and what the calls carry over are kept.
void ResetRockwell(RockwellState* state, uint32_t bits);

// One sample through the encoder; returns its code (0 .. 2^bits - 1).
uint32_t RockwellEncodeSample(RockwellState* state, int16_t x);
// One code through the decoder; returns the output sample.
int16_t RockwellDecodeCode(RockwellState* state, uint32_t code);

// Encoder, one call: every whole input sample is encoded and its code packed; each completed
// byte is written (DLE doubled). Codes that do not fill a byte stay in the state for the next
// call, so the bytes of a stream do not depend on how it was cut; FlushRockwellEncoder writes
// them at the end of the stream. Stops before a sample whose completed byte does not fit;
// that sample and an odd last input byte stay unconsumed.
void RockwellEncode(RockwellState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                    uint32_t* outCount);

// Writes the codes the encoder still holds, padded with zero bits to a whole byte (DLE
// doubled). *outCount: capacity in, bytes written out (0 when nothing is held or the byte does
// not fit; it is then kept).
void FlushRockwellEncoder(RockwellState* state, uint8_t* out, uint32_t* outCount);

// Decoder, one call: the input is a stream of 16-bit little-endian words; a reset word
// followed by a count N writes N silent samples and restarts the state (coefficients kept,
// pending bits dropped). Codes run from the least significant bit. Nothing is lost at the
// end of a call: bits short of a code, and a low byte whose word is not complete, stay in the
// state, so a stream decoded in any cut gives exactly the samples of the stream decoded at
// once. (A low byte at the end of a call that cannot start a reset word or a count is decoded
// at once, as the first half of its word.) Only whole samples are written; the call stops
// when fewer than 2 bytes of output room remain and leaves the rest of the input unconsumed.
void RockwellDecode(RockwellState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                    uint32_t* outCount);

}  // namespace tarvolin
