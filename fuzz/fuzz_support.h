// What the fuzz bodies share: the checks of a reader's promises, the taking apart of an
// input, and the process's one-time set-up (scratch folder, program log).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvolin::fuzz {

// A broken promise of a reader: say which and stop, so the fuzzer keeps the input.
[[noreturn]] void Broken(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Broken(what);
}

// Makes the scratch folder and opens the program log there, once per process.
void SetUpOnce();

// Takes the input apart: bytes, numbers and texts from the front.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Number(uint32_t limit) {  // 0 .. limit - 1
    uint32_t v = Byte();
    v = v << 8 | Byte();
    return limit ? v % limit : 0;
  }
  // Bytes up to the next zero byte (which is dropped), or the rest.
  std::string Text() {
    size_t end = pos_;
    while (end < size_ && data_[end] != 0) ++end;
    std::string text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
    pos_ = end < size_ ? end + 1 : end;
    return text;
  }
  std::string Bytes(size_t count) {
    count = std::min(count, size_ - pos_);
    std::string bytes(reinterpret_cast<const char*>(data_ + pos_), count);
    pos_ += count;
    return bytes;
  }
  std::string Rest() { return Bytes(size_ - pos_); }
  bool AtEnd() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace tarvolin::fuzz
