// The registry of modem voice codecs: names to ids, the bits-per-sample value of a codec for
// modem commands, and codec instances with their encode and decode calls.
//
// On the computer's side every codec works on 16-bit signed little-endian mono PCM at the
// port's sample rate; no codec changes the rate. An instance serves one direction for one
// stream: an encoder (PCM to modem bytes, playback) or a decoder (modem bytes to PCM,
// recording). Instances are not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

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

// One codec instance: the id, its direction, and the state of its family (none for the
// byte-per-sample and 16-bit codecs). It owns everything it holds (the GSM coder included);
// destroying it releases all of it.
struct VoiceCodec {
  uint32_t id = kCodecUnknown;
  bool encoder = false;
  std::variant<std::monostate, RockwellState, ZyxelState, GsmCodecState> state;
};

// An owned codec instance, for new code.
using VoiceCodecPtr = std::unique_ptr<VoiceCodec>;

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
// null only when memory runs out (logged).
VoiceCodecPtr MakeVoiceCodec(const char* name, bool encode);

// As MakeVoiceCodec, for callers that hold a plain pointer: the caller owns the codec and
// releases it with FreeVoiceCodec.
VoiceCodec* CreateVoiceCodec(const char* name, bool encode);

// Releases a codec made by CreateVoiceCodec; null (any pointer below 1024) is ignored.
void FreeVoiceCodec(VoiceCodec* codec);

// Puts a codec back into the state it had when it was created (same name and direction), for
// a new stream; what it held of the last stream is dropped. Null is ignored.
void ResetVoiceCodec(VoiceCodec* codec);

// Encodes PCM into modem bytes (every data byte 16 doubled). On entry *inputCount is the
// number of input bytes and *outputCount the capacity of output in bytes; on return they hold
// the bytes consumed and the bytes written. Returns 1 when the codec ran (even if it consumed
// or produced nothing), 0 without touching the counts when the codec, a buffer or a count is
// missing (null or below 1024), a count is 0 or the codec is unknown.
//
// Input left unconsumed (an odd last byte, a GSM rest below one 320-byte block, or samples
// whose output did not fit) is the caller's to offer again at the start of the next call.
// Codes that do not yet fill a byte (Rockwell, Zyxel) are kept by the codec and continue in
// the next call, so the bytes of a stream do not depend on how it was cut; FlushVoiceEncoder
// writes them at the end of the stream.
int EncodeVoice(VoiceCodec* codec, const void* input, uint32_t* inputCount, void* output,
                uint32_t* outputCount);

// Writes what an encoder still holds at the end of a stream (Rockwell and Zyxel: the last
// codes, padded with zero bits to a whole byte, DLE doubled). *outputCount: capacity in, bytes
// written out (0 when nothing is held). Returns 1 when the codec ran, 0 without touching the
// count when the codec or the buffer is missing, the capacity is 0, the codec is unknown or a
// decoder.
int FlushVoiceEncoder(VoiceCodec* codec, void* output, uint32_t* outputCount);

// Decodes modem bytes (DLE shielding already removed) into PCM; counts and result as
// EncodeVoice. Only whole samples are written ("16bit" copies bytes as they come). A decoder takes all its input while the output
// has room: bits short of a code, a word or group not yet complete, or a GSM rest below one
// frame stay in the codec and continue with the next call, so a stream decoded in any cut
// gives exactly the samples of the stream decoded at once. When fewer than 2 bytes of output
// room remain (a GSM frame: 320) the call stops and the rest of the input stays unconsumed,
// for the caller to offer again.
int DecodeVoice(VoiceCodec* codec, const void* input, uint32_t* inputCount, void* output,
                uint32_t* outputCount);

}  // namespace tarvolin
