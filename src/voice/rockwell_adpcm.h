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
  // Decoder: the previous call ended with a reset word, so the first word of the next call
  // is its sample count.
  bool count_pending;
};

// Decoder set-up: coefficients 0, then the common initialisation. bits must be 2, 3 or 4
// (anything else is treated as 4).
void InitRockwellDecoder(RockwellState* state, uint32_t bits);
// Encoder set-up: as the decoder, plus the threshold table of the bits.
void InitRockwellEncoder(RockwellState* state, uint32_t bits);
// Common initialisation, also the decoder's reset: history, y_prev, dq cleared, step 31,
// tables by bits. The coefficients and x_prev are kept.
void ResetRockwell(RockwellState* state, uint32_t bits);

// One sample through the encoder; returns its code (0 .. 2^bits - 1).
uint32_t RockwellEncodeSample(RockwellState* state, int16_t x);
// One code through the decoder; returns the output sample.
int16_t RockwellDecodeCode(RockwellState* state, uint32_t code);

// Encoder, one call: every whole input sample is encoded and its code packed; the last byte is
// padded with zero bits. The packing starts afresh at every call. The encoder stops early,
// leaving samples unconsumed, only when the output could not hold the next completed byte and
// the final padded byte (each with DLE doubling).
void RockwellEncode(RockwellState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                    uint32_t* outCount);

// Decoder, one call: the input is read as 16-bit little-endian words (a last odd byte forms an
// 8-bit word); a reset word followed by a count N writes N silent samples and restarts the
// state (coefficients kept). Stops after the word that filled the output. Bits left pending
// at the end of a call are dropped, so a stream must be cut at whole words (and, for 3 bits,
// at multiples of 3 words) to decode as if it came in one piece.
void RockwellDecode(RockwellState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                    uint32_t* outCount);

}  // namespace tarvolin
