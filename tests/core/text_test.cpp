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

}  // namespace
}  // namespace tarvolin
