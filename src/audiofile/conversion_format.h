// The target formats a user can choose for converted recordings: every WAVE encoding
// libsndfile writes, at a sample rate and channel count, as the WAVEFORMATEX record that is
// stored in "Codec_Fmt" and the display name stored in "Codec_Name". The records are the ones
// libsndfile itself writes into a WAVE file of that format, so what is stored is exactly what
// MapWaveFormat (recording_converter.h) reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

struct ConversionEncoding {
  const char* label;     // the chooser's entry ("PCM 16-bit", "GSM 6.10", ...)
  const char* tag_name;  // the format tag's name in display names ("PCM", "GSM 6.10", ...)
  uint16_t format_tag;   // WAVEFORMATEX format tag
  uint16_t bits;         // bits per sample of a PCM encoding, 0 for the others
};

// The encodings, in the chooser's order.
const std::vector<ConversionEncoding>& ConversionEncodings();

// Sample rates (Hz) and channel counts offered by the chooser.
const std::vector<uint32_t>& ConversionSampleRates();
constexpr uint16_t kConversionMaxChannels = 2;

// The format record of an encoding (index into ConversionEncodings) at a rate and channel
// count: 16 bytes for PCM, else 18 plus its extra bytes. False with a reason when libsndfile
// cannot write that combination (GSM 6.10 is mono only, for example).
bool MakeConversionFormat(size_t encoding, uint32_t sampleRate, uint16_t channels,
                          std::vector<uint8_t>* record, std::string* reason);

// The index of the record's encoding in ConversionEncodings, -1 when it is none of them.
int ConversionEncodingOf(const std::vector<uint8_t>& record);

// The display name "<tag name> @ <rate> kHz[; <bits> Bit]; Mono|Stereo|<n> channels", the
// rate in Hz with a thousands comma ("GSM 6.10 @ 11,025 kHz; Mono"); "" for a damaged record.
std::string ConversionFormatName(const std::vector<uint8_t>& record);

}  // namespace tarvolin
