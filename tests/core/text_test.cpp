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

TEST(CollapseBlanks, RunsBecomeOneSpace) {
  EXPECT_EQ(CollapseBlanks("AT  Z\r\n\r\nOK\t x"), "AT Z OK x");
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
