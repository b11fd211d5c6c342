/*
 * Converts between the settings store's fixed-size logical-font record and QFont, and between
 * 0x00BBGGRR colour numbers and QColor. The record's fields are little-endian 32-bit values and
 * single bytes at fixed offsets. FontFromRecord and RecordFromFont share these offsets and code
 * constants, so a field moved for one must move for the other.
 */
#include "ui/logical_font.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvolin::ui {

namespace {

// Offsets in the record.
constexpr int kHeight = 0, kWidth = 4, kEscapement = 8, kOrientation = 12, kWeight = 16;
constexpr int kItalic = 20, kUnderline = 21, kStrikeOut = 22, kCharset = 23;
constexpr int kQuality = 26, kPitchAndFamily = 27, kFace = 28, kFaceSize = 32;

constexpr uint8_t kDefaultCharset = 1;
constexpr uint8_t kNonAntialiasedQuality = 3;
constexpr uint8_t kAntialiasedQuality = 4;
constexpr uint8_t kFixedPitch = 1, kVariablePitch = 2;
constexpr uint8_t kFamilyRoman = 0x10, kFamilySwiss = 0x20, kFamilyModern = 0x30,
                  kFamilyScript = 0x40, kFamilyDecorative = 0x50;

// Assembles four bytes lowest first; the cast back to signed keeps negative heights, e.g. bytes F4
// FF FF FF give -12.
int32_t GetLe32(const FontRecord& r, int at) {
  uint32_t v = uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 |
               uint32_t(r[at + 3]) << 24;
  return static_cast<int32_t>(v);
}

void PutLe32(FontRecord* r, int at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) (*r)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

QFont FontFromRecord(const FontRecord& record) {
  QFont font;
  const char* face = reinterpret_cast<const char*>(&record[kFace]);
  // strnlen stops at kFaceSize, so a face field with no zero byte is read as 32 bytes and never
  // past it.
  QString family = QString::fromUtf8(face, static_cast<int>(strnlen(face, kFaceSize)));
  if (!family.isEmpty()) font.setFamilies({family});
  int32_t height = GetLe32(record, kHeight);
  // The sign is dropped: a height of -12 or 12 both give a 12-pixel font.
  if (height != 0) font.setPixelSize(std::abs(height));
  int32_t weight = GetLe32(record, kWeight);
  if (weight <= 0) weight = QFont::Normal;
  // A weight of zero or below falls back to normal; any other value is clamped to 1..1000 before
  // the cast, so an out-of-range stored number cannot reach setWeight.
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
  font.setItalic(record[kItalic] != 0);
  font.setUnderline(record[kUnderline] != 0);
  font.setStrikeOut(record[kStrikeOut] != 0);
  const uint8_t pitchAndFamily = record[kPitchAndFamily];
  // The low two bits hold the pitch and the high nibble the family; a family outside the five
  // known ones leaves the style hint at its default.
  font.setFixedPitch((pitchAndFamily & 3) == kFixedPitch);
  switch (pitchAndFamily & 0xF0) {
    case kFamilyRoman: font.setStyleHint(QFont::Serif); break;
    case kFamilySwiss: font.setStyleHint(QFont::SansSerif); break;
    case kFamilyModern: font.setStyleHint(QFont::Monospace); break;
    case kFamilyScript: font.setStyleHint(QFont::Cursive); break;
    case kFamilyDecorative: font.setStyleHint(QFont::Decorative); break;
    default: break;
  }
  if (record[kQuality] == kNonAntialiasedQuality) {
    font.setStyleStrategy(QFont::NoAntialias);
  } else if (record[kQuality] == kAntialiasedQuality) {
    font.setStyleStrategy(QFont::PreferAntialias);
  }
  return font;
}

FontRecord RecordFromFont(const QFont& font) {
  // Zero-initialised, so width, unused bytes, the quality when neither strategy is set, and the
  // rest of the face field stay zero; the face name is therefore always zero-terminated.
  FontRecord r{};
  int pixels = font.pixelSize();
  if (pixels <= 0 && font.pointSizeF() > 0)
    pixels = static_cast<int>(std::lround(font.pointSizeF() * 96.0 / 72.0));
  PutLe32(&r, kHeight, pixels > 0 ? -pixels : 0);
  PutLe32(&r, kWidth, 0);
  PutLe32(&r, kEscapement, 0);
  PutLe32(&r, kOrientation, 0);
  PutLe32(&r, kWeight, static_cast<int32_t>(font.weight()));
  r[kItalic] = font.italic() ? 1 : 0;
  r[kUnderline] = font.underline() ? 1 : 0;
  r[kStrikeOut] = font.strikeOut() ? 1 : 0;
  r[kCharset] = kDefaultCharset;
  if (font.styleStrategy() & QFont::NoAntialias) {
    r[kQuality] = kNonAntialiasedQuality;
  } else if (font.styleStrategy() & QFont::PreferAntialias) {
    r[kQuality] = kAntialiasedQuality;
  }
  uint8_t family = 0;
  switch (font.styleHint()) {
    case QFont::Serif: family = kFamilyRoman; break;
    case QFont::SansSerif: family = kFamilySwiss; break;
    case QFont::Monospace:
    case QFont::TypeWriter: family = kFamilyModern; break;
    case QFont::Cursive: family = kFamilyScript; break;
    case QFont::Decorative: family = kFamilyDecorative; break;
    default: break;
  }
  r[kPitchAndFamily] = static_cast<unsigned char>(family | (font.fixedPitch() ? kFixedPitch : kVariablePitch));
  // The face name: at most 31 bytes, never ending inside a UTF-8 sequence.
  QByteArray face = font.family().toUtf8();
  // Example: a face whose bytes 30 and 31 form one two-byte character starts with length 31; byte
  // 31 is a continuation byte, so length drops to 30 and the whole character is left out.
  int length = std::min<int>(face.size(), kFaceSize - 1);
  while (length > 0 && length < face.size() && (uint8_t(face[length]) & 0xC0) == 0x80) --length;
  std::memcpy(&r[kFace], face.constData(), static_cast<size_t>(length));
  return r;
}

QColor ColorFromColorRef(uint32_t value) {
  // The low byte is red: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF; the top byte is
  // ignored.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

uint32_t ColorRefFromColor(const QColor& color) {
  // Alpha is not stored, so a round trip always gives an opaque colour.
  return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16;
}

}  // namespace tarvolin::ui
