// The UUCP lock file of a serial device: what an existing lock means, and what is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Runs body in a forked child, as uid when that is another user; the child's exit code.
int InChild(uid_t uid, const std::function<int()>& body) {
  if (uid != geteuid()) return testing::RunAsUser(uid, body);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The user who plays the other local user: nobody when the test may change users.
uid_t OtherUser() { return testing::CanRunAsOtherUser() ? testing::kNobodyId : geteuid(); }

// What another process reads from the lock file: its pid, 0 when there is no readable lock.
pid_t LockPidSeenByAnotherProcess(const std::string& lock) {
  const auto read_pid = [&] {
    std::string text;
    if (!ReadWholeFile(lock, &text) || text.size() != 11 || text.back() != '\n') return 0;
    // The exit code carries whether the pid is the expected one.
    return std::atoi(text.c_str()) == static_cast<int>(getppid()) ? 1 : 2;
  };
  const int code = InChild(OtherUser(), read_pid);
  return code == 1 ? getpid() : 0;
}

// Names a lock taker of this process could have chosen once: "LTMP.<pid>.<n>". Another user
// plants them in the shared lock folder (sticky, like /var/lock), where only they can remove
// them: a directory, a symbolic link to a file of the victim, a FIFO, a file.
TEST(SerialLock, NothingPlantedInTheLockFolderIsFollowedOrKeepsTheLockFromBeingTaken) {
  TempHome home(false);
  PseudoTerminal pty;
  MakeDirectories(SerialLockDirectory());
  const std::string dir = SerialLockDirectory();
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  const std::string target = home.File("victim.txt");
  WriteTestFile(target, "precious\n");
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  constexpr int kPlanted = 64;
  const auto plant = [&] {
    for (int n = 0; n < kPlanted; ++n) {
      const std::string name = dir + "LTMP." + std::to_string(getppid()) + "." + std::to_string(n);
      bool ok = false;
      switch (n % 4) {
        case 0: ok = mkdir(name.c_str(), 0755) == 0; break;
        case 1: ok = symlink(target.c_str(), name.c_str()) == 0; break;
        case 2: ok = mkfifo(name.c_str(), 0666) == 0; break;
        default: {
          const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0444);
          ok = fd >= 0 && close(fd) == 0;
        }
      }
      if (!ok) return 1;
    }
    return 0;
  };
  // The planter runs in a child, so that getppid() there is this process.
  ASSERT_EQ(InChild(OtherUser(), plant), 0);

  SerialDevice device;
  std::string error, notes;
  ASSERT_TRUE(device.Open(pty.path(), SerialLineSettings{}, &error, &notes)) << error;
  EXPECT_EQ(notes.find("without"), std::string::npos) << notes;
  const std::string lock = dir + SerialLockName(pty.path());
  struct stat st {};
  ASSERT_EQ(lstat(lock.c_str(), &st), 0) << "no lock file was taken";
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(LockPidSeenByAnotherProcess(lock), getpid());
  // Another process that wants the port finds it locked.
  const int other = InChild(geteuid(), [&] {
    SerialDevice second;
    std::string why, remarks;
    if (second.Open(pty.path(), SerialLineSettings{}, &why, &remarks)) return 1;
    return why.find("in use by process " + std::to_string(getppid())) != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(other, 0);

  // Nothing planted was followed, written or removed, and nothing of ours is left over.
  std::string text;
  ASSERT_TRUE(ReadWholeFile(target, &text));
  EXPECT_EQ(text, "precious\n");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    ++files;
    EXPECT_TRUE(name == SerialLockName(pty.path()) || name.rfind("LTMP." + std::to_string(getpid()) + ".", 0) == 0)
        << "left in the lock folder: " << name;
  }
  EXPECT_EQ(files, static_cast<size_t>(kPlanted) + 1);
  for (int n = 0; n < kPlanted; ++n) {
    const std::string name = dir + "LTMP." + std::to_string(getpid()) + "." + std::to_string(n);
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
    const mode_t kinds[] = {S_IFDIR, S_IFLNK, S_IFIFO, S_IFREG};
    EXPECT_EQ(st.st_mode & S_IFMT, kinds[n % 4]) << name;
    if (kinds[n % 4] == S_IFREG) {
      EXPECT_EQ(st.st_size, 0) << name;
    }
  }
  device.Close();
  EXPECT_FALSE(FileExists(lock));
}

// A port used without a lock file of its own is never silent about it.
TEST(SerialLock, APortOpenedWithoutALockFileSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lockFolder)> prepare;
    const char* told;
  } cases[] = {
      {"the lock folder is a file",
       [](const std::string& folder) { WriteTestFile(folder.substr(0, folder.size() - 1), "x"); },
       "no lock file can be made in"},
      {"the lock folder is a dangling symbolic link",
       [](const std::string& folder) {
         ASSERT_EQ(symlink("/nonexistent-tarvolin-lock-folder", folder.substr(0, folder.size() - 1).c_str()), 0);
       },
       "there is no lock folder"},
  };
  for (const Case& c : cases) {
    TempHome home(false);
    PseudoTerminal pty;
    c.prepare(SerialLockDirectory());
    SerialDevice device;
    std::string error, notes;
    EXPECT_TRUE(device.Open(pty.path(), SerialLineSettings{}, &error, &notes)) << c.what << ": " << error;
    EXPECT_NE(notes.find(c.told), std::string::npos) << c.what << ": " << notes;
    EXPECT_NE(notes.find("without a UUCP lock file"), std::string::npos) << c.what << ": " << notes;
  }
}

}  // namespace
}  // namespace tarvolin
