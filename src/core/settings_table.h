// The table of the program's settings: every named value with its kind and the default a
// reader applies; some defaults are stored by the first reader that finds them absent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/settings_store.h"

namespace tarvolin {

struct SettingDefinition {
  const char* name;
  SettingType type;
  uint32_t number_default;    // numbers
  const char* text_default;   // strings ("" when none)
  bool written_back;          // the first reader that finds it absent stores the default
  uint32_t improbable;        // written-back numbers: the reader's stand-in for "absent"
  uint32_t capacity;          // strings: buffer size including the terminator
};

// Every fixed-name value (the per-port, per-window, per-popup and tray values are patterns:
// "COM%d_...", "dlg%u", "rc_<key>", "tray%d").
const SettingDefinition* SettingsTable(size_t* count);
const SettingDefinition* FindSetting(const std::string& name);

// Reads a number setting of the table with its default (and its write-back).
uint32_t ReadNumberSetting(const char* name);
// Reads a string setting of the table; its default when absent or too long.
std::string ReadStringSetting(const char* name);

// The popup font: a 60-byte logical-font record (height, width, escapement, orientation,
// weight as 32-bit; italic, underline, strike-out, charset, out precision, clip precision,
// quality, pitch and family as bytes; a 32-byte face name). Written back with the default
// desktop font when absent.
using FontRecord = std::array<unsigned char, 60>;
FontRecord DefaultFontRecord();
FontRecord ReadPopupFont();

}  // namespace tarvolin
