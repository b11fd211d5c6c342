// GSM 06.10 full rate through libgsm: "GSM" (bare 33-byte frames) and "GSMH" (each frame
// wrapped as 0xFE 0xFE <33 bytes> 0x00 0xA5 0xA5, 38 bytes before DLE doubling).
//
// Every call creates and destroys its own libgsm state, so the coder starts afresh at each
// chunk; only the framed flag lives in the codec. Block functions follow the codec contract
// (pcm_codecs.h): one 33-byte frame per 160 samples (320 bytes of PCM).
#pragma once

#include <cstdint>

namespace tarvolin {

constexpr uint32_t kGsmFrameBytes = 33;
constexpr uint32_t kGsmBlockSamples = 160;
constexpr uint32_t kGsmBlockBytes = 320;  // PCM bytes per frame

struct GsmCodecState {
  uint32_t framed;  // 1 for "GSMH", 0 for "GSM"
};

// Encoder: one frame per whole block of 320 input bytes; a rest below 320 bytes stays
// unconsumed. A block is taken only when its whole frame (lead-in and tail included, with DLE
// doubling) fits in the output; otherwise it stays unconsumed. Reports 0 and 0 when libgsm
// cannot create its state.
void GsmEncode(const GsmCodecState& state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount);

// Decoder: searches the input for frames byte by byte (libgsm refuses a frame whose first byte
// lacks the 0xD signature nibble), so the "GSMH" lead-in and tail and any stray bytes are
// stepped over. A frame found is consumed even when its 320 PCM bytes do not fit in the
// output; a rest below 33 bytes stays unconsumed.
void GsmDecode(const GsmCodecState& state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount);

}  // namespace tarvolin
