// What another local user can do to the program's locks and private folders, and files
// that are not regular files where a regular file is expected.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/binary_file.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"
#include "platform/windows.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// Assumes RunDirectory() ends in a separator and drops that last character, so chmod, stat and
// MakePrivateFolder act on the folder itself, e.g. "<home>/run/" becomes "<home>/run".
std::string RunFolder() {
  std::string dir = RunDirectory();
  dir.pop_back();
  return dir;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before setenv, because the pointer getenv returned may not survive the
  // change; a null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the earlier value, or unsets the variable if it was absent, so later tests in the
  // process see the environment unchanged.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  // Tells a variable that was unset apart from one that was set to an empty string.
  bool had_ = false;
};

// Each case plants one defect before the first Acquire. The result must be kInstanceNotTrusted,
// with nothing held and "trusted" in the text, and never kInstanceAlreadyExists.
TEST(PrivateFiles, AnUntrustedInstanceLockIsAnErrorNotAnotherInstance) {
  struct Case {
    const char* what;
    void (*plant)(const std::string& runFolder, const std::string& lockPath);
  } cases[] = {
      {"run folder writable by everyone",
       [](const std::string& run, const std::string&) { chmod(run.c_str(), 0777); }},
      {"run folder writable by the group",
       [](const std::string& run, const std::string&) { chmod(run.c_str(), 0770); }},
      {"lock file is a symbolic link",
       [](const std::string& run, const std::string& lock) { symlink((run + "/elsewhere").c_str(), lock.c_str()); }},
      {"lock file is a FIFO", [](const std::string&, const std::string& lock) { mkfifo(lock.c_str(), 0600); }},
      {"lock file has a second name",
       [](const std::string& run, const std::string& lock) {
         // A hard link to a file of its own gives the lock path a link count of two.
         WriteTestFile(run + "/other", "");
         link((run + "/other").c_str(), lock.c_str());
       }},
      {"lock file writable by everyone",
       [](const std::string&, const std::string& lock) {
         // The mode is widened with fchmod after creation, because the mode given to open is
         // reduced by the umask.
         int fd = open(lock.c_str(), O_CREAT | O_WRONLY, 0600);
         fchmod(fd, 0666);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    TempHome home(false);
    // Each case gets a fresh home whose run folder is first made with the private mode 0750, so
    // the planted defect is the only thing wrong.
    ASSERT_TRUE(MakePrivateFolder(RunFolder(), 0750, nullptr)) << c.what;
    c.plant(RunFolder(), InstanceLockPath());
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(), kInstanceNotTrusted) << c.what;
    EXPECT_FALSE(lock.Held()) << c.what;
    EXPECT_NE(lock.FailureText().find("trusted"), std::string::npos) << c.what << ": " << lock.FailureText();
  }
}

// After the first Acquire the lock file must be exactly 0600, and the run folder must give the
// group no write right and others no right at all (mask 0027).
TEST(PrivateFiles, TheLockFileAndRunFolderAreClosedToOthers) {
  TempHome home(false);
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire(), kInstanceFree);
  struct stat st{};
  ASSERT_EQ(stat(InstanceLockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(RunFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0027, 0u);
  // A second start of the same user still sees the first one.
  InstanceLock second;
  // The first lock is still held in this scope, so a second InstanceLock in the same process must
  // see it as taken.
  EXPECT_EQ(second.Acquire(), kInstanceAlreadyExists);
}

// The home is opened to 0755 so nobody can reach the run folder. The first lock is released at the
// end of its scope, so the file exists but no one holds it.
TEST(PrivateFiles, AnotherUserCannotHoldTheInstanceLock) {
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "needs root to act as a second user";
  TempHome home(false);
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(), kInstanceFree);
  }
  // The attacker tries to open and flock the lock file, then to plant its own.
  const std::string path = InstanceLockPath();
  // The child running as nobody returns 1 if it could flock the lock file, 2 if it could create a
  // file in the run folder, and 0 when both are refused.
  int code = testing::RunAsUser(testing::kNobodyId, [&] {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    if (open((RunFolder() + "/planted").c_str(), O_CREAT | O_WRONLY, 0600) >= 0) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // After the other user's attempts the owner must still find the lock free.
  InstanceLock again;
  EXPECT_EQ(again.Acquire(), kInstanceFree);
}

// Only TMPDIR is left set, pointing at a sticky, world-writable tmp inside the home, so the
// private temporary folder is expected at "<tmp>/tarvolin-<uid>".
TEST(PrivateFiles, ASquattedTemporaryFolderIsReplacedByAFreshOne) {
  TempHome home(false);
  const std::string tmp = home.path() + "/tmp";
  ASSERT_TRUE(MakeDirectories(tmp, 0777));
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  ScopedEnv no_home("TARVOLIN_HOME", nullptr);
  ScopedEnv no_xdg("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv no_runtime("RUNTIME_DIRECTORY", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  const bool as_other = testing::CanRunAsOtherUser();
  // When root, the folder is squatted for nobody and the check runs as nobody; otherwise it is the
  // test's own uid, e.g. "<tmp>/tarvolin-1000" for uid 1000.
  const uid_t victim = as_other ? testing::kNobodyId : geteuid();
  const std::string expected = tmp + "/tarvolin-" + std::to_string(victim);
  // Made first: by root for another user, or open to everyone.
  ASSERT_EQ(mkdir(expected.c_str(), 0777), 0);
  // chmod is repeated because mkdir's 0777 is reduced by the umask.
  ASSERT_EQ(chmod(expected.c_str(), 0777), 0);
  // Result codes: 1 no folder, 2 the squatted folder was used, 3 the folder is not ours or is open
  // to others, 4 no notice names the squatted path, 5 a later call gives another folder. The first
  // TakePrivateTempNotice clears any earlier notice.
  auto check = [&] {
    TakePrivateTempNotice();
    const std::string folder = PrivateTempDirectory();
    if (folder.empty()) return 1;
    if (folder == expected + "/") return 2;
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return 3;
    if (TakePrivateTempNotice().find(expected) == std::string::npos) return 4;
    // The same fresh folder for the rest of the process.
    if (PrivateTempDirectory() != folder) return 5;
    return 0;
  };
  // Run as root, the check goes through RunAsUser so the folder is chosen for nobody.
  EXPECT_EQ(as_other ? testing::RunAsUser(victim, check) : check(), 0);
}

// A FIFO, a folder and /dev/null are given names with ordinary file suffixes. Each must be refused
// by every reader with the exact reason "not a regular file", while a plain file still reads.
TEST(PrivateFiles, FilesThatAreNotRegularAreRefusedAtOnce) {
  TempHome home(false);
  const std::string fifo = home.path() + "/greeting.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = home.path() + "/folder.txt";
  ASSERT_TRUE(MakeDirectories(folder));
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    std::string text, why;
    // A FIFO without a writer would block each of these on open.
    EXPECT_FALSE(ReadWholeFile(path, &text)) << path;
    // A negative descriptor signals refusal, and why must hold exactly the reason text.
    EXPECT_LT(OpenRegularFile(path, &why), 0) << path;
    EXPECT_EQ(why, "not a regular file") << path;
    BinaryFile file;
    EXPECT_FALSE(file.OpenForReading(path)) << path;
    EXPECT_NE(file.ErrorText().find("not a regular file"), std::string::npos) << path;
  }
  const std::string plain = home.path() + "/plain.txt";
  WriteTestFile(plain, "hello");
  std::string text;
  EXPECT_TRUE(ReadWholeFile(plain, &text));
  EXPECT_EQ(text, "hello");
}

// Directories made by MakeDirectories must be 0750 and files written without a mode 0640; only the
// deepest folder a/b is checked.
TEST(PrivateFiles, WrittenFilesAndFoldersArePrivate) {
  TempHome home(false);
  const std::string folder = home.path() + "/a/b";
  ASSERT_TRUE(MakeDirectories(folder));
  ASSERT_TRUE(WriteWholeFile(folder + "/f", "x"));
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((folder + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An explicit mode wins over the umask.
  mode_t old = umask(077);
  ASSERT_TRUE(WriteWholeFile(folder + "/shared", "x", 0644));
  umask(old);
  ASSERT_EQ(stat((folder + "/shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A serial lock file that someone keeps flocked, or that a user who may not use the device
// planted, does not keep the port closed.
TEST(PrivateFiles, APortLockCannotBeHeldOrPlanted) {
  // The lock path is the lock directory plus the name SerialLockName derives from the
  // pseudo-terminal's slave path.
  TempHome home(false);
  PseudoTerminal pty;
  std::string error;
  ASSERT_TRUE(pty.Open(&error)) << error;
  const std::string lock = SerialLockDirectory() + SerialLockName(pty.SlavePath());
  ASSERT_TRUE(MakeDirectories(SerialLockDirectory()));

  // A stale lock (its process is gone) that another process holds flocked.
  pid_t gone = fork();
  // The child exits at once and is reaped, so its pid no longer names a live process.
  if (gone == 0) _exit(0);
  int status;
  waitpid(gone, &status, 0);
  char text[32];
  // "%10d\n" gives an 11-byte text lock, e.g. pid 4321 becomes six spaces, "4321" and a newline.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(gone));
  WriteTestFile(lock, text);
  // Both timestamps are set to one second after the epoch, so the lock looks long abandoned.
  struct timespec old_times[2] = {{1, 0}, {1, 0}};
  utimensat(AT_FDCWD, lock.c_str(), old_times, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The holder opens and flocks the lock, writes one byte to the pipe, then sleeps in pause().
  // Reading that byte ensures Open starts only after the flock is in place.
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(lock.c_str(), O_RDONLY);
    flock(fd, LOCK_EX);
    char c = 1;
    [[maybe_unused]] ssize_t n = write(pipe_fds[1], &c, 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
  SerialDevice device;
  std::string notes;
  const auto start = std::chrono::steady_clock::now();
  // Open must still succeed within ten seconds and note "stayed locked" rather than wait on the
  // flock forever.
  EXPECT_TRUE(device.Open(pty.SlavePath(), SerialLineSettings{}, &error, &notes)) << error;
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(10));  // bounded, not forever
  EXPECT_NE(notes.find("stayed locked"), std::string::npos) << notes;
  device.Close();
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  if (!testing::CanRunAsOtherUser()) {
    GTEST_SKIP() << "a lock planted by a user without access to the device needs root";
  }
  // nobody may not use the pseudo-terminal (root's, mode 0620), yet names a live process.
  ASSERT_EQ(chmod(SerialLockDirectory().c_str(), 01777), 0);
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  char live_text[32];
  // The planted lock names this test process, so it points at a live process.
  std::snprintf(live_text, sizeof live_text, "%10d\n", static_cast<int>(getpid()));
  const std::string live = live_text;
  // nobody creates the lock exclusively and returns 1 if it cannot create it, 2 on a short write,
  // 0 on success.
  int planted = testing::RunAsUser(testing::kNobodyId, [&] {
    int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) return 1;
    bool ok = write(fd, live.data(), live.size()) == static_cast<ssize_t>(live.size());
    close(fd);
    return ok ? 0 : 2;
  });
  ASSERT_EQ(planted, 0);
  notes.clear();
  // A lock owned by a user without access to the device must not block the port, even though its
  // pid is live; Open succeeds and notes "not trusted".
  EXPECT_TRUE(device.Open(pty.SlavePath(), SerialLineSettings{}, &error, &notes)) << error;
  EXPECT_NE(notes.find("not trusted"), std::string::npos) << notes;
}

// ProcessCommandLines must list a sleep that our own user started under a probe name, and must not
// list the same program started as nobody.
TEST(PrivateFiles, ReleaseMatchingSeesOnlyOurOwnProcesses) {
  const char* name = "minicom-tarvolin-probe";
  // The child switches gid and uid to the same number when the user differs, then runs sleep with
  // argv[0] set to the probe name. Exit 126 means the switch failed and 127 means exec failed.
  auto start = [&](uid_t uid) {
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      execl("/bin/sleep", name, "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  // Polls up to 100 times with 20 ms between tries, about two seconds, because the child may not
  // have reached exec yet.
  auto seen = [&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (const std::string& line : ProcessCommandLines())
        if (line.find(name) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  };
  pid_t own = start(geteuid());
  EXPECT_TRUE(seen());
  kill(own, SIGKILL);
  int status;
  waitpid(own, &status, 0);
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "another user's process needs root";
  pid_t other = start(testing::kNobodyId);
  // An absence cannot be polled for, so a fixed 200 ms gives the child time to exec before the
  // list is read.
  usleep(200000);
  bool found = false;
  for (const std::string& line : ProcessCommandLines())
    if (line.find(name) != std::string::npos) found = true;
  EXPECT_FALSE(found);
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

// Another user starts a set-user-ID program of this program's user (here root) under the
// name of a modem program: its /proc folder belongs to root, but its real user stays the
// one who started it, and it must not make a root-run instance give up a port.
TEST(PrivateFiles, ASetUserIdProgramStartedByAnotherUserIsNotOurOwn) {
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "a set-user-ID program of root needs root";
  TempHome home(false);
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  const std::string program = home.File("probe-sleep");
  std::string image;
  ASSERT_TRUE(ReadWholeFile("/bin/sleep", &image));
  // The copy of /bin/sleep is made root-owned with mode 04755, so it runs with root as the
  // effective user.
  ASSERT_TRUE(WriteWholeFile(program, image, 0755));
  ASSERT_EQ(chown(program.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  // The name starts like a modem window title, and the pid suffix keeps it unique to this run.
  const std::string name = "COM7_wnd-tarvolin-probe-" + std::to_string(getpid());
  pid_t pid = fork();
  if (pid == 0) {
    // Supplementary groups, gid and uid are all dropped to nobody before exec, so the real user is
    // nobody.
    if (setgroups(0, nullptr) != 0 || setgid(testing::kNobodyId) != 0 || setuid(testing::kNobodyId) != 0) _exit(126);
    execl(program.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Waits until the program runs with root's rights (real user nobody, effective user root).
  std::string status;
  bool elevated = false;
  // Tries up to 250 times, 20 ms apart. The cmdline check waits until exec has happened; the Uid
  // line then lists real, effective, saved and filesystem ids. If the name matches but the
  // effective id is not 0, set-user-ID did not apply, so the loop stops.
  for (int attempt = 0; attempt < 250 && !elevated; ++attempt) {
    std::string cmdline;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/status", &status) &&
        ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline", &cmdline) &&
        cmdline.find(name) != std::string::npos) {
      elevated = status.find("\nUid:\t" + std::to_string(testing::kNobodyId) + "\t0\t") != std::string::npos;
      if (!elevated) break;
    } else {
      usleep(20000);
    }
  }
  if (!elevated) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "set-user-ID programs do not take effect here (nosuid, no new privileges)";
  }
  struct stat folder{};
  // /proc/<pid> belongs to the effective user, root, so ownership of that folder alone would
  // wrongly count the process as root's.
  ASSERT_EQ(stat(("/proc/" + std::to_string(pid)).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, 0u) << "the attack needs a /proc folder of root";
  bool found = false;
  for (const std::string& line : ProcessCommandLines())
    if (line.find(name) != std::string::npos) found = true;
  EXPECT_FALSE(found) << "a program another user started counts as root's own";
  std::string title;
  // The title search by prefix must not match it either; any found title is printed on failure.
  EXPECT_FALSE(FindWindowByTitle({"COM7_wnd-tarvolin-probe"}, &title)) << title;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace tarvolin
