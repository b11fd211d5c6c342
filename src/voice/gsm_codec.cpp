#include "voice/gsm_codec.h"

#include <gsm.h>

#include <cstring>

#include "voice/dle_shielding.h"

namespace tarvolin {

namespace {

// A libgsm state for one call, with the fast mode and the diagnostics switched off.
class GsmCoder {
 public:
  GsmCoder() : handle_(gsm_create()) {
    if (!handle_) return;
    int off = 0;
    gsm_option(handle_, GSM_OPT_FAST, &off);
    off = 0;
    gsm_option(handle_, GSM_OPT_VERBOSE, &off);
  }
  ~GsmCoder() {
    if (handle_) gsm_destroy(handle_);
  }
  GsmCoder(const GsmCoder&) = delete;
  GsmCoder& operator=(const GsmCoder&) = delete;

  gsm get() const { return handle_; }

 private:
  gsm handle_;
};

constexpr uint8_t kLeadIn[2] = {0xFE, 0xFE};
constexpr uint8_t kTail[3] = {0x00, 0xA5, 0xA5};

}  // namespace

void GsmEncode(const GsmCodecState& state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount) {
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t pos = 0;
  uint32_t written = 0;
  GsmCoder coder;
  if (!coder.get()) {
    *inCount = 0;
    *outCount = 0;
    return;
  }
  gsm_signal samples[kGsmBlockSamples];
  gsm_byte frame[kGsmFrameBytes];
  while (n - pos >= kGsmBlockBytes) {
    for (uint32_t i = 0; i < kGsmBlockSamples; ++i) {
      const uint8_t* p = in + pos + 2 * i;
      samples[i] = static_cast<gsm_signal>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    gsm_encode(coder.get(), samples, frame);

    uint32_t need = state.framed ? sizeof kLeadIn + sizeof kTail : 0;
    for (uint8_t b : frame) need += ModemByteSize(b);
    if (need > capacity - written) break;

    if (state.framed)
      for (uint8_t b : kLeadIn) PutModemByte(out, capacity, &written, b);
    for (uint8_t b : frame) PutModemByte(out, capacity, &written, b);
    if (state.framed)
      for (uint8_t b : kTail) PutModemByte(out, capacity, &written, b);
    pos += kGsmBlockBytes;
  }
  *inCount = pos;
  *outCount = written;
}

void GsmDecode(const GsmCodecState&, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount) {
  const uint32_t n = *inCount;
  const uint32_t capacity = *outCount;
  uint32_t pos = 0;
  uint32_t written = 0;
  GsmCoder coder;
  if (!coder.get()) {
    *inCount = 0;
    *outCount = 0;
    return;
  }
  gsm_signal samples[kGsmBlockSamples];
  gsm_byte frame[kGsmFrameBytes];
  while (n - pos >= kGsmFrameBytes) {
    std::memcpy(frame, in + pos, kGsmFrameBytes);
    if (gsm_decode(coder.get(), frame, samples) != 0) {
      ++pos;  // no frame signature here: step over one stray byte
      continue;
    }
    pos += kGsmFrameBytes;
    for (uint32_t i = 0; i < kGsmBlockSamples && written < capacity; ++i) {
      const uint16_t u = static_cast<uint16_t>(samples[i]);
      out[written++] = static_cast<uint8_t>(u & 0xFF);
      if (written < capacity) out[written++] = static_cast<uint8_t>(u >> 8);
    }
  }
  *inCount = pos;
  *outCount = written;
}

}  // namespace tarvolin
