/*
 * Maps a codec name to its id and bits per sample through one table. A name counts as soon as it
 * contains a table name, and the table's first such entry wins. "GSMH" therefore resolves as
 * itself rather than as "GSM", and "Zyxel3N" rather than "Zyxel3". Names containing no table name
 * give 0 for both.
 */
#include "modem/codec_names.h"

#include "core/text.h"

namespace tarvolin {

namespace {
struct CodecName {
  const char* name;
  int id;
  int bits;
};
// Longer names before the shorter ones they contain.
constexpr CodecName kCodecNames[] = {
    {"Rockwell2", 101, 2}, {"Rockwell3", 102, 3}, {"Rockwell4", 103, 4}, {"8bitPCM", 104, 8},
    {"8bitSIG", 105, 8},   {"16bit", 106, 16},    {"ALAW", 107, 8},      {"ULAW", 108, 8},
    {"GSMH", 110, 0},      {"GSM", 109, 0},       {"Zyxel3N", 114, 30},  {"Zyxel2", 111, 2},
    {"Zyxel3", 112, 3},    {"Zyxel4", 113, 4},
};
const CodecName* Find(const char* name) {
  for (const CodecName& c : kCodecNames)
    if (ContainsText(name, c.name)) return &c;
  return nullptr;
}
}  // namespace

int CodecIdFromName(const char* name) {
  const CodecName* c = Find(name);
  return c ? c->id : 0;
}

int CodecBitsPerSample(const char* name) {
  const CodecName* c = Find(name);
  return c ? c->bits : 0;
}

}  // namespace tarvolin
