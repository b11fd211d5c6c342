#include "voice/rockwell_adpcm.h"

#include "voice/dle_shielding.h"

namespace tarvolin {

namespace {

// Tables by bits; multipliers and levels in units of 1/8192 of the step.
constexpr int16_t kMultipliers2[4] = {0x3333, 0x199A, 0x199A, 0x3333};
constexpr int16_t kMultipliers3[8] = {0x3800, 0x2800, 0x1CCD, 0x1CCD,
                                      0x1CCD, 0x1CCD, 0x2800, 0x3800};
constexpr int16_t kMultipliers4[16] = {0x4CCD, 0x4000, 0x3333, 0x2666, 0x1CCD, 0x1CCD,
                                       0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD, 0x1CCD,
                                       0x2666, 0x3333, 0x4000, 0x4CCD};
constexpr int16_t kLevels2[4] = {-12370, -3709, 3709, 12370};
constexpr int16_t kLevels3[8] = {-17629, -11010, -6193, -2008, 2008, 6193, 11010, 17629};
// Code 13 is 13255, not the mirror of code 2 (-13271); the modems use it that way.
constexpr int16_t kLevels4[16] = {-22389, -16949, -13271, -10289, -7720, -5381, -3179, -1052,
                                  1052,   3179,   5381,   7720,   10289, 13255, 16949, 22389};
constexpr int16_t kThresholds2[1] = {8041};
constexpr int16_t kThresholds3[3] = {4101, 8602, 14320};
constexpr int16_t kThresholds4[7] = {2115, 4280, 6550, 9003, 11772, 15106, 19670};

constexpr int16_t kMinStep = 31;

uint32_t ValidBits(uint32_t bits) { return (bits == 2 || bits == 3) ? bits : 4; }

// The arithmetic is defined on 32-bit two's complement values: sums wrap (done in uint32_t).
inline int16_t High16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v >> 16)); }

inline int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// a * b in units of 1/32768, rounded: the high half of 2ab + 32768.
inline int16_t Mul(int16_t a, int16_t b) {
  const uint32_t p = static_cast<uint32_t>(int32_t{a} * int32_t{b});
  return High16(2u * p + 32768u);
}

// A table value t (1/8192) applied to the step s.
inline int16_t Scale(int16_t t, int16_t s) { return Sat16(4 * int32_t{Mul(t, s)}); }

inline int16_t NewStep(const RockwellState& st, int16_t multiplier, int16_t s) {
  int16_t v = Scale(multiplier, s);
  if (v < kMinStep) v = kMinStep;
  if (v > st.step_max) v = st.step_max;
  return v;
}

// The 32-bit accumulator d * 65536 + sum 2 * hist * coef over the history from start on.
inline uint32_t Predict(const RockwellState& st, int16_t d) {
  uint32_t acc = static_cast<uint32_t>(int32_t{d}) << 16;
  for (int k = 0; k < 8; ++k) {
    const int32_t h = st.hist[(st.start + k) & 7];
    acc += 2u * static_cast<uint32_t>(h * int32_t{st.coef[k]});
  }
  return acc;
}

// Leaky sign-sign update of the coefficients towards the new difference q, against the
// history as it was before the current sample is stored.
inline void Adapt(RockwellState& st, int16_t q) {
  for (int k = 0; k < 8; ++k) {
    const int16_t h = st.hist[(st.start + k) & 7];
    const int32_t sign = Mul(h, q) >= 0 ? 1 : -1;
    const int32_t leak = High16(static_cast<uint32_t>(64226 * int32_t{st.coef[k]} + 32768));
    st.coef[k] = Sat16(leak + sign * (k < 2 ? 393 : 197));
  }
}

inline void StoreHistory(RockwellState& st, int16_t r, int16_t dq) {
  st.start = static_cast<int16_t>((st.start + 7) & 7);
  st.hist[st.start] = r;
  st.hist[(st.start + 2) & 7] = dq;
}

void SetThresholds(RockwellState& st) {
  switch (st.bits) {
    case 2:
      st.thresholds = kThresholds2;
      st.threshold_count = 1;
      break;
    case 3:
      st.thresholds = kThresholds3;
      st.threshold_count = 3;
      break;
    default:
      st.thresholds = kThresholds4;
      st.threshold_count = 7;
      break;
  }
}

}  // namespace

void ResetRockwell(RockwellState* st, uint32_t bits) {
  bits = ValidBits(bits);
  st->start = 0;
  for (auto& h : st->hist) h = 0;
  st->y_prev = 0;
  st->dq = 0;
  st->step = kMinStep;
  st->bits = bits;
  switch (bits) {
    case 2:
      st->step_max = 21700;
      st->reset_word = 0x13EC;
      st->multipliers = kMultipliers2;
      st->levels = kLevels2;
      break;
    case 3:
      st->step_max = 15226;
      st->reset_word = 0x23DE;
      st->multipliers = kMultipliers3;
      st->levels = kLevels3;
      break;
    default:
      st->step_max = 11989;
      st->reset_word = 0xC11C;
      st->multipliers = kMultipliers4;
      st->levels = kLevels4;
      break;
  }
}

void InitRockwellDecoder(RockwellState* st, uint32_t bits) {
  *st = RockwellState{};  // every field, so a state used before starts like a new one
  ResetRockwell(st, bits);
}

void InitRockwellEncoder(RockwellState* st, uint32_t bits) {
  InitRockwellDecoder(st, bits);
  SetThresholds(*st);
}

uint32_t RockwellEncodeSample(RockwellState* state, int16_t x) {
  RockwellState& st = *state;
  if (!st.thresholds) SetThresholds(st);  // a state that was set up for decoding
  const uint32_t acc = Predict(st, 0);
  const int16_t p = High16(acc);
  const int16_t predicted = High16(acc + static_cast<uint32_t>(26214 * int32_t{st.x_prev}));
  const int32_t e = Sat16(int32_t{predicted} - x);
  st.x_prev = x;

  const int32_t mag = e < 0 ? -e : e;
  const uint32_t n = st.threshold_count;
  uint32_t k = 0;
  while (k < n && mag >= Scale(st.thresholds[k], st.step)) ++k;
  const uint32_t code = e > 0 ? n - k : n + 1 + k;

  const int16_t s = st.step;
  st.step = NewStep(st, st.multipliers[code], s);
  const int16_t dq = Scale(st.levels[code], s);
  st.dq = dq;
  Adapt(st, dq);
  StoreHistory(st, Sat16(int32_t{p} + dq), dq);
  return code;
}

int16_t RockwellDecodeCode(RockwellState* state, uint32_t code) {
  RockwellState& st = *state;
  code &= (1u << st.bits) - 1;
  const int16_t s = st.step;
  st.step = NewStep(st, st.multipliers[code], s);
  const int16_t dq = Scale(st.levels[code], s);
  st.dq = dq;
  const uint32_t acc = Predict(st, dq);
  const int16_t r = High16(acc);
  // Undo the pre-emphasis: y(n) = r(n) + 0.4 y(n-1).
  const int16_t y = High16(acc + static_cast<uint32_t>(26214 * int32_t{st.y_prev}));
  st.y_prev = y;
  Adapt(st, dq);
  StoreHistory(st, r, dq);
  return y;
}

void RockwellEncode(RockwellState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                    uint32_t* outCount) {
  RockwellState& st = *state;
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  const uint32_t bits = st.bits;
  uint32_t pos = 0;
  uint32_t written = 0;

  while (n - pos >= 2) {
    const int16_t x = static_cast<int16_t>(static_cast<uint16_t>(in[pos] | (in[pos + 1] << 8)));
    const bool completes = st.enc_pending_count + bits >= 8;
    if (completes && capacity - written < 2) {
      // Room for one byte at most: take the sample only when the byte it completes is no DLE
      // (which needs two). The trial keeps the state untouched when the sample is left.
      if (capacity == written) break;
      RockwellState trial = st;
      const uint32_t code = RockwellEncodeSample(&trial, x);
      if (static_cast<uint8_t>((st.enc_pending | (code << st.enc_pending_count)) & 0xFF) == kDle)
        break;
    }
    const uint32_t code = RockwellEncodeSample(&st, x);
    st.enc_pending |= code << st.enc_pending_count;
    st.enc_pending_count += bits;
    if (st.enc_pending_count >= 8) {
      PutModemByte(out, capacity, &written, static_cast<uint8_t>(st.enc_pending & 0xFF));
      st.enc_pending >>= 8;
      st.enc_pending_count -= 8;
    }
    pos += 2;
  }
  *inCount = pos;
  *outCount = written;
}

void FlushRockwellEncoder(RockwellState* state, uint8_t* out, uint32_t* outCount) {
  RockwellState& st = *state;
  uint32_t written = 0;
  if (st.enc_pending_count > 0 &&
      PutModemByte(out, *outCount, &written, static_cast<uint8_t>(st.enc_pending & 0xFF))) {
    st.enc_pending = 0;
    st.enc_pending_count = 0;
  }
  *outCount = written;
}

namespace {

// A complete 16-bit word of the input: the count of a reset, a reset word, or audio bits.
void TakeWord(RockwellState& st, uint32_t word) {
  if (st.count_pending) {
    st.count_pending = false;
    st.silence_left += word;
  } else if (word == st.reset_word) {
    ResetRockwell(&st, st.bits);
    st.dec_pending = 0;
    st.dec_pending_count = 0;
    st.count_pending = true;
  } else {
    st.dec_pending |= word << st.dec_pending_count;
    st.dec_pending_count += 16;
  }
}

inline void WriteSample(int16_t y, uint8_t* out, uint32_t* written) {
  const uint16_t u = static_cast<uint16_t>(y);
  out[*written] = static_cast<uint8_t>(u & 0xFF);
  out[*written + 1] = static_cast<uint8_t>(u >> 8);
  *written += 2;
}

}  // namespace

void RockwellDecode(RockwellState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                    uint32_t* outCount) {
  RockwellState& st = *state;
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  const uint32_t bits = st.bits;
  const uint32_t mask = (1u << bits) - 1;
  uint32_t pos = 0;
  uint32_t written = 0;

  for (;;) {
    while (st.silence_left > 0 && capacity - written >= 2) {
      WriteSample(0, out, &written);
      --st.silence_left;
    }
    if (st.silence_left > 0) break;  // output full
    while (st.dec_pending_count >= bits && capacity - written >= 2) {
      WriteSample(RockwellDecodeCode(&st, st.dec_pending & mask), out, &written);
      st.dec_pending >>= bits;
      st.dec_pending_count -= bits;
    }
    if (st.dec_pending_count >= bits) break;  // output full

    if (pos == n) {
      // The input ends inside a word. A low byte that cannot begin a reset word, and is no
      // count, is audio whatever its high byte: decode it now rather than wait.
      if (st.has_held_byte && !st.count_pending && st.held_byte != (st.reset_word & 0xFF)) {
        st.has_held_byte = false;
        st.dec_pending |= uint32_t{st.held_byte} << st.dec_pending_count;
        st.dec_pending_count += 8;
        st.high_byte_next = true;
        continue;
      }
      break;
    }

    const uint8_t b = in[pos++];
    if (st.high_byte_next) {
      st.high_byte_next = false;
      st.dec_pending |= uint32_t{b} << st.dec_pending_count;
      st.dec_pending_count += 8;
    } else if (st.has_held_byte) {
      st.has_held_byte = false;
      TakeWord(st, st.held_byte | (uint32_t{b} << 8));
    } else {
      st.held_byte = b;
      st.has_held_byte = true;
    }
  }
  *inCount = pos;
  *outCount = written;
}

}  // namespace tarvolin
