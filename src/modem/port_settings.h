// The per-port settings record ("COM<n>_enabled", "COM<n>_baud_rate" and the rest) and the
// stored form of its list of other applications' window titles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvolin {

// The per-port settings ("COM<n>_enabled" and so on).
struct PortSettings {
  std::string port_name;      // "COM<n>", at most 7 characters
  uint32_t enabled = 0;
  uint32_t baud_rate = 115200;
  uint32_t parity = 0;        // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t stop_bits = 0;     // 0 one, 1 one and a half, 2 two
  uint32_t byte_size = 8;
  std::string modem_type;     // base name of the modem command set, at most 63 characters
  std::string behaviour;      // base name of the behaviour file, at most 63 characters
  std::vector<std::string> windows;  // title fragments of other applications
  std::string device;         // "COM<n>_device": the device file, default /dev/ttyS<n-1>
  uint32_t rings = 4;         // "COM<n>_rings": the ring at which a call is answered, 1 to 15
};

constexpr uint32_t kDefaultAnswerRing = 4;
constexpr uint32_t kMaxAnswerRing = 15;
// The ring at which the port takes a call ("<port>_rings", 1 to 15, default 4); a stored
// value out of range is brought into it.
uint32_t AnswerRing(const std::string& portName);
uint32_t ClampAnswerRing(uint32_t rings);
std::unique_ptr<PortSettings> LoadPortSettings(int portNumber);
void SavePortSettings(int portNumber, const PortSettings& record);

// The stored form of a window list (entries joined by TAB) and back; an empty entry ends
// the list. ParseWindowList reads at most 1022 characters.
std::string JoinWindowList(const std::vector<std::string>& list);
std::vector<std::string> ParseWindowList(const std::string& stored);
// The leading entries of the list that fit a zero-separated field of capacity bytes ended
// by two zero bytes (the copy stops at the capacity less 3).
std::vector<std::string> WindowListThatFits(const std::vector<std::string>& list, size_t capacity);

}  // namespace tarvolin
