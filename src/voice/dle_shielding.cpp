/*
 * Removes DLE doubling in place: the pointer form carries a lone trailing DLE across calls so that
 * a pair split between two reads still pairs up, and the vector form runs it once over a whole
 * captured stream.
 */
#include "voice/dle_shielding.h"

namespace tarvolin {

// out never passes i, so each byte is read before it can be overwritten; for example 16 16 7 16 9
// keeps 16 7, appends 9 to codes and returns 2.
size_t RemoveDleShielding(uint8_t* data, size_t count, bool* pendingDle, std::string* codes) {
  size_t out = 0;
  size_t i = 0;
  if (*pendingDle && count > 0) {
    *pendingDle = false;
    if (data[0] == kDle) {
      data[out++] = kDle;
    } else {
      codes->push_back(static_cast<char>(data[0]));
    }
    i = 1;
  }
  for (; i < count; ++i) {
    uint8_t b = data[i];
    if (b != kDle) {
      data[out++] = b;
    } else if (i + 1 < count) {
      uint8_t code = data[++i];
      if (code == kDle) {
        data[out++] = kDle;
      } else {
        codes->push_back(static_cast<char>(code));
      }
    } else {
      *pendingDle = true;
    }
  }
  return out;
}

UnshieldedStream RemoveDleShielding(const uint8_t* data, size_t size) {
  UnshieldedStream result;
  if (!data) return result;
  result.data.assign(data, data + size);
  std::string codes;
  result.data.resize(RemoveDleShielding(result.data.data(), size, &result.trailingDle, &codes));
  result.codes.assign(codes.begin(), codes.end());
  return result;
}

}  // namespace tarvolin
