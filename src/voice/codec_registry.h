// The registry of modem voice codecs: names to ids, the bits-per-sample value of a codec for
// modem commands, and codec instances with their encode and decode calls.
//
// On the computer's side every codec works on 16-bit signed little-endian mono PCM at the
// port's sample rate; no codec changes the rate. An instance serves one direction for one
// stream: an encoder (PCM to modem bytes, playback) or a decoder (modem bytes to PCM,
// recording). Instances are not shared between threads.
#pragma once

#include <cstdint>

#include "voice/gsm_codec.h"
#include "voice/rockwell_adpcm.h"
#include "voice/zyxel_adpcm.h"

namespace tarvolin {

// Codec ids; 0 is an unknown codec.
constexpr uint32_t kCodecUnknown = 0;
constexpr uint32_t kCodecRockwell2 = 101;
constexpr uint32_t kCodecRockwell3 = 102;
constexpr uint32_t kCodecRockwell4 = 103;
constexpr uint32_t kCodec8BitPcm = 104;
constexpr uint32_t kCodec8BitSig = 105;
constexpr uint32_t kCodec16Bit = 106;
constexpr uint32_t kCodecAlaw = 107;
constexpr uint32_t kCodecUlaw = 108;
constexpr uint32_t kCodecGsm = 109;
constexpr uint32_t kCodecGsmH = 110;
constexpr uint32_t kCodecZyxel2 = 111;
constexpr uint32_t kCodecZyxel3 = 112;
constexpr uint32_t kCodecZyxel4 = 113;
constexpr uint32_t kCodecZyxel3N = 114;

// The size of a codec block as reported in the out-of-memory message (bytes).
constexpr uint32_t kVoiceCodecBlockSize = 236;

// One codec instance: the id and the state of its family (none for the byte-per-sample and
// 16-bit codecs). Created zero-filled by CreateVoiceCodec, released by FreeVoiceCodec.
struct VoiceCodec {
  uint32_t id;
  union {
    RockwellState rockwell;
    ZyxelState zyxel;
    GsmCodecState gsm;
  } state;
};
static_assert(sizeof(VoiceCodec) <= kVoiceCodecBlockSize, "the codec block outgrew its size");

// Id of the first codec name that the given name contains, ignoring case, in the order
// Rockwell2, Rockwell3, Rockwell4, 8bitPCM, 8bitSIG, 16bit, ALAW, ULAW, GSMH, GSM, Zyxel3N,
// Zyxel2, Zyxel3, Zyxel4. 0 for a null, empty or unknown name.
uint32_t CodecIdFromName(const char* name);

// The value of the "{vbs}" placeholder of modem commands for a codec name: 2, 3, 4 for the
// ADPCM codecs, 8 for the byte-per-sample codecs, 16 for "16bit", 30 for "Zyxel3N", 0 for
// "GSM", "GSMH" and unknown names.
uint32_t CodecBitsPerSample(const char* name);

// The canonical name of a codec id ("Rockwell2" ...), or "" for an unknown id.
const char* CodecNameFromId(uint32_t id);

// Creates a codec for the name: an encoder when encode is true (playback), else a decoder
// (recording). An unknown name still gives a codec (id 0) whose every call returns 0. Returns
// null only when memory runs out (logged). The caller owns the codec: FreeVoiceCodec.
VoiceCodec* CreateVoiceCodec(const char* name, bool encode);

// Releases a codec; null (any pointer below 1024) is ignored.
void FreeVoiceCodec(VoiceCodec* codec);

// Encodes PCM into modem bytes (every data byte 16 doubled). On entry *inputCount is the
// number of input bytes and *outputCount the capacity of output in bytes; on return they hold
// the bytes consumed and the bytes written. Returns 1 when the codec ran (even if it consumed
// or produced nothing), 0 without touching the counts when the codec, a buffer or a count is
// missing (null or below 1024), a count is 0 or the codec is unknown.
int EncodeVoice(VoiceCodec* codec, const void* input, uint32_t* inputCount, void* output,
                uint32_t* outputCount);

// Decodes modem bytes (DLE shielding already removed) into PCM; counts and result as
// EncodeVoice.
int DecodeVoice(VoiceCodec* codec, const void* input, uint32_t* inputCount, void* output,
                uint32_t* outputCount);

}  // namespace tarvolin
