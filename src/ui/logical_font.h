// The popup font and colours as the settings store keeps them: the 60-byte logical-font
// record ("font") and 0x00BBGGRR colour numbers ("clrBg", "clrTx"), and their Qt forms.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>

#include "core/settings_table.h"

namespace tarvolin::ui {

// Record -> font: a negative height is the character height in pixels, a positive one the
// cell height (taken as the pixel size too), 0 leaves the size to the default; weight 0
// means normal. Face, weight, italic, underline, strike-out, fixed pitch, family (style
// hint) and the antialiasing choice are carried over; the rest has no Qt counterpart.
QFont FontFromRecord(const FontRecord& record);
// Font -> record, the inverse for what the record can hold: the height as minus the pixel
// size (a point size converted at 96 pixels per inch), the face name cut to 31 bytes at a
// character boundary, charset "default".
FontRecord RecordFromFont(const QFont& font);

QColor ColorFromColorRef(uint32_t value);  // 0x00BBGGRR
uint32_t ColorRefFromColor(const QColor& color);

}  // namespace tarvolin::ui
