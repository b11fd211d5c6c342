// DLE shielding of the modem voice stream.
//
// Both directions of the serial line use the byte 16 (DLE) as an escape: a data byte 16
// travels as 16, 16, and a single 16 followed by another byte is a command (to the modem)
// or an event code (from the modem). Every voice encoder writes its output through
// PutModemByte, so a data byte 16 is always doubled and a single 16 never reaches the
// modem as data. Decoders receive data whose doubling the serial port already removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

constexpr uint8_t kDle = 16;

// Appends the data byte b to out at *written (capacity = size of out in bytes), doubling a
// DLE. Returns false and writes nothing when the byte, with its doubling, does not fit:
// the encoder then stops before the sample or block that produced it, so the input stays
// unconsumed and can be offered again.
inline bool PutModemByte(uint8_t* out, uint32_t capacity, uint32_t* written, uint8_t b) {
  uint32_t pos = *written;
  if (b == kDle) {
    if (capacity - pos < 2) return false;
    out[pos] = kDle;
    out[pos + 1] = kDle;
    *written = pos + 2;
    return true;
  }
  if (pos >= capacity) return false;
  out[pos] = b;
  *written = pos + 1;
  return true;
}

// Number of output bytes PutModemByte needs for b.
inline uint32_t ModemByteSize(uint8_t b) { return b == kDle ? 2u : 1u; }

// Removes DLE shielding in place, one read at a time: DLE DLE keeps one DLE, DLE x removes
// both and appends x to *codes. A DLE at the end of the data sets *pendingDle, and a set
// *pendingDle pairs the first byte with that earlier DLE. Returns the bytes kept.
size_t RemoveDleShielding(uint8_t* data, size_t count, bool* pendingDle, std::string* codes);

// A stream with its DLE shielding removed.
struct UnshieldedStream {
  std::vector<uint8_t> data;   // the voice data, with DLE DLE turned back into one 16
  std::vector<uint8_t> codes;  // the byte after each single DLE (command or event code), in order
  bool trailingDle = false;    // the input ended with a lone DLE whose code is missing
};

// Removes the DLE shielding from a captured modem stream (size bytes at data): DLE DLE
// becomes one data byte 16; DLE followed by any other byte is a shielded code, which is
// dropped from the data and listed in codes.
UnshieldedStream RemoveDleShielding(const uint8_t* data, size_t size);

}  // namespace tarvolin
