/*
 * Loads and saves one serial port's settings under "COM<n>_" keys of the settings store and
 * converts its window-title list between a vector and tab-joined text. LoadPortSettings starts
 * every field from its default and takes stored values where they exist. SavePortSettings writes
 * the record back, trimming strings and the window list to what the stored fields hold. Both keep
 * the answer ring in the range 1 to kMaxAnswerRing.
 */
#include "modem/port_settings.h"

#include <algorithm>

#include "core/settings_store.h"
#include "core/text.h"

namespace tarvolin {

std::string JoinWindowList(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& entry : list) {
    // An empty entry ends the list, so {"a", "", "b"} is stored as "a".
    if (entry.empty()) break;
    if (!out.empty()) out.push_back('\t');
    out += entry;
  }
  return out;
}

std::vector<std::string> ParseWindowList(const std::string& stored) {
  std::vector<std::string> list;
  std::string text = stored.substr(0, std::min<size_t>(stored.size(), 1022));
  size_t pos = 0;
  // The `<=` lets an entry after the last tab be read; a trailing tab yields an empty entry and
  // ends the loop.
  while (pos <= text.size()) {
    size_t tab = text.find('\t', pos);
    if (tab == std::string::npos) tab = text.size();
    std::string entry = text.substr(pos, tab - pos);
    if (entry.empty()) break;
    list.push_back(entry);
    pos = tab + 1;
  }
  return list;
}

std::vector<std::string> WindowListThatFits(const std::vector<std::string>& list, size_t capacity) {
  std::vector<std::string> out;
  if (capacity < 3) return out;
  size_t used = 0;
  for (const std::string& entry : list) {
    // Each entry costs its length plus one separator, and the total may reach capacity - 2. With
    // capacity 10, "abc" uses 4, and "defg" would need 9 > 8, so it is left out.
    if (entry.empty() || used + entry.size() + 1 > capacity - 3 + 1) break;
    out.push_back(entry);
    used += entry.size() + 1;
  }
  return out;
}

// 0 becomes 1 and 20 becomes 15.
uint32_t ClampAnswerRing(uint32_t rings) { return std::clamp<uint32_t>(rings, 1, kMaxAnswerRing); }

uint32_t AnswerRing(const std::string& portName) {
  return ClampAnswerRing(GetDword((portName + "_rings").c_str(), kDefaultAnswerRing));
}

std::unique_ptr<PortSettings> LoadPortSettings(int portNumber) {
  auto record = std::make_unique<PortSettings>();
  record->port_name = Truncated("COM" + std::to_string(portNumber), 7);
  const std::string& p = record->port_name;
  record->enabled = GetDword((p + "_enabled").c_str(), 0);
  record->baud_rate = GetDword((p + "_baud_rate").c_str(), 115200);
  record->parity = GetDword((p + "_parity").c_str(), 0);  // no parity (8N1) unless stored
  record->stop_bits = GetDword((p + "_stop_bits").c_str(), 0);
  record->byte_size = GetDword((p + "_byte_size").c_str(), 8);
  GetString((p + "_modem_type").c_str(), &record->modem_type, 64);
  GetString((p + "_behaviour").c_str(), &record->behaviour, 64);
  std::string windows;
  if (GetString((p + "_wnd").c_str(), &windows, 1024)) record->windows = ParseWindowList(windows);
  // Set first as the default, so port 1 maps to /dev/ttyS0 unless a stored "COM1_device" value
  // takes over.
  record->device = "/dev/ttyS" + std::to_string(portNumber - 1);
  GetString((p + "_device").c_str(), &record->device, 1024);
  record->rings = AnswerRing(p);
  return record;
}

void SavePortSettings(int portNumber, const PortSettings& record) {
  std::string p = "COM" + std::to_string(portNumber);
  SetDword((p + "_enabled").c_str(), record.enabled);
  SetDword((p + "_baud_rate").c_str(), record.baud_rate);
  SetDword((p + "_byte_size").c_str(), record.byte_size);
  SetDword((p + "_parity").c_str(), record.parity);
  SetDword((p + "_stop_bits").c_str(), record.stop_bits);
  SetString((p + "_modem_type").c_str(), Truncated(record.modem_type, 63));
  SetString((p + "_behaviour").c_str(), Truncated(record.behaviour, 63));
  SetString((p + "_wnd").c_str(), JoinWindowList(WindowListThatFits(record.windows, 1024)));
  // An empty device is not written, so a device stored earlier stays.
  if (!record.device.empty()) SetString((p + "_device").c_str(), record.device);
  SetDword((p + "_rings").c_str(), ClampAnswerRing(record.rings));
}

}  // namespace tarvolin
