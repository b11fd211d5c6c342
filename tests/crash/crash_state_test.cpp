// The reporter's crash count and restart record.
#include "crash/crash_state.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

TEST(CrashState, TextRoundTripsAndDamagedLinesAreSkipped) {
  CrashState state;
  state.crashCount = 5;
  state.restartTimes = {1000, 1200, 1500};
  const CrashState back = ParseCrashState(FormatCrashState(state));
  EXPECT_EQ(back.crashCount, 5);
  EXPECT_EQ(back.restartTimes, state.restartTimes);

  // A restart line is skipped when it has no number, a non-number, or two numbers, and so are
  // unknown lines. The negative "crashes -4" is also skipped, so the earlier count of 2 stands.
  const CrashState damaged = ParseCrashState("crashes 2\nrestart\nrestart abc\nrestart 7 8\ngarbage\nrestart 9\ncrashes -4\n");
  EXPECT_EQ(damaged.crashCount, 2);
  EXPECT_EQ(damaged.restartTimes, std::vector<int64_t>{9});
  EXPECT_EQ(ParseCrashState("").crashCount, 0);
}

// The window is 600 seconds: now - 600 falls out of it and now - 599 is inside. Times after now
// still count as recent. A restart is allowed only while fewer than three are recent.
TEST(CrashState, AtMostThreeRestartsWithinTenMinutes) {
  const int64_t now = 1'000'000;
  struct Case {
    const char* what;
    std::vector<int64_t> restarts;
    int recent;
    bool allowed;
  } cases[] = {
      {"none yet", {}, 0, true},
      {"two recent", {now - 100, now - 10}, 2, true},
      {"three recent", {now - 500, now - 100, now - 10}, 3, false},
      {"three, the oldest just out of the window", {now - 600, now - 100, now - 10}, 2, true},
      {"three, the oldest just inside", {now - 599, now - 100, now - 10}, 3, false},
      {"many old ones", {now - 5000, now - 4000, now - 3000, now - 2000}, 0, true},
      {"clock set back: future times count", {now + 50, now + 60, now + 70}, 3, false},
  };
  for (const Case& c : cases) {
    CrashState state;
    state.restartTimes = c.restarts;
    EXPECT_EQ(RecentRestarts(state, now), c.recent) << c.what;
    EXPECT_EQ(RestartAllowed(state, now), c.allowed) << c.what;
  }
}

TEST(CrashState, RecordingARestartDropsTheOnesOutOfTheWindow) {
  CrashState state;
  state.restartTimes = {100, 200, 900};
  // At 1000, both 100 and 200 are at least 600 seconds old and are dropped, while 900 stays and
  // 1000 is appended.
  RecordRestart(&state, 1000);
  EXPECT_EQ(state.restartTimes, (std::vector<int64_t>{900, 1000}));
}

TEST(CrashState, FileInTheFolderKeepsTheState) {
  // TempHome gives the test its own home, so the private folder starts with no state file and
  // loads as zero.
  testing::TempHome home;
  const std::string folder = PrivateTempDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(LoadCrashState(folder).crashCount, 0);
  CrashState state;
  state.crashCount = 3;
  state.restartTimes = {42};
  ASSERT_TRUE(SaveCrashState(folder, state));
  const CrashState back = LoadCrashState(folder);
  EXPECT_EQ(back.crashCount, 3);
  EXPECT_EQ(back.restartTimes, std::vector<int64_t>{42});
}

}  // namespace
}  // namespace tarvolin
