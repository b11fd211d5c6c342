#include "voice/gsm_codec.h"

#include <gsm.h>

#include <algorithm>
#include <cstring>

#include "voice/dle_shielding.h"

namespace tarvolin {

namespace {

constexpr uint8_t kLeadIn[2] = {0xFE, 0xFE};
constexpr uint8_t kTail[3] = {0x00, 0xA5, 0xA5};
constexpr uint8_t kFrameSignature = 0xD;  // upper nibble of a frame's first byte

}  // namespace

void GsmCoderDeleter::operator()(gsm_state* coder) const { gsm_destroy(coder); }

GsmCoder CreateGsmCoder() {
  GsmCoder coder(gsm_create());
  if (coder) {
    int off = 0;
    gsm_option(coder.get(), GSM_OPT_FAST, &off);
    off = 0;
    gsm_option(coder.get(), GSM_OPT_VERBOSE, &off);
  }
  return coder;
}

void InitGsm(GsmCodecState* state, bool framed) {
  *state = GsmCodecState{};
  state->framed = framed ? 1 : 0;
  state->coder = CreateGsmCoder();
}

void GsmEncode(GsmCodecState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount) {
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t pos = 0;
  uint32_t written = 0;
  if (!state->coder) {
    *inCount = 0;
    *outCount = 0;
    return;
  }
  // The coder cannot take a block back, so a block is encoded only when its frame is sure to
  // fit: every frame byte doubled, plus the lead-in and tail.
  const uint32_t worstCase =
      2 * kGsmFrameBytes + (state->framed ? sizeof kLeadIn + sizeof kTail : 0);
  gsm_signal samples[kGsmBlockSamples];
  gsm_byte frame[kGsmFrameBytes];
  while (n - pos >= kGsmBlockBytes && capacity - written >= worstCase) {
    for (uint32_t i = 0; i < kGsmBlockSamples; ++i) {
      const uint8_t* p = in + pos + 2 * i;
      samples[i] = static_cast<gsm_signal>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    gsm_encode(state->coder.get(), samples, frame);
    if (state->framed)
      for (uint8_t b : kLeadIn) PutModemByte(out, capacity, &written, b);
    for (uint8_t b : frame) PutModemByte(out, capacity, &written, b);
    if (state->framed)
      for (uint8_t b : kTail) PutModemByte(out, capacity, &written, b);
    pos += kGsmBlockBytes;
  }
  *inCount = pos;
  *outCount = written;
}

void GsmDecode(GsmCodecState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount) {
  GsmCodecState& st = *state;
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t written = 0;
  if (!st.coder) {
    *inCount = 0;
    *outCount = 0;
    return;
  }
  // The bytes searched are the kept tail followed by the input; pos counts in both together.
  const uint32_t held = st.tail_count;
  const uint32_t total = held + n;
  auto byteAt = [&](uint32_t i) { return i < held ? st.tail[i] : in[i - held]; };
  uint32_t pos = 0;
  gsm_signal samples[kGsmBlockSamples];
  gsm_byte frame[kGsmFrameBytes];
  while (total - pos >= kGsmFrameBytes) {
    if ((byteAt(pos) >> 4) != kFrameSignature) {
      ++pos;  // no frame starts here: step over one stray byte
      continue;
    }
    if (capacity - written < kGsmBlockBytes) break;  // output full: the frame waits
    for (uint32_t i = 0; i < kGsmFrameBytes; ++i) frame[i] = byteAt(pos + i);
    if (gsm_decode(st.coder.get(), frame, samples) != 0) {
      ++pos;
      continue;
    }
    pos += kGsmFrameBytes;
    for (uint32_t i = 0; i < kGsmBlockSamples; ++i) {
      const uint16_t u = static_cast<uint16_t>(samples[i]);
      out[written++] = static_cast<uint8_t>(u & 0xFF);
      out[written++] = static_cast<uint8_t>(u >> 8);
    }
  }

  uint32_t consumed;
  if (total - pos < kGsmFrameBytes) {
    // Too few bytes for a frame: keep them all for the next call.
    uint8_t rest[kGsmFrameBytes - 1];
    const uint32_t restCount = total - pos;
    for (uint32_t i = 0; i < restCount; ++i) rest[i] = byteAt(pos + i);
    std::memcpy(st.tail, rest, restCount);
    st.tail_count = restCount;
    consumed = n;
  } else if (pos >= held) {
    st.tail_count = 0;
    consumed = pos - held;
  } else {
    // Stopped for room inside the kept bytes: keep what is left of them.
    std::memmove(st.tail, st.tail + pos, held - pos);
    st.tail_count = held - pos;
    consumed = 0;
  }
  *inCount = consumed;
  *outCount = written;
}

}  // namespace tarvolin
