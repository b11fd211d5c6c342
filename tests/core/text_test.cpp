#include "core/text.h"

#include <gtest/gtest.h>

namespace tarvolin {
namespace {

struct ContainsCase {
  const char* text;
  const char* pattern;
  int position;  // -1: not found
};

TEST(ContainsText, Table) {
  const ContainsCase cases[] = {
      {"tarvolin /RUN", "/run", 9},
      {"-x/runy", "/run", 2},
      {"OK", "ok", 0},
      {"\r\nVCON\r\n", "vcon", 2},
      {"abc", "abcd", -1},
      {"", "a", -1},
      {"abc", "", -1},
      {"Tarvolin tray", "TARVOLIN TRAY", 0},
      {"ZYXEL3N", "Zyxel3N", 0},
  };
  for (const auto& c : cases) {
    const char* found = ContainsText(c.text, c.pattern);
    if (c.position < 0) {
      EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
    } else {
      ASSERT_NE(found, nullptr) << c.text << " / " << c.pattern;
      EXPECT_EQ(found - c.text, c.position) << c.text << " / " << c.pattern;
    }
  }
  EXPECT_EQ(ContainsText(nullptr, "a"), nullptr);
  EXPECT_EQ(ContainsText("a", nullptr), nullptr);
}

TEST(SplitText, PiecesBetweenSeparators) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a?b", {"a", "b"}},
      {"a??b", {"a", "", "b"}},
      {"?a", {"", "a"}},
      {"a?", {"a"}},  // the last separator adds no empty piece
      {"?", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, '?'), c.pieces) << c.text;
  EXPECT_EQ(TextLines("one\r\ntwo\n\nthree\r"), (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_EQ(TextLines("keeps\rinside\r\n"), (std::vector<std::string>{"keeps\rinside"}));
}

TEST(CollapseBlanks, RunsBecomeOneSpace) {
  EXPECT_EQ(CollapseBlanks("AT  Z\r\n\r\nOK\t x"), "AT Z OK x");
}

// Caller text is cut to a byte budget at a character boundary: a character whose bytes do
// not all fit is left out whole, and stray bytes count as one character each.
TEST(TruncatedText, CutsAtCharacterBoundaries) {
  struct Case {
    const char* text;
    size_t max;
    const char* expected;
  } cases[] = {
      {"K\xC3\xA4the M\xC3\xBCller-L\xC3\xBC" "denscheidt-B\xC3\xB6hm", 31,
       "K\xC3\xA4the M\xC3\xBCller-L\xC3\xBC" "denscheidt-B"},
      {"ab\xC3\xA4", 3, "ab"},
      {"ab\xC3\xA4", 4, "ab\xC3\xA4"},
      {"a\xE2\x82\xAC", 3, "a"},            // three-byte euro sign
      {"a\xF0\x9F\x93\x9E", 4, "a"},        // four-byte telephone
      {"a\xF0\x9F\x93\x9E" "b", 5, "a\xF0\x9F\x93\x9E"},
      {"ab\xC3", 2, "ab"},
      {"abc\xFF\xFE", 4, "abc\xFF"},         // not UTF-8: byte by byte
      {"abc\xC3(", 4, "abc\xC3"},            // a broken sequence is a byte of its own
      {"5551234", 31, "5551234"},
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncatedText(c.text, c.max), c.expected) << c.text << " / " << c.max;
  }
}

TEST(PrintableText, LineTextIsMadeSafeToShow) {
  struct Case {
    std::string in, replaced, escaped;
  };
  const Case cases[] = {
      {"SMITH JOHN", "SMITH JOHN", "SMITH JOHN"},
      {"K\xc3\xa4the M\xc3\xbcller", "K\xc3\xa4the M\xc3\xbcller", "K\xc3\xa4the M\xc3\xbcller"},
      {"\xe2\x82\xac 5 \xf0\x9f\x93\x9e", "\xe2\x82\xac 5 \xf0\x9f\x93\x9e", "\xe2\x82\xac 5 \xf0\x9f\x93\x9e"},
      {"A\x1b[2JB", "A?[2JB", "A\\x1b[2JB"},                 // ESC (C0)
      {"A\x9b" "2JB", "A?2JB", "A\\x9b2JB"},                   // CSI as a raw byte (C1)
      {"A\xc2\x9b" "2JB", "A??2JB", "A\\xc2\\x9b2JB"},        // CSI encoded in UTF-8 (U+009B)
      {"tab\there\x7f", "tab?here?", "tab\\x09here\\x7f"},
      {"M\xfcller", "M?ller", "M\\xfcller"},                   // Latin-1, not UTF-8
      {"\xc0\xaf", "??", "\\xc0\\xaf"},                        // overlong '/'
      {"\xed\xa0\x80", "???", "\\xed\\xa0\\x80"},             // a surrogate
      {"cut \xe2\x82", "cut ??", "cut \\xe2\\x82"},            // a sequence cut short
      {std::string("nul\0x", 5), "nul?x", "nul\\x00x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableText(c.in), c.replaced) << c.in;
    EXPECT_EQ(PrintableText(c.in, true), c.escaped) << c.in;
  }
}

}  // namespace
}  // namespace tarvolin
