// Text helpers shared by the whole program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

// The pieces of text between separators, in order. Empty pieces are kept, but a separator at
// the very end adds none, and an empty text has none.
std::vector<std::string> SplitText(std::string_view text, char separator);
// The lines of text without their line ends ("\n" or "\r\n"), cut as SplitText cuts them.
std::vector<std::string> TextLines(std::string_view text);

// Position of the first occurrence of pattern in text, compared without regard to the case
// of ASCII letters, or nullptr. A null or empty text, or a null or empty pattern, gives
// nullptr. Used for command-line switches, modem replies, section headers and window titles.
const char* ContainsText(const char* text, const char* pattern);

// Case-insensitive (ASCII) equality of two texts.
bool EqualsNoCase(std::string_view a, std::string_view b);

// True when text begins with prefix, ignoring ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Copies at most maxChars characters of text (a fixed-size text field of the program's
// records keeps maxChars characters plus its terminator).
std::string Truncated(std::string_view text, size_t maxChars);

// Like Truncated, for text that may be UTF-8 (caller names and numbers): at most maxBytes
// bytes, cut before a character whose bytes would not all fit, so that no character is cut
// in the middle. Bytes that are not UTF-8 count as one character each.
std::string TruncatedText(std::string_view text, size_t maxBytes);

// printf-style formatting into a std::string (no length limit).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from outside (the telephone line) made safe to show and store: control characters
// (C0, DEL and the C1 range U+0080 to U+009F, which terminals obey) and bytes that are not
// UTF-8 become '?' (with escape: "\xNN" for each such byte); printable ASCII and well-formed
// UTF-8 stay as they are.
std::string PrintableText(std::string_view text, bool escape = false);
// The length of the printable character at text[at]: 1 for printable ASCII, 2 to 4 for a
// well-formed UTF-8 sequence that is not a C1 control, 0 for a byte that is not printable.
size_t PrintableSequenceLength(std::string_view text, size_t at);

// Collapses runs of blanks (space, tab, CR, LF) into one space.
std::string CollapseBlanks(std::string_view text);

}  // namespace tarvolin
