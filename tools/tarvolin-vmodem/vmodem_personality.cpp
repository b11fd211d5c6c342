/*
 * Builds the three fixed modem personalities once each, as function-local statics, and offers
 * lookup by family or by name, plus ApplyChip, which swaps the format table of a caller's copy of
 * a V253 personality. FindPersonality hands out pointers to those statics, so they stay valid for
 * the whole program. The codec helpers are kept apart from the personalities: CodecBytesPerSecond
 * turns a codec name and sample rate into a byte rate, and CodecSilence repeats a codec's silence
 * period to any length from a given phase.
 */
#include "vmodem_personality.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"

namespace tarvolin::vmodem {

namespace {

Personality MakeV253() {
  Personality p;
  p.family = Family::V253;
  p.name = "v253";
  p.info[0] = "56000";
  p.info[1] = "255";
  p.info[2] = "";
  p.info[3] = "VM92 V1.00-V253 VOICE";
  p.info[4] = "Tarvolin virtual V.92 data/fax/voice modem (V.253)";
  p.fmi = "TARVOLIN";
  p.fmm = "VM92 VOICE";
  p.fmr = "V1.00";
  p.gmi = "TARVOLIN";
  p.gmm = "VM92 V.92 DATA/FAX/VOICE";
  p.gmr = "V1.00";
  p.gcap = "+GCAP: +FCLASS, +MS, +ES, +DS";
  p.fclass_list = "0,1,1.0,2,8";
  p.formats = {
      {0, "SIGNED PCM", "8bitSIG", 8, {7200, 8000, 11025}},
      {1, "UNSIGNED PCM", "8bitPCM", 8, {7200, 8000, 11025}},
      {4, "G.711U", "ULAW", 8, {8000}},
      {5, "G.711A", "ALAW", 8, {8000}},
      {133, "16-BIT LINEAR", "16bit", 16, {7200, 8000, 11025}},
      {140, "2 BIT ADPCM", "Rockwell2", 2, {7200, 8000, 11025}},
      {141, "4 BIT ADPCM", "Rockwell4", 4, {7200, 8000, 11025}},
  };
  // default_format names a format id, not a position in the list, as FindFormat matches it;
  // MakeRockwell's 4 would be past the end of its four entries if it were an index.
  p.default_format = 1;
  p.default_rate = 8000;
  p.answer_result = "VCON";
  p.transmit_end_result = "OK";
  p.receive_end_result = "OK";
  // The other two personalities set this and hangup_leaves_voice to true.
  p.receive_stops_on_any_byte = false;
  p.hangup_leaves_voice = false;
  p.caller_id_default_on = false;
  return p;
}

// gmi, gmm, gmr and gcap are not set here or in MakeZyxel, so they keep the Personality defaults.
Personality MakeRockwell() {
  Personality p;
  p.family = Family::Rockwell;
  p.name = "rockwell";
  p.info[0] = "28800";
  p.info[1] = "255";
  p.info[2] = "";
  p.info[3] = "V1.400-V34_ACF VOICE";
  p.info[4] = "Tarvolin virtual RC288 data/fax/voice modem (#)";
  p.fmi = "ROCKWELL";
  p.fmm = "RC288ACF VOICE";
  p.fmr = "V1.400";
  p.fclass_list = "0, 1, 2, 8";
  // #VBS selects the bits per sample; the rate comes from #VSR.
  p.formats = {
      {2, "2 BIT ADPCM", "Rockwell2", 2, {7200}},
      {3, "3 BIT ADPCM", "Rockwell3", 3, {7200}},
      {4, "4 BIT ADPCM", "Rockwell4", 4, {7200}},
      {8, "8 BIT PCM", "8bitPCM", 8, {7200, 11025}},
  };
  p.default_format = 4;
  p.default_rate = 7200;
  p.answer_result = "VCON";
  p.transmit_end_result = "VCON";
  p.receive_end_result = "VCON";
  p.receive_stops_on_any_byte = true;
  p.hangup_leaves_voice = true;
  p.caller_id_default_on = false;
  return p;
}

// Only info[0] to info[2] are set, and caller_id_default_on is true only for this personality.
Personality MakeZyxel() {
  Personality p;
  p.family = Family::Zyxel;
  p.name = "zyxel";
  p.info[0] = "1496";
  p.info[1] = "U1496E V 6.10 P (virtual)";
  p.info[2] = "";
  p.fmi = "ZyXEL";
  p.fmm = "U1496E";
  p.fmr = "V 6.10";
  p.fclass_list = "0,2,2.0,6,8";
  // The first entry has an empty codec name and 0 bits, so CodecBytesPerSecond gives 0 for it and
  // CodecSilence fails.
  p.formats = {
      {1, "CELP", "", 0, {9600}},
      {2, "ADPCM", "Zyxel2", 2, {9600}},
      {3, "ADPCM", "Zyxel3", 3, {9600}},
      {30, "ADPCM", "Zyxel3N", 3, {9600}},
      {4, "ADPCM", "Zyxel4", 4, {9600}},
  };
  p.default_format = 2;
  p.default_rate = 9600;
  p.answer_result = "VCON";
  p.transmit_end_result = "VCON";
  p.receive_end_result = "VCON";
  p.receive_stops_on_any_byte = true;
  p.hangup_leaves_voice = true;
  p.caller_id_default_on = true;
  return p;
}

// Packs codes of `bits` bits into bytes, least or most significant bit first.
std::string PackCodes(const int* codes, size_t count, int bits, bool msbFirst) {
  std::string out;
  uint32_t collector = 0;
  int pending = 0;
  for (size_t i = 0; i < count; ++i) {
    // Masking keeps a code with stray high bits from spilling into its neighbours.
    const uint32_t code = static_cast<uint32_t>(codes[i]) & ((1u << bits) - 1);
    if (msbFirst) {
      // Old bits shift out of the top of collector here, but only the low `pending` bits are ever
      // emitted.
      collector = (collector << bits) | code;
      pending += bits;
      while (pending >= 8) {
        out.push_back(static_cast<char>((collector >> (pending - 8)) & 0xFF));
        pending -= 8;
      }
    } else {
      collector |= code << pending;
      pending += bits;
      while (pending >= 8) {
        out.push_back(static_cast<char>(collector & 0xFF));
        collector >>= 8;
        pending -= 8;
      }
    }
  }
  return out;
}

// One period of the silence pattern of a codec (empty when it has none).
std::string SilencePeriod(std::string_view codec) {
  // Rockwell codes are offset binary (low half negative); the two middle codes are the
  // smallest steps down and up.
  static const int rockwell2[] = {1, 2, 1, 2};
  static const int rockwell3[] = {3, 4, 3, 4, 3, 4, 3, 4};
  static const int rockwell4[] = {7, 8};
  // ZyXEL codes are sign and magnitude; magnitude 0 is the smallest step.
  static const int zyxel2[] = {0, 2, 0, 2};
  static const int zyxel3[] = {4, 0, 4, 0, 4, 0, 4, 0};  // 0, 4, ... would give a DLE byte
  static const int zyxel4[] = {0, 8};
  if (EqualsNoCase(codec, "8bitPCM")) return std::string(1, '\x80');
  if (EqualsNoCase(codec, "8bitSIG")) return std::string(1, '\x00');
  if (EqualsNoCase(codec, "16bit")) return std::string(2, '\x00');
  if (EqualsNoCase(codec, "ULAW")) return std::string(1, '\xFF');
  if (EqualsNoCase(codec, "ALAW")) return std::string(1, '\xD5');
  if (EqualsNoCase(codec, "Rockwell2")) return PackCodes(rockwell2, 4, 2, false);
  if (EqualsNoCase(codec, "Rockwell3")) return PackCodes(rockwell3, 8, 3, false);
  if (EqualsNoCase(codec, "Rockwell4")) return PackCodes(rockwell4, 2, 4, false);
  if (EqualsNoCase(codec, "Zyxel2")) return PackCodes(zyxel2, 4, 2, true);
  if (EqualsNoCase(codec, "Zyxel3")) return PackCodes(zyxel3, 8, 3, true);
  if (EqualsNoCase(codec, "Zyxel4")) return PackCodes(zyxel4, 2, 4, true);
  // Five 3-bit codes fill the low 15 bits, and the two bytes go out high byte first, which matches
  // the 16/5 bits per sample in CodecBytesPerSecond.
  if (EqualsNoCase(codec, "Zyxel3N")) {
    // Groups of five codes in two bytes, the first byte marked by its top bit.
    uint32_t bits = 0;
    for (int i = 0; i < 5; ++i) bits = (bits << 3) | static_cast<uint32_t>(zyxel3[i]);
    const uint16_t word = static_cast<uint16_t>(0x8000u | bits);
    return std::string{static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
  }
  // Unknown names, the empty codec names in some format tables, and GSM and GSMH all get no
  // silence pattern.
  return {};
}

}  // namespace

// Function-local statics are built on the first call, and the language makes that first build
// thread-safe.
const Personality& PersonalityOf(Family family) {
  static const Personality v253 = MakeV253();
  static const Personality rockwell = MakeRockwell();
  static const Personality zyxel = MakeZyxel();
  return ForFamily(family, v253, rockwell, zyxel);
}

// Returns a pointer to one of PersonalityOf's statics, or null when no family's name matches.
const Personality* FindPersonality(std::string_view name) {
  for (Family f : {Family::V253, Family::Rockwell, Family::Zyxel}) {
    const Personality& p = PersonalityOf(f);
    if (EqualsNoCase(name, p.name)) return &p;
  }
  return nullptr;
}

// Kept by hand in step with the names set in the Make functions above.
std::string PersonalityNames() { return "v253|rockwell|zyxel"; }

// Only a V253 personality takes a chip. The format table and default_format are replaced whole,
// while the names and info strings stay. An unknown chip returns false and leaves p unchanged.
bool ApplyChip(Personality& p, std::string_view chip) {
  if (p.family != Family::V253) return false;
  if (EqualsNoCase(chip, "rc56")) {
    p.formats = {
        {1, "UNSIGNED PCM", "8bitPCM", 8, {7200, 8000, 11025}},
        {129, "IMA ADPCM", "", 4, {7200, 8000}},
        {130, "UNSIGNED PCM", "8bitPCM", 8, {7200, 8000, 11025}},
        {140, "2 Bit ADPCM", "Rockwell2", 2, {7200, 8000, 11025}},
        {141, "4 Bit ADPCM", "Rockwell4", 4, {7200, 8000, 11025}},
    };
    p.default_format = 1;
    return true;
  }
  if (EqualsNoCase(chip, "md566x")) {
    p.formats = {
        {0, "8-BIT LINEAR", "8bitSIG", 8, {7200, 8000, 11025}},
        {1, "16-BIT LINEAR", "16bit", 16, {7200, 8000, 11025}},
        {2, "4-BIT ADPCM", "", 4, {8000}},
        {128, "8-BIT LINEAR", "8bitSIG", 8, {7200, 8000, 11025}},
        {129, "16-BIT LINEAR", "16bit", 16, {7200, 8000, 11025}},
        {132, "4-BIT ADPCM", "", 4, {8000}},
        {140, "8-BIT A-LAW", "ALAW", 8, {8000}},
        {141, "3-BIT ADPCM", "", 3, {8000}},
    };
    p.default_format = 140;
    return true;
  }
  return false;
}

// Returns the first format with the id, or null. The pointer points into p.formats and becomes
// invalid when that vector is reassigned, for example by ApplyChip.
const VoiceFormat* FindFormat(const Personality& p, int id) {
  for (const VoiceFormat& f : p.formats) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Rockwell4 at 7200 Hz gives 4 × 7200 / 8 = 3600 bytes/s, and Zyxel3N at 9600 Hz gives 3.2 × 9600
// / 8 = 3840. GSM at 8000 Hz gives 33 bytes per 160 samples, which is 1650 bytes/s. An unknown
// codec or a non-positive rate gives 0.
double CodecBytesPerSecond(std::string_view codec, int sampleRate) {
  if (sampleRate <= 0) return 0;
  double bitsPerSample = 0;
  if (EqualsNoCase(codec, "Rockwell2") || EqualsNoCase(codec, "Zyxel2")) bitsPerSample = 2;
  else if (EqualsNoCase(codec, "Rockwell3") || EqualsNoCase(codec, "Zyxel3")) bitsPerSample = 3;
  else if (EqualsNoCase(codec, "Zyxel3N")) bitsPerSample = 16.0 / 5.0;
  else if (EqualsNoCase(codec, "Rockwell4") || EqualsNoCase(codec, "Zyxel4")) bitsPerSample = 4;
  else if (EqualsNoCase(codec, "8bitPCM") || EqualsNoCase(codec, "8bitSIG") || EqualsNoCase(codec, "ULAW") ||
           EqualsNoCase(codec, "ALAW"))
    bitsPerSample = 8;
  else if (EqualsNoCase(codec, "16bit")) bitsPerSample = 16;
  else if (EqualsNoCase(codec, "GSM")) bitsPerSample = 33.0 * 8 / 160;
  else if (EqualsNoCase(codec, "GSMH")) bitsPerSample = 38.0 * 8 / 160;
  return bitsPerSample * sampleRate / 8.0;
}

// phase is an offset into the pattern, so a series of calls can continue it seamlessly. With a
// 2-byte period, phase 3 and count 3, copying starts at byte 1 and takes 1 byte, then a whole
// period follows. A count of 0 yields an empty out and true. A codec with no period clears out and
// returns false.
bool CodecSilence(std::string_view codec, size_t count, std::string& out, uint64_t phase) {
  out.clear();
  const std::string period = SilencePeriod(codec);
  if (period.empty()) return false;
  out.reserve(count);
  size_t at = static_cast<size_t>(phase % period.size());
  while (out.size() < count) {
    const size_t take = std::min(period.size() - at, count - out.size());
    out.append(period, at, take);
    at = 0;
  }
  return true;
}

}  // namespace tarvolin::vmodem
