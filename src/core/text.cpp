/*
 * Provides shared text helpers: ASCII case-insensitive matching, byte-limited copies that keep
 * UTF-8 characters whole, printf formatting into strings, reduction of text to printable
 * characters, and splitting into pieces and lines. Lower folds only A to Z, so all other bytes
 * compare exactly as stored. PrintableText is built on PrintableSequenceLength, TruncatedText on
 * Utf8SequenceLength, which checks only the lead byte range and the continuation bytes, and
 * TextLines on SplitText.
 */
#include "core/text.h"

#include <cstdint>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarvolin {

namespace {
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

const char* ContainsText(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  const size_t n = std::strlen(pattern);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && Lower(p[i]) == Lower(pattern[i])) ++i;
    if (i == n) return p;
    if (!p[i]) return nullptr;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Truncated(std::string_view text, size_t maxChars) {
  return std::string(text.substr(0, std::min(text.size(), maxChars)));
}

namespace {

// Length of the UTF-8 sequence that starts at text[at], or 1 when it is not a whole,
// well-formed sequence (a stray byte stands for itself).
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  // Leads 0x80 to 0xC1 and above 0xF4 keep length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string TruncatedText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    const size_t length = Utf8SequenceLength(text, end);
    // Example: "aé" (61 C3 A9) with maxBytes 2 keeps only "a", since the two-byte é would end at
    // byte 3.
    if (end + length > maxBytes) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This first pass only measures. It works on a copy because vsnprintf consumes the va_list, and
  // args is needed again for the real write.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // Room for the terminator vsnprintf writes, which is trimmed afterwards. An empty result or a
    // format error leaves out empty.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_blank = false;
  for (char c : text) {
    // Leading and trailing runs also become one space; nothing is trimmed.
    if (IsBlank(c)) {
      if (!in_blank) out.push_back(' ');
      in_blank = true;
    } else {
      out.push_back(c);
      in_blank = false;
    }
  }
  return out;
}

size_t PrintableSequenceLength(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c >= 0x20 && c < 0x7f) return 1;
  // A well-formed UTF-8 sequence of 2 to 4 bytes, not overlong, no surrogate, at most U+10FFFF.
  const size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t code = length == 2 ? c & 0x1fu : length == 3 ? c & 0x0fu : c & 0x07u;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3fu);
  }
  // Two-byte leads start at 0xC2, so they can't be overlong. E0 80 80 decodes to 0 and is refused,
  // as is a surrogate such as ED A0 80 (U+D800).
  if (length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10ffff)) return 0;
  if (code >= 0x80 && code <= 0x9f) return 0;  // C1 controls act on terminals
  return length;
}

std::string PrintableText(std::string_view text, bool escape) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = PrintableSequenceLength(text, i);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // Each refused byte is handled alone and scanning resumes at the next byte, so the
    // continuation bytes of a broken sequence are each replaced too. ESC becomes \x1b here.
    if (escape) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back('?');
    }
    ++i;
  }
  return out;
}

std::vector<std::string> SplitText(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    pieces.emplace_back(text.substr(start, end - start));
    // start moves past the separator, so a separator at the very end leaves start equal to size
    // and ends the loop without an empty piece: "a,,b," gives "a", "", "b".
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines = SplitText(text, '\n');
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

}  // namespace tarvolin
