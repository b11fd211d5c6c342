// The UUCP lock file of a serial device: what an existing lock means, and what is left.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/serial_port.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// A pseudo-terminal to open as the serial device; the master end is held by the test.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    char name[128] = {};
    EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
    path_ = name;
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

pid_t DeadProcessId() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

std::string TextLock(pid_t pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string BinaryLock(pid_t pid) {
  int value = static_cast<int>(pid);
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

void SetAge(const std::string& path, int seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SerialLock, AnExistingLockIsJudgedByItsOwnerAndItsAge) {
  const pid_t dead = DeadProcessId();
  struct Case {
    const char* what;
    std::string content;
    int age_seconds;
    bool taken;  // whether the port can be opened
  } cases[] = {
      {"a live process", TextLock(getppid()), 3600, false},
      {"this process", TextLock(getpid()), 0, false},
      {"an empty lock being written", "", 0, false},
      {"a half-written lock", std::string("     ") + std::to_string(dead).substr(0, 1), 0, false},
      {"an empty lock left long ago", "", 60, true},
      {"a half-written lock left long ago", "     ", 60, true},
      {"a process that is gone", TextLock(dead), 0, true},
      {"a process that is gone (binary)", BinaryLock(dead), 0, true},
      {"a live process (binary)", BinaryLock(getppid()), 0, false},
  };
  for (const Case& c : cases) {
    TempHome home(false);
    PseudoTerminal pty;
    MakeDirectories(SerialLockDirectory());
    const std::string lock = SerialLockDirectory() + SerialLockName(pty.path());
    WriteTestFile(lock, c.content);
    SetAge(lock, c.age_seconds);
    SerialDevice device;
    std::string error, notes;
    EXPECT_EQ(device.Open(pty.path(), SerialLineSettings{}, &error, &notes), c.taken)
        << c.what << ": " << error;
    std::string now;
    ASSERT_TRUE(ReadWholeFile(lock, &now)) << c.what;
    if (c.taken) {
      EXPECT_EQ(now, TextLock(getpid())) << c.what;
      EXPECT_NE(notes.find("stale lock"), std::string::npos) << c.what << ": " << notes;
    } else {
      EXPECT_EQ(now, c.content) << c.what << ": a lock in use was changed";
      EXPECT_NE(error.find("in use"), std::string::npos) << c.what << ": " << error;
    }
    device.Close();
    EXPECT_EQ(FileExists(lock), !c.taken) << c.what;
    std::error_code ec;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SerialLockDirectory(), ec)) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, c.taken ? 0u : 1u) << c.what << ": files left in the lock folder";
  }
}

TEST(SerialLock, TheLockHoldsThePidFromTheStartAndGoesWithClose) {
  TempHome home(false);
  PseudoTerminal pty;
  SerialDevice first, second;
  std::string error, notes;
  ASSERT_TRUE(first.Open(pty.path(), SerialLineSettings{}, &error, &notes)) << error;
  const std::string lock = SerialLockDirectory() + SerialLockName(pty.path());
  std::string text;
  ASSERT_TRUE(ReadWholeFile(lock, &text));
  EXPECT_EQ(text, TextLock(getpid()));
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(second.Open(pty.path(), SerialLineSettings{}, &error, &notes));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  first.Close();
  EXPECT_FALSE(FileExists(lock));
  EXPECT_TRUE(second.Open(pty.path(), SerialLineSettings{}, &error, &notes)) << error;
}

// A port the service's user may not open says that permission is missing and which group
// gives it, not only the system's "Permission denied".
TEST(SerialLock, APortClosedToTheUserNamesTheGroupThatMayUseIt) {
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "needs root to act as a second user";
  const group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout";
  TempHome home(false);
  PseudoTerminal pty;
  ASSERT_EQ(chown(pty.path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.path().c_str(), 0660), 0);
  ASSERT_TRUE(MakeDirectories(SerialLockDirectory()));
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(SerialLockDirectory().c_str(), testing::kNobodyId, testing::kNobodyId), 0);
  std::string error;
  const int code = testing::RunAsUser(testing::kNobodyId, [&] {
    SerialDevice device;
    std::string notes;
    if (device.Open(pty.path(), SerialLineSettings{}, &error, &notes)) return 1;
    const bool told = error.find("permission denied") != std::string::npos &&
                      error.find("sudo adduser nobody dialout") != std::string::npos;
    return told ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: opened, 2: the error does not name the permission and the group";
}

}  // namespace
}  // namespace tarvolin
