/*
 * Maps codec names to ids through one ordered table and builds codec instances whose variant state
 * is set up for the id's family. Encode, flush and decode calls are routed by id to that family's
 * functions. InitCodecState sets the variant alternative from the id, and each dispatch case reads
 * the alternative its id expects. The plain-pointer entry points treat pointers below 1024 as
 * missing and return 0 without touching the counts; a codec that ran returns 1.
 */
#include "voice/codec_registry.h"

#include <cstdint>
#include <new>

#include "core/program_log.h"
#include "core/text.h"
#include "voice/g711.h"
#include "voice/pcm_codecs.h"

namespace tarvolin {

namespace {

struct CodecEntry {
  const char* name;
  uint32_t id;
  uint32_t bitsPerSample;  // the "{vbs}" value
};

// In matching order: a longer name comes before a shorter one it contains.
constexpr CodecEntry kCodecs[] = {
    {"Rockwell2", kCodecRockwell2, 2}, {"Rockwell3", kCodecRockwell3, 3},
    {"Rockwell4", kCodecRockwell4, 4}, {"8bitPCM", kCodec8BitPcm, 8},
    {"8bitSIG", kCodec8BitSig, 8},     {"16bit", kCodec16Bit, 16},
    {"ALAW", kCodecAlaw, 8},           {"ULAW", kCodecUlaw, 8},
    {"GSMH", kCodecGsmH, 0},           {"GSM", kCodecGsm, 0},
    {"Zyxel3N", kCodecZyxel3N, 30},    {"Zyxel2", kCodecZyxel2, 2},
    {"Zyxel3", kCodecZyxel3, 3},       {"Zyxel4", kCodecZyxel4, 4},
};

// Returns the first entry whose name the given name contains. For "Zyxel3N" the scan meets the
// Zyxel3N entry before Zyxel3 and gives id 114; a null name finds nothing.
const CodecEntry* FindByName(const char* name) {
  if (!name) return nullptr;
  for (const auto& entry : kCodecs)
    if (ContainsText(name, entry.name)) return &entry;
  return nullptr;
}

// As everywhere in the program, a pointer below 1024 counts as missing.
inline bool Present(const void* p) { return reinterpret_cast<uintptr_t>(p) >= 1024; }

bool Usable(VoiceCodec* codec, const void* input, const uint32_t* inputCount, void* output,
            const uint32_t* outputCount) {
  // The counts are dereferenced only after their pointers pass the check, since && stops at the
  // first false operand.
  return Present(codec) && Present(input) && Present(output) && Present(inputCount) &&
         Present(outputCount) && *inputCount != 0 && *outputCount != 0;
}

// The out-of-memory message names the size of the original fixed codec block.
constexpr uint32_t kVoiceCodecBlockSize = 236;

// Sets up the family state of the codec's id and direction; every field gets its start value.
void InitCodecState(VoiceCodec& codec) {
  switch (codec.id) {
    case kCodecRockwell2:
    case kCodecRockwell3:
    case kCodecRockwell4: {
      // emplace destroys whatever state the codec held and builds a fresh one; this is how
      // ResetVoiceCodec drops the last stream.
      auto& st = codec.state.emplace<RockwellState>();
      if (codec.encoder)
        InitRockwellEncoder(&st, codec.id - 99);
      else
        InitRockwellDecoder(&st, codec.id - 99);
      break;
    }
    case kCodecGsm:
    case kCodecGsmH:
      InitGsm(&codec.state.emplace<GsmCodecState>(), codec.id == kCodecGsmH);
      break;
    case kCodecZyxel2:
    case kCodecZyxel3:
    case kCodecZyxel4:
    case kCodecZyxel3N:
      // InitZyxel receives the full id rather than a bit count, so Zyxel3N (114) and Zyxel3 (112)
      // reach it as different values.
      InitZyxel(&codec.state.emplace<ZyxelState>(), codec.id);
      break;
    default:
      // Stateless codecs and unknown ids hold monostate; no encode or decode case reads it.
      codec.state.emplace<std::monostate>();
      break;
  }
}

}  // namespace

uint32_t CodecIdFromName(const char* name) {
  const CodecEntry* entry = FindByName(name);
  return entry ? entry->id : kCodecUnknown;
}

uint32_t CodecBitsPerSample(const char* name) {
  const CodecEntry* entry = FindByName(name);
  return entry ? entry->bitsPerSample : 0;
}

const char* CodecNameFromId(uint32_t id) {
  for (const auto& entry : kCodecs)
    if (entry.id == id) return entry.name;
  return "";
}

VoiceCodecPtr MakeVoiceCodec(const char* name, bool encode) {
  VoiceCodecPtr codec;
  try {
    // A bad_alloc from this allocation is caught, logged with the name (or "" for null), and gives
    // null.
    codec = std::make_unique<VoiceCodec>();
  } catch (const std::bad_alloc&) {
    Log("Could not create codec \"%s\" - out of memory [%u]", name ? name : "",
        kVoiceCodecBlockSize);
    return nullptr;
  }
  codec->id = CodecIdFromName(name);
  codec->encoder = encode;
  InitCodecState(*codec);
  // A GSM coder that could not be created fails the whole codec. Returning here releases the
  // instance through its unique pointer.
  if (const auto* gsm = std::get_if<GsmCodecState>(&codec->state); gsm && !gsm->coder) {
    // libgsm fails to create a coder only when its allocation fails.
    Log("Could not create codec \"%s\" - out of memory [%u]", name ? name : "",
        kVoiceCodecBlockSize);
    return nullptr;
  }
  return codec;
}

VoiceCodec* CreateVoiceCodec(const char* name, bool encode) {
  // release hands ownership to the caller; a null from MakeVoiceCodec stays null.
  return MakeVoiceCodec(name, encode).release();
}

void FreeVoiceCodec(VoiceCodec* codec) {
  // The temporary owner deletes the codec, and the state it holds, at the end of this statement.
  if (Present(codec)) VoiceCodecPtr owned(codec);
}

void ResetVoiceCodec(VoiceCodec* codec) {
  // id and encoder are left as they are, so the new state has the same family and direction.
  if (Present(codec)) InitCodecState(*codec);
}

int EncodeVoice(VoiceCodec* codec, const void* input, uint32_t* inputCount, void* output,
                uint32_t* outputCount) {
  // An unknown id passes this check and reaches the default case, which returns 0.
  if (!Usable(codec, input, inputCount, output, outputCount)) return 0;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  switch (codec->id) {
    case kCodecRockwell2:
    case kCodecRockwell3:
    case kCodecRockwell4:
      // std::get relies on InitCodecState having put this id's alternative in place; a mismatch
      // would throw std::bad_variant_access.
      RockwellEncode(&std::get<RockwellState>(codec->state), in, inputCount, out, outputCount);
      return 1;
    case kCodec8BitPcm: Encode8BitPcm(in, inputCount, out, outputCount); return 1;
    case kCodec8BitSig: Encode8BitSigned(in, inputCount, out, outputCount); return 1;
    case kCodec16Bit: Encode16Bit(in, inputCount, out, outputCount); return 1;
    case kCodecAlaw: EncodeAlaw(in, inputCount, out, outputCount); return 1;
    case kCodecUlaw: EncodeUlaw(in, inputCount, out, outputCount); return 1;
    case kCodecGsm:
    case kCodecGsmH:
      GsmEncode(&std::get<GsmCodecState>(codec->state), in, inputCount, out, outputCount);
      return 1;
    case kCodecZyxel2:
    case kCodecZyxel3:
    case kCodecZyxel4:
    case kCodecZyxel3N:
      ZyxelEncode(&std::get<ZyxelState>(codec->state), in, inputCount, out, outputCount);
      return 1;
    default:
      return 0;
  }
}

int FlushVoiceEncoder(VoiceCodec* codec, void* output, uint32_t* outputCount) {
  // Unlike EncodeVoice, this call refuses a decoder.
  if (!Present(codec) || !Present(output) || !Present(outputCount) || *outputCount == 0 ||
      !codec->encoder)
    return 0;
  auto* out = static_cast<uint8_t*>(output);
  switch (codec->id) {
    case kCodecRockwell2:
    case kCodecRockwell3:
    case kCodecRockwell4:
      FlushRockwellEncoder(&std::get<RockwellState>(codec->state), out, outputCount);
      return 1;
    case kCodecZyxel2:
    case kCodecZyxel3:
    case kCodecZyxel4:
    case kCodecZyxel3N:
      FlushZyxelEncoder(&std::get<ZyxelState>(codec->state), out, outputCount);
      return 1;
    case kCodec8BitPcm:
    case kCodec8BitSig:
    case kCodec16Bit:
    case kCodecAlaw:
    case kCodecUlaw:
    case kCodecGsm:
    case kCodecGsmH:
      *outputCount = 0;  // these encoders hold nothing between calls
      return 1;
    default:
      return 0;
  }
}

int DecodeVoice(VoiceCodec* codec, const void* input, uint32_t* inputCount, void* output,
                uint32_t* outputCount) {
  if (!Usable(codec, input, inputCount, output, outputCount)) return 0;
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  // Mirrors EncodeVoice: each family reads the same state alternative its id received at creation
  // or reset.
  switch (codec->id) {
    case kCodecRockwell2:
    case kCodecRockwell3:
    case kCodecRockwell4:
      RockwellDecode(&std::get<RockwellState>(codec->state), in, inputCount, out, outputCount);
      return 1;
    case kCodec8BitPcm: Decode8BitPcm(in, inputCount, out, outputCount); return 1;
    case kCodec8BitSig: Decode8BitSigned(in, inputCount, out, outputCount); return 1;
    case kCodec16Bit: Decode16Bit(in, inputCount, out, outputCount); return 1;
    case kCodecAlaw: DecodeAlaw(in, inputCount, out, outputCount); return 1;
    case kCodecUlaw: DecodeUlaw(in, inputCount, out, outputCount); return 1;
    case kCodecGsm:
    case kCodecGsmH:
      GsmDecode(&std::get<GsmCodecState>(codec->state), in, inputCount, out, outputCount);
      return 1;
    case kCodecZyxel2:
    case kCodecZyxel3:
    case kCodecZyxel4:
    case kCodecZyxel3N:
      ZyxelDecode(&std::get<ZyxelState>(codec->state), in, inputCount, out, outputCount);
      return 1;
    default:
      return 0;
  }
}

}  // namespace tarvolin
