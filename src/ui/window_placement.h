// Window placement memory: the "dlg%u" settings, a 44-byte record shaped like the
// desktop platform's window placement (length, flags, show state, minimised and maximised
// positions, normal rectangle; little-endian 32-bit fields).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin::ui {

constexpr uint32_t kPlacementSize = 44;

enum PlacementShow : uint32_t {
  kShowHidden = 0,
  kShowNormal = 1,
  kShowMinimized = 2,
  kShowMaximized = 3,
};

struct WindowPlacement {
  uint32_t flags = 0;
  uint32_t show = kShowNormal;
  int32_t min_x = -1, min_y = -1, max_x = -1, max_y = -1;
  // The window's normal (not maximised) rectangle: left, top, right, bottom.
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

std::vector<uint8_t> EncodePlacement(const WindowPlacement& placement);
// Nothing unless the record is 44 bytes long and its length field says 44.
std::optional<WindowPlacement> DecodePlacement(const std::vector<uint8_t>& bytes);

// The setting name of a window kind ("dlg149").
std::string PlacementSettingName(uint32_t templateId);
std::optional<WindowPlacement> ReadPlacement(uint32_t templateId);
void SavePlacement(uint32_t templateId, const WindowPlacement& placement);

}  // namespace tarvolin::ui
