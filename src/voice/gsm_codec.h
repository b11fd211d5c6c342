// GSM 06.10 full rate through libgsm: "GSM" (bare 33-byte frames) and "GSMH" (each frame
// wrapped as 0xFE 0xFE <33 bytes> 0x00 0xA5 0xA5, 38 bytes before DLE doubling).
//
// A codec instance keeps one libgsm coder for its whole stream, as the ADPCM codecs keep
// their predictors: the coder's filters and long-term predictor run on from one call to the
// next, so a chunk boundary is no audible restart and the output does not depend on how the
// stream was cut. Block functions follow the codec contract (pcm_codecs.h): one 33-byte frame
// per 160 samples (320 bytes of PCM).
#pragma once

#include <cstdint>
#include <memory>

struct gsm_state;  // libgsm's coder (gsm.h: typedef struct gsm_state* gsm)

namespace tarvolin {

constexpr uint32_t kGsmFrameBytes = 33;
constexpr uint32_t kGsmBlockSamples = 160;
constexpr uint32_t kGsmBlockBytes = 320;  // PCM bytes per frame

struct GsmCoderDeleter {
  void operator()(gsm_state* coder) const;
};
// An owned libgsm coder; destroyed with gsm_destroy.
using GsmCoder = std::unique_ptr<gsm_state, GsmCoderDeleter>;

// A new libgsm coder with the fast mode and the diagnostics switched off; null when libgsm
// cannot create one.
GsmCoder CreateGsmCoder();

struct GsmCodecState {
  uint32_t framed = 0;  // 1 for "GSMH", 0 for "GSM"
  GsmCoder coder;       // one coder for the whole stream; null when it could not be created
  // Decoder: input bytes at the end of the last call, too few to hold a frame.
  uint8_t tail[kGsmFrameBytes - 1] = {};
  uint32_t tail_count = 0;
};

// Sets every field to its start value and creates a fresh coder (a state used before starts
// like a new one).
void InitGsm(GsmCodecState* state, bool framed);

// Encoder: one frame per whole block of 320 input bytes; a rest below 320 bytes stays
// unconsumed. A block is encoded only when the output has room for its frame in the worst
// case (every byte doubled, lead-in and tail included); otherwise it stays unconsumed and
// the coder is untouched. Reports 0 and 0 when there is no coder.
void GsmEncode(GsmCodecState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount);

// Decoder: searches the input for frames byte by byte (a frame's first byte carries the 0xD
// signature nibble), so the "GSMH" lead-in and tail and any stray bytes are stepped over.
// Fewer than 33 bytes at the end of the input are kept in the state and searched together
// with the next call's input, so the stream may be cut anywhere. A frame is decoded only when
// its 320 PCM bytes fit in the output; otherwise the call stops and leaves the rest of the
// input unconsumed. Reports 0 and 0 when there is no coder.
void GsmDecode(GsmCodecState* state, const uint8_t* in, uint32_t* inCount, uint8_t* out,
               uint32_t* outCount);

}  // namespace tarvolin
