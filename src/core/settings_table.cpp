/*
 * Holds the fixed table of named settings and reads typed values through it. Every typed reader
 * looks its name up with FindSetting, and a name not in the table, or one of another kind, yields
 * a plain 0 or empty text rather than any row's default. Written-back numbers go to
 * GetDwordWrittenBack with the row's improbable value and default, and the others go to GetDword.
 * The popup font skips the typed readers: it is read by name as a 60-byte binary record and
 * replaced by a built default when that read does not report binary.
 */
#include "core/settings_table.h"

#include <cstring>

#include "core/text.h"

namespace tarvolin {

namespace {

constexpr uint32_t kAbsent = 63843;  // a number no written-back setting can really hold

// Rows are searched in order, so the first name SameSettingName matches wins. Capacity matters
// only for strings, and the font's 60 equals FontRecord's size.
const SettingDefinition kTable[] = {
    // name, type, number default, text default, written back, improbable, capacity
    {"Data_Dir", kSettingString, 0, "", true, 0, 259},
    {"settsel", kSettingString, 0, "", false, 0, 256},
    {"tray1", kSettingNumber, 0, "", false, 0, 0},
    {"tray2", kSettingNumber, 0, "", false, 0, 0},
    {"tray3", kSettingNumber, 0, "", false, 0, 0},
    {"tray4", kSettingNumber, 0, "", false, 0, 0},
    {"set_tray_sel", kSettingNumber, 0, "", false, 0, 0},
    {"Det_Hard_Enabled", kSettingNumber, 1, "", false, 0, 0},
    {"Det_Hard_Busy", kSettingNumber, 3, "", true, kAbsent, 0},
    {"Det_Hard_Silence", kSettingNumber, 3, "", true, kAbsent, 0},
    {"Det_Soft_Enabled", kSettingNumber, 1, "", false, 0, 0},
    {"Det_Soft_Freq", kSettingNumber, 2, "", false, 0, 0},
    {"Det_Soft_Count", kSettingNumber, 5, "", false, 0, 0},
    {"min_beep_dur", kSettingNumber, 1600, "", true, 654, 0},
    {"popup_e", kSettingNumber, 1, "", false, 0, 0},
    {"popup_t", kSettingNumber, 600, "", false, 0, 0},
    {"clrBg", kSettingNumber, 0x00EFFFFF, "", false, 0, 0},
    {"clrTx", kSettingNumber, 0, "", false, 0, 0},
    {"font", kSettingBinary, 0, "", true, 0, 60},
    {"edit_autosave", kSettingNumber, 1, "", false, 0, 0},
    {"edit_fn", kSettingString, 0, "", false, 0, 1024},
    {"pb_view", kSettingNumber, 1, "", false, 0, 0},
    {"caller_ft", kSettingString, 0, "", false, 0, 512},
    {"caller_fr", kSettingNumber, 0, "", false, 0, 0},
    {"caller_fi", kSettingNumber, 0, "", false, 0, 0},
    {"caller_fd1", kSettingString, 0, "", false, 0, 512},
    {"caller_fd2", kSettingString, 0, "", false, 0, 512},
    {"TTS", kSettingString, 0, "", false, 0, 128},
    {"Codec_Fmt", kSettingBinary, 0, "", false, 0, 1024},
    {"Codec_Name", kSettingString, 0, "", false, 0, 256},
    {"MinRecTime", kSettingNumber, 0, "", true, kAbsent, 0},
    {"MaxRecTime", kSettingNumber, 300, "", false, 0, 0},
    {"Wave_Disable_Converter", kSettingNumber, 0, "", true, kAbsent, 0},
    {"Wave_Keep_Backup", kSettingNumber, 0, "", true, kAbsent, 0},
};

// Least significant byte first, whatever the host's byte order: -12 becomes F4 FF FF FF.
void PutLe32(unsigned char* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

}  // namespace

const SettingDefinition* SettingsTable(size_t* count) {
  *count = sizeof kTable / sizeof kTable[0];
  return kTable;
}

const SettingDefinition* FindSetting(const std::string& name) {
  for (const SettingDefinition& d : kTable)
    if (SameSettingName(d.name, name)) return &d;
  return nullptr;
}

uint32_t ReadNumberSetting(const char* name) {
  const SettingDefinition* d = FindSetting(name);
  if (!d || d->type != kSettingNumber) return 0;
  if (d->written_back) return GetDwordWrittenBack(d->name, d->improbable, d->number_default);
  return GetDword(d->name, d->number_default);
}

std::string ReadStringSetting(const char* name) {
  const SettingDefinition* d = FindSetting(name);
  if (!d || d->type != kSettingString) return "";
  std::string value;
  if (!GetString(d->name, &value, d->capacity)) return d->text_default;
  return value;
}

FontRecord DefaultFontRecord() {
  // Zero-filled, so fields not set below, such as width and italic, stay 0. Offsets 0, 16, 23 and
  // 28 are height, weight, charset and face.
  FontRecord f{};
  PutLe32(&f[0], -12);   // height: 12-pixel characters
  PutLe32(&f[16], 400);  // weight: normal
  f[23] = 1;             // charset: default
  const char face[] = "Sans";
  // sizeof face includes the terminator, so five bytes go in.
  std::memcpy(&f[28], face, sizeof face);
  return f;
}

FontRecord ReadPopupFont() {
  FontRecord f{};
  // Any other result makes the default be written under the same name, so later reads find it.
  if (ReadValue("font", f.data(), static_cast<uint32_t>(f.size())) == kSettingBinary) return f;
  f = DefaultFontRecord();
  WriteValue("font", f.data(), static_cast<uint32_t>(f.size()), kSettingBinary);
  return f;
}

}  // namespace tarvolin
