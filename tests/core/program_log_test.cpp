#include "core/program_log.h"

#include <gtest/gtest.h>

namespace tarvolin {
namespace {

class ProgramLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }
};

TEST_F(ProgramLogTest, PrefixesGiveTheTimeSinceThePreviousLine) {
  struct Case {
    uint32_t gap;
    const char* prefix;
  } cases[] = {
      {0, "    0  "},
      {250, "  250  "},
      {99999, "99999  "},
      {125000, " 2.05  "},
      {7200000, "120.00  "},
  };
  uint32_t now = 1000;
  AppendLogLineAt("first", now);
  for (const auto& c : cases) {
    now += c.gap;
    AppendLogLineAt("line", now);
    EXPECT_EQ(ProgramLogLines().back(), std::string(c.prefix) + "line") << c.gap;
  }
  EXPECT_EQ(ProgramLogLines().front(), "    0  first");
}

TEST_F(ProgramLogTest, TrailingBlanksAreRemoved) {
  AppendLogLineAt("COM1: ring\r\n \t", 5);
  EXPECT_EQ(ProgramLogLines().back(), "    0  COM1: ring");
  EXPECT_EQ(TrimLogMessage(" "), " ");  // the first character stays
}

TEST_F(ProgramLogTest, KeepsTheNewest1001Lines) {
  for (int i = 0; i < 1500; ++i) Log("line %d", i);
  auto lines = ProgramLogLines();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_NE(lines.front().find("line 499"), std::string::npos);
  EXPECT_NE(lines.back().find("line 1499"), std::string::npos);
}

TEST_F(ProgramLogTest, LinesAreDroppedWithoutAStore) {
  CloseProgramLog();
  Log("lost");
  OpenProgramLog(false);
  EXPECT_TRUE(ProgramLogLines().empty());
}

TEST_F(ProgramLogTest, LongMessagesAreCutAt1024) {
  std::string big(3000, 'x');
  Log("%s", big.c_str());
  EXPECT_EQ(ProgramLogLines().back().size(), std::string("    0  ").size() + 1024);
}

TEST_F(ProgramLogTest, CopyTextIsFramedAndBounded) {
  AppendLogLineAt("a", 1);
  AppendLogLineAt("b", 2);
  EXPECT_EQ(ProgramLogCopyText(), "\r\n\r\n---- Log ----\r\n    0  a\r\n    1  b\r\n---- end ----\r\n");
  std::string big(1000, 'y');
  for (int i = 0; i < 1001; ++i) Log("%s", big.c_str());
  std::string copy = ProgramLogCopyText();
  EXPECT_LE(copy.size(), kLogCopyLimit);
  EXPECT_GT(copy.size(), kLogCopyLimit - 2000);
  EXPECT_EQ(copy.substr(copy.size() - 15), "---- end ----\r\n");
}

}  // namespace
}  // namespace tarvolin
