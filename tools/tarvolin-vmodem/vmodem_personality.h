// The modem families the virtual modem can pretend to be, and what sets them apart:
// identification replies, which command dialect they know, how voice streams end, and
// which voice formats their compression commands select.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin::vmodem {

enum class Family { V253, Rockwell, Zyxel };

// The one of three family-specific values that belongs to family.
template <typename T>
const T& ForFamily(Family family, const T& v253, const T& rockwell, const T& zyxel) {
  switch (family) {
    case Family::Rockwell:
      return rockwell;
    case Family::Zyxel:
      return zyxel;
    case Family::V253:
    default:
      return v253;
  }
}

// One voice format a compression command can select.
struct VoiceFormat {
  int id = 0;                // +VSM method number (V.253, ZyXEL) or #VBS bits (Rockwell)
  const char* label = "";    // name shown in the +VSM=? list
  const char* codec = "";    // the program's codec name ("" when it has none)
  int bits = 0;              // bits per sample as the list shows it
  std::vector<int> rates;    // samples per second it accepts
};

struct Personality {
  Family family = Family::V253;
  const char* name = "";  // "v253", "rockwell", "zyxel"

  // Replies of ATIn, n = 0..9; a null entry answers ERROR, an empty one a bare OK.
  const char* info[10] = {};
  // Identification of the fax and V.250 identification commands (null: not known).
  const char* fmi = nullptr;
  const char* fmm = nullptr;
  const char* fmr = nullptr;
  const char* gmi = nullptr;
  const char* gmm = nullptr;
  const char* gmr = nullptr;
  const char* gcap = nullptr;
  const char* fclass_list = "0,1,2,8";  // reply of +FCLASS=? (#CLS=? for Rockwell)

  std::vector<VoiceFormat> formats;
  int default_format = 0;  // id selected after a reset
  int default_rate = 8000;

  // Final result after ATA / ATD in voice mode, and at the end of a voice stream.
  const char* answer_result = "VCON";
  const char* transmit_end_result = "OK";
  const char* receive_end_result = "OK";
  // Receive is ended by DLE ! only (V.253), or by any byte but XON/XOFF.
  bool receive_stops_on_any_byte = false;
  // ATH puts the modem back into data mode (class 0).
  bool hangup_leaves_voice = false;
  // Caller-ID lines are reported without a +VCID / #CID command.
  bool caller_id_default_on = false;
};

// The personality with this name ("v253", "rockwell", "zyxel", any case), or nullptr.
const Personality* FindPersonality(std::string_view name);
const Personality& PersonalityOf(Family family);
// All names, for help texts: "v253|rockwell|zyxel".
std::string PersonalityNames();

// Gives a V.253 personality the +VSM list of a chip: "rc56" (1 is 8-bit unsigned PCM) or
// "md566x" (1 is 16-bit linear, 8-bit linear is signed at 0 and 128). False for another name
// or family.
bool ApplyChip(Personality& p, std::string_view chip);

// The format with this id, or nullptr.
const VoiceFormat* FindFormat(const Personality& p, int id);

// Bytes per second of modem voice data for a codec name at a sample rate; 0 when the
// codec is unknown (its stream is then not paced).
double CodecBytesPerSecond(std::string_view codec, int sampleRate);

// Fills out with count bytes of near-silence in the codec's format (linear formats give
// their zero level; ADPCM formats alternate the smallest positive and negative step).
// phase is the number of silence bytes already sent in the same stream: a pattern longer
// than one byte (3-bit codes, ZyXEL groups) then goes on where the last piece ended.
// Returns false (and leaves out empty) for a codec without a known silence pattern.
bool CodecSilence(std::string_view codec, size_t count, std::string& out, uint64_t phase = 0);

}  // namespace tarvolin::vmodem
