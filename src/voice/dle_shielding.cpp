#include "voice/dle_shielding.h"

namespace tarvolin {

UnshieldedStream RemoveDleShielding(const uint8_t* data, size_t size) {
  UnshieldedStream result;
  if (!data) return result;
  result.data.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != kDle) {
      result.data.push_back(data[i]);
      continue;
    }
    if (i + 1 >= size) {
      result.trailingDle = true;
      break;
    }
    const uint8_t next = data[++i];
    if (next == kDle)
      result.data.push_back(kDle);
    else
      result.codes.push_back(next);
  }
  return result;
}

}  // namespace tarvolin
