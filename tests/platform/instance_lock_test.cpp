// The single-instance lock as a plain user meets a lock file left by another user.
#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/paths.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;

// 0 when a fresh InstanceLock's Acquire() gives expected and, for a failure, a reason that
// holds says; else a code naming the difference.
int AcquireGives(int expected, const char* says) {
  InstanceLock lock;
  int got = lock.Acquire();
  if (got != expected) return 10 + (got == kInstanceFree ? 0 : got == kInstanceAlreadyExists ? 1 : 2);
  if (got == kInstanceFree) return lock.Held() ? 0 : 3;
  if (lock.FailureText().find(says) == std::string::npos) return 4;
  if (lock.FailureText().find(InstanceLockPath()) == std::string::npos) return 5;
  return 0;
}

TEST(InstanceLock, ALockFileOfAnotherUserIsUsedReadOnly) {
  const bool as_other = testing::CanRunAsOtherUser();
  struct Case {
    const char* what;
    mode_t mode;  // of the lock file: as root, the mode another user's file has for us
    bool held_by_another;
    int expected;
    const char* says;
  } cases[] = {
      {"readable, free", as_other ? 0644u : 0444u, false, kInstanceFree, ""},
      {"readable, held", as_other ? 0644u : 0444u, true, kInstanceAlreadyExists, "holds"},
      {"not readable", as_other ? 0600u : 0000u, false, kInstanceAccessDenied, "Permission denied"},
  };
  for (const Case& c : cases) {
    TempHome home(false);
    InstanceLock holder;
    ASSERT_EQ(holder.Acquire(), kInstanceFree) << c.what;
    if (!c.held_by_another) holder.Release();
    ASSERT_EQ(chmod(InstanceLockPath().c_str(), c.mode), 0);
    int code;
    if (as_other) {
      ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
      // The run folder is private (0750) by default; here it is shared on purpose.
      ASSERT_EQ(chmod((home.path() + "/run").c_str(), 0755), 0);
      code = testing::RunAsUser(testing::kNobodyId, [&] { return AcquireGives(c.expected, c.says); });
    } else {
      code = AcquireGives(c.expected, c.says);
    }
    EXPECT_EQ(code, 0) << c.what;
  }
}

// The data directory's lock: one holder, named to the next; a path that is not a folder of
// its own is not locked through.
TEST(DataDirectoryLock, OneHolderWhoIsNamedToTheNext) {
  TempHome home(false);
  const std::string folder = home.File("data");
  ASSERT_TRUE(MakeDirectories(folder));
  DataDirectoryLock first, second;
  ASSERT_EQ(first.Acquire(folder + "/"), kInstanceFree) << first.FailureText();
  EXPECT_EQ(second.Acquire(folder), kInstanceAlreadyExists);
  EXPECT_NE(second.FailureText().find("another engine (process " + std::to_string(getpid())), std::string::npos)
      << second.FailureText();
  EXPECT_NE(second.FailureText().find("uses the data directory " + folder), std::string::npos) << second.FailureText();
  EXPECT_FALSE(second.Held());
  first.Release();
  EXPECT_EQ(second.Acquire(folder), kInstanceFree) << second.FailureText();

  ASSERT_EQ(symlink(folder.c_str(), home.File("link").c_str()), 0);
  testing::WriteTestFile(home.File("file"), "x");
  for (const std::string& path : {home.File("link"), home.File("file")}) {
    DataDirectoryLock lock;
    EXPECT_EQ(lock.Acquire(path), kInstanceNotTrusted) << path;
    EXPECT_FALSE(lock.Held()) << path;
  }
}

}  // namespace
}  // namespace tarvolin
