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
  for (auto& c : st->coef) c = 0;
  st->count_pending = false;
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
  uint32_t pending = 0;  // collected bits, oldest in the lowest place
  uint32_t pendingCount = 0;

  while (n - pos >= 2) {
    const int16_t x = static_cast<int16_t>(static_cast<uint16_t>(in[pos] | (in[pos + 1] << 8)));
    if (capacity - written >= 4) {
      // Room for a completed byte and the final padded byte, both doubled: no check needed.
      const uint32_t code = RockwellEncodeSample(&st, x);
      pending |= code << pendingCount;
      pendingCount += bits;
      if (pendingCount >= 8) {
        PutModemByte(out, capacity, &written, static_cast<uint8_t>(pending & 0xFF));
        pending >>= 8;
        pendingCount -= 8;
      }
    } else {
      // Near the end of the output: take the sample only when what it completes, and the
      // padded byte that would then end the call, both fit.
      RockwellState trial = st;
      const uint32_t code = RockwellEncodeSample(&trial, x);
      uint32_t bitsAfter = pending | (code << pendingCount);
      uint32_t countAfter = pendingCount + bits;
      uint32_t need = 0;
      const bool completes = countAfter >= 8;
      const uint8_t completed = static_cast<uint8_t>(bitsAfter & 0xFF);
      if (completes) {
        need += ModemByteSize(completed);
        bitsAfter >>= 8;
        countAfter -= 8;
      }
      if (countAfter > 0) need += ModemByteSize(static_cast<uint8_t>(bitsAfter & 0xFF));
      if (need > capacity - written) break;
      st = trial;
      if (completes) PutModemByte(out, capacity, &written, completed);
      pending = bitsAfter;
      pendingCount = countAfter;
    }
    pos += 2;
  }
  // Pad the last codes with zero bits to a whole byte; the checks above keep room for it.
  if (pendingCount > 0) PutModemByte(out, capacity, &written, static_cast<uint8_t>(pending & 0xFF));
  *inCount = pos;
  *outCount = written;
}

namespace {

inline void WriteSilence(uint32_t samples, uint8_t* out, uint32_t capacity, uint32_t* written) {
  uint64_t bytes = uint64_t{samples} * 2;
  const uint32_t room = capacity - *written;
  if (bytes > room) bytes = room;
  for (uint32_t i = 0; i < bytes; ++i) out[*written + i] = 0;
  *written += static_cast<uint32_t>(bytes);
}

inline void WriteSample(int16_t y, uint8_t* out, uint32_t capacity, uint32_t* written) {
  const uint16_t u = static_cast<uint16_t>(y);
  if (*written < capacity) out[(*written)++] = static_cast<uint8_t>(u & 0xFF);
  if (*written < capacity) out[(*written)++] = static_cast<uint8_t>(u >> 8);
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
  uint32_t pending = 0;
  uint32_t pendingCount = 0;

  while (pos < n) {
    const uint32_t wordBytes = n - pos >= 2 ? 2 : 1;
    const uint32_t word = wordBytes == 2 ? (in[pos] | (in[pos + 1] << 8)) : in[pos];
    pos += wordBytes;

    if (st.count_pending) {
      // The reset word ended the previous call; this word is its count.
      st.count_pending = false;
      WriteSilence(word, out, capacity, &written);
    } else if (wordBytes == 2 && word == st.reset_word) {
      // A reset word is not audio: restart the state and discard the pending bits. When the
      // count word has not arrived yet, it is taken from the first word of the next call.
      ResetRockwell(&st, bits);
      pending = 0;
      pendingCount = 0;
      if (pos < n) {
        const uint32_t countBytes = n - pos >= 2 ? 2 : 1;
        const uint32_t count = countBytes == 2 ? (in[pos] | (in[pos + 1] << 8)) : in[pos];
        pos += countBytes;
        WriteSilence(count, out, capacity, &written);
      } else {
        st.count_pending = true;
      }
    } else {
      pending |= word << pendingCount;
      pendingCount += wordBytes * 8;
      while (pendingCount >= bits) {
        WriteSample(RockwellDecodeCode(&st, pending & mask), out, capacity, &written);
        pending >>= bits;
        pendingCount -= bits;
      }
    }
    if (written >= capacity) break;
  }
  *inCount = pos;
  *outCount = written;
}

}  // namespace tarvolin
