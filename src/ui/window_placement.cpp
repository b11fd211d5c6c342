/*
 * Stores each window kind's placement as a 44-byte binary setting named "dlg" followed by the
 * template number. EncodePlacement writes eleven 32-bit fields, the length first, in little-endian
 * order with Put, and DecodePlacement reads them back with Get, refusing records of the wrong
 * size. ReadPlacement and SavePlacement join these to the settings store.
 */
#include "ui/window_placement.h"

#include <cstring>

#include "core/settings_store.h"

namespace tarvolin::ui {

namespace {

void Put(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  // Low byte first whatever the host's byte order; 44 is written as 0x2C, 0, 0, 0.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const std::vector<uint8_t>& in, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
  return value;
}

}  // namespace

std::vector<uint8_t> EncodePlacement(const WindowPlacement& p) {
  std::vector<uint8_t> out(kPlacementSize, 0);
  // Signed fields are cast to uint32_t: -1 is stored as 0xFFFFFFFF and becomes -1 again on decode.
  const uint32_t fields[] = {kPlacementSize,
                             p.flags,
                             p.show,
                             static_cast<uint32_t>(p.min_x),
                             static_cast<uint32_t>(p.min_y),
                             static_cast<uint32_t>(p.max_x),
                             static_cast<uint32_t>(p.max_y),
                             static_cast<uint32_t>(p.left),
                             static_cast<uint32_t>(p.top),
                             static_cast<uint32_t>(p.right),
                             static_cast<uint32_t>(p.bottom)};
  for (size_t i = 0; i < 11; ++i) Put(out, i * 4, fields[i]);
  return out;
}

std::optional<WindowPlacement> DecodePlacement(const std::vector<uint8_t>& bytes) {
  // Both the byte count and the length field must be 44, so a truncated record gives nothing.
  if (bytes.size() != kPlacementSize || Get(bytes, 0) != kPlacementSize) return std::nullopt;
  WindowPlacement p;
  p.flags = Get(bytes, 4);
  p.show = Get(bytes, 8);
  p.min_x = static_cast<int32_t>(Get(bytes, 12));
  p.min_y = static_cast<int32_t>(Get(bytes, 16));
  p.max_x = static_cast<int32_t>(Get(bytes, 20));
  p.max_y = static_cast<int32_t>(Get(bytes, 24));
  p.left = static_cast<int32_t>(Get(bytes, 28));
  p.top = static_cast<int32_t>(Get(bytes, 32));
  p.right = static_cast<int32_t>(Get(bytes, 36));
  p.bottom = static_cast<int32_t>(Get(bytes, 40));
  return p;
}

std::string PlacementSettingName(uint32_t templateId) {
  return "dlg" + std::to_string(templateId);
}

std::optional<WindowPlacement> ReadPlacement(uint32_t templateId) {
  std::string bytes;
  // A value of any other type, or no value, gives nothing.
  if (ReadValueBytes(PlacementSettingName(templateId).c_str(), &bytes) != kSettingBinary)
    return std::nullopt;
  return DecodePlacement(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void SavePlacement(uint32_t templateId, const WindowPlacement& placement) {
  std::vector<uint8_t> bytes = EncodePlacement(placement);
  WriteValue(PlacementSettingName(templateId).c_str(), bytes.data(),
             static_cast<uint32_t>(bytes.size()), kSettingBinary);
}

}  // namespace tarvolin::ui
