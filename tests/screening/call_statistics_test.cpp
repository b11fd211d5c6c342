// The call statistics of a known log: counts per day and month, the top callers, and the
// blocked calls given to the rule that blocks each number; tarvolinctl stats prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/settings_store.h"
#include "records/caller_log.h"
#include "screening/call_statistics.h"
#include "screening/screen_list.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

std::string Entry(const char* date, const char* number, const char* name, const char* recordings, const char* keys,
                  int incoming = 1) {
  return std::to_string(incoming) + "," + date + ",10:00:00,COM1," + number + "," + name + ",\"" + recordings + "\"," +
         keys + "\r\n";
}

TEST(CallStatistics, CountsOfAKnownLog) {
  testing::TempHome home;
  std::string error;
  ScreenList block(GetDataDirectory(kBlockListFileName));
  ASSERT_TRUE(block.Add("1900*", "premium", &error)) << error;
  testing::WriteTestFile(GetDataDirectory(kCallerLogFileName),
                         Entry("2025-11-30", "5551234", "OLD", "", "") +           // outside the year
                             Entry("2026-06-01", "5551234", "", "", "") +          // a month, not a day
                             Entry("2026-12-12", "5551234", "SMITH", "4|/r/a.wav", "") +
                             Entry("2026-12-12", "5551234", "", "", "") +
                             Entry("2026-12-12", "19001234", "", "", "blocked") +
                             Entry("2026-12-13", "P", "", "", "blocked 12") +
                             Entry("2026-12-13", "5550000", "", "", "blocked") +   // only known callers
                             Entry("2026-12-13", "5559999", "", "", "", 0) +       // outgoing: not counted
                             Entry("2026-12-13", "19005555", "", "", "blocked"));
  const CallStatistics stats = ComputeCallStatistics(GetDataDirectory(kCallerLogFileName), "2026-12-13");
  ASSERT_EQ(stats.days.size(), 30u);
  EXPECT_EQ(stats.days.front().period, "2026-11-14");
  EXPECT_EQ(stats.days.back().period, "2026-12-13");
  const CallCounts& d12 = stats.days[28];
  EXPECT_EQ(d12.period, "2026-12-12");
  EXPECT_EQ(d12.calls, 3);
  EXPECT_EQ(d12.messages, 1);
  EXPECT_EQ(d12.missed, 1);
  EXPECT_EQ(d12.blocked, 1);
  const CallCounts& d13 = stats.days[29];
  EXPECT_EQ(d13.calls, 3);
  EXPECT_EQ(d13.blocked, 3);
  ASSERT_EQ(stats.months.size(), 12u);
  EXPECT_EQ(stats.months.front().period, "2026-01");
  EXPECT_EQ(stats.months.back().period, "2026-12");
  EXPECT_EQ(stats.months.back().calls, 6);
  EXPECT_EQ(stats.months[5].period, "2026-06");
  EXPECT_EQ(stats.months[5].missed, 1);
  EXPECT_EQ(stats.total, 8);
  ASSERT_FALSE(stats.top.empty());
  EXPECT_EQ(stats.top[0].number, "5551234");
  EXPECT_EQ(stats.top[0].calls, 4);
  EXPECT_EQ(stats.top[0].name, "SMITH");
  ASSERT_EQ(stats.rules.size(), 3u);
  EXPECT_EQ(stats.rules[0].rule, "block list 1900*");
  EXPECT_EQ(stats.rules[0].calls, 2);
  const std::string text = FormatCallStatistics(stats);
  EXPECT_NE(text.find("2026-12-12      3        1      1       1"), std::string::npos) << text;
  EXPECT_NE(text.find("      1  only known callers"), std::string::npos) << text;

  // tarvolinctl stats prints the same figures (today's date is the machine's, so only the
  // parts that do not depend on it are compared).
  const std::string command = std::string(TARVOLIN_BIN_DIR) + "/tarvolinctl stats";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_NE(out.find("      4  5551234  SMITH"), std::string::npos) << out;
  EXPECT_NE(out.find("      2  block list 1900*"), std::string::npos) << out;
  EXPECT_NE(out.find("incoming calls in the log: 8"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarvolin
