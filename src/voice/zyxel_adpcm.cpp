#include "voice/zyxel_adpcm.h"

#include "voice/dle_shielding.h"

namespace tarvolin {

namespace {

struct ZyxelMode {
  uint32_t bits;
  uint32_t sign_bit;
  uint32_t shift;  // where a code enters the byte: its top bit lands on bit 7
};

// Indexed by mode - 1.
constexpr ZyxelMode kModes[4] = {{2, 2, 6}, {3, 4, 5}, {4, 8, 4}, {3, 4, 5}};

constexpr int32_t kMultipliers4[8] = {0x3556, 0x3556, 0x399A, 0x3A9F,
                                      0x4200, 0x4D14, 0x6607, 0x6607};
constexpr int32_t kMultipliers2[2] = {0x3800, 0x5600};
constexpr int32_t kMultipliers3[4] = {0x399A, 0x3A9F, 0x4D14, 0x6607};

constexpr uint32_t kModeZyxel2 = 1;
constexpr uint32_t kModeZyxel3 = 2;
constexpr uint32_t kModeZyxel4 = 3;
constexpr uint32_t kModeZyxel3N = 4;

inline const ZyxelMode& ModeOf(const ZyxelState& st) { return kModes[(st.mode - 1) & 3]; }

inline int32_t Wrap32(uint32_t v) { return static_cast<int32_t>(v); }

inline int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace

void InitZyxel(ZyxelState* st, uint32_t id) {
  *st = ZyxelState{};
  st->id = id;
  switch (id) {
    case 111: st->mode = kModeZyxel2; break;
    case 112: st->mode = kModeZyxel3; break;
    case 114: st->mode = kModeZyxel3N; break;
    default: st->mode = kModeZyxel4; break;
  }
  st->bit_count = 8;
  st->dec_d = 5;
  st->enc_d = 5;
  for (int i = 0; i < 8; ++i) st->mult[i] = kMultipliers4[i];
  if (st->mode == kModeZyxel2) {
    for (int i = 0; i < 2; ++i) st->mult[i] = kMultipliers2[i];
  } else if (st->mode == kModeZyxel3 || st->mode == kModeZyxel3N) {
    for (int i = 0; i < 4; ++i) st->mult[i] = kMultipliers3[i];
  }
}

void ZyxelStep(const ZyxelState& st, int32_t* aPtr, int32_t* dPtr, uint32_t code) {
  const uint32_t signBit = ModeOf(st).sign_bit;
  int32_t a = *aPtr;
  const int32_t d = *dPtr;
  // A slow decay toward 0; the division truncates toward zero.
  a = Wrap32(static_cast<uint32_t>(a) * 4093u + 2048u) / 4096;
  const uint32_t sign = code & signBit;
  const uint32_t m = code & (signBit - 1);
  if ((d & 1) && sign == 0) a = Wrap32(static_cast<uint32_t>(a) + 1u);
  const int32_t nextD =
      Wrap32(static_cast<uint32_t>(st.mult[m]) * static_cast<uint32_t>(d) + 8192u) >> 14;
  const uint32_t delta = static_cast<uint32_t>(d >> 1) + m * static_cast<uint32_t>(d);
  a = sign ? Wrap32(static_cast<uint32_t>(a) - delta) : Wrap32(static_cast<uint32_t>(a) + delta);
  *aPtr = a;
  *dPtr = nextD;
}

void ZyxelEncode(ZyxelState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                 uint32_t* outCount) {
  ZyxelState& st = *state;
  const ZyxelMode& mode = ModeOf(st);
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  const int32_t maxMagnitude = static_cast<int32_t>(mode.sign_bit) - 1;
  uint32_t pos = 0;
  uint32_t written = 0;

  while (n - pos >= 2) {
    if (capacity - written < 2) break;
    const int32_t x = static_cast<int16_t>(static_cast<uint16_t>(in[pos] | (in[pos + 1] << 8)));
    pos += 2;

    int32_t diff = Wrap32(static_cast<uint32_t>(x) - static_cast<uint32_t>(st.enc_a));
    uint32_t sign = 0;
    if (diff < 0) {
      sign = mode.sign_bit;
      diff = Wrap32(0u - static_cast<uint32_t>(diff));
    }
    // m is one less than the number of steps that cover diff, at most sign bit - 1.
    int32_t m = 0;
    if (diff > 0) {
      int64_t r = int64_t{diff} - st.enc_d;
      while (r > 0 && m < maxMagnitude) {
        r -= st.enc_d;
        ++m;
      }
    }
    uint32_t code = sign | static_cast<uint32_t>(m);
    if (st.mode == kModeZyxel4 && code == 0) code = 8;  // the decoder takes 0 as a step reset

    st.collector = (st.collector & 0xFF00u) | (code << mode.shift);
    if (st.mode == kModeZyxel3N && ++st.group_count == 1) {
      st.collector |= 0x100u;  // marker bit: the first byte of each group of five codes
      st.bit_count = 7;
    }
    for (uint32_t i = 0; i < mode.bits; ++i) {
      st.collector <<= 1;
      if (--st.bit_count == 0) {
        PutModemByte(out, capacity, &written, static_cast<uint8_t>((st.collector >> 8) & 0xFF));
        st.bit_count = 8;
      }
    }
    if (st.mode == kModeZyxel3N && st.group_count == 5) st.group_count = 0;

    ZyxelStep(st, &st.enc_a, &st.enc_d, code);
  }
  *inCount = pos;
  *outCount = written;
}

void FlushZyxelEncoder(ZyxelState* state, uint8_t* out, uint32_t* outCount) {
  ZyxelState& st = *state;
  uint32_t written = 0;
  if (st.bit_count < 8) {
    // The byte being filled sits in bits 8 and up, its first bit highest; move it to the top
    // of the byte, zero bits below.
    const auto b = static_cast<uint8_t>(((st.collector >> 8) << st.bit_count) & 0xFF);
    if (PutModemByte(out, *outCount, &written, b)) {
      st.collector = 0;
      st.bit_count = 8;
      st.group_count = 0;
    }
  }
  *outCount = written;
}

void ZyxelDecode(ZyxelState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
                 uint32_t* outCount) {
  ZyxelState& st = *state;
  const uint32_t bits = ModeOf(st).bits;
  const uint32_t mask = (1u << bits) - 1;
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t pos = 0;
  uint32_t written = 0;

  for (;;) {
    while (st.dec_bit_count >= bits && capacity - written >= 2) {
      st.dec_bit_count -= bits;
      uint32_t code = (st.dec_bits >> st.dec_bit_count) & mask;
      if (st.mode == kModeZyxel4 && code == 0) st.dec_d = 4;  // a step reset
      ZyxelStep(st, &st.dec_a, &st.dec_d, code);
      const uint16_t u = static_cast<uint16_t>(Sat16(st.dec_a));
      out[written++] = static_cast<uint8_t>(u & 0xFF);
      out[written++] = static_cast<uint8_t>(u >> 8);
    }
    if (st.dec_bit_count >= bits || pos == n) break;  // output full, or input used up

    const uint32_t b = in[pos++];
    if (st.mode != kModeZyxel3N) {
      st.dec_bits = (st.dec_bits << 8) | b;
      st.dec_bit_count += 8;
    } else if (st.dec_have_first) {
      // A whole group: the marker byte's low 7 bits and the second byte hold five codes.
      st.dec_have_first = false;
      st.dec_bits = (st.dec_bits << 15) | (uint32_t{st.dec_first & 0x7Fu} << 8) | b;
      st.dec_bit_count += 15;
    } else if (b & 0x80) {
      st.dec_first = static_cast<uint8_t>(b);
      st.dec_have_first = true;
    }  // else: a byte outside any group, skipped
  }
  *inCount = pos;
  *outCount = written;
}

}  // namespace tarvolin
