// One running tarvolin per installation, as users start it: together, twice, as another
// user, beside the service; and what such a run tells on stderr.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/desktop.h"
#include "core/settings_store.h"
#include "platform/instance.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;
using testing::WaitForText;

// Start line an engine run prints once it is up; the tests count it to tell a run that started an
// engine from one that ended early.
constexpr const char* kStarted = "Tarvolin 1.3 started";

// Counts overlapping matches too, because each next search starts one byte after the last match:
// Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until one of the two children ends; its index, or -1 when both still run.
int FirstToEnd(ChildProcess* children, int ms, int* status) {
  // Polls both children every 20 ms without blocking; with ms = 10000 that is 501 rounds, so the
  // limit is about 10 s plus the time the checks take.
  for (int waited = 0; waited <= ms; waited += 20) {
    for (int i = 0; i < 2; ++i)
      if (children[i].Wait(0, status)) return i;
    usleep(20000);
  }
  return -1;
}

TEST(SingleInstance, TwoRunsStartedTogetherGiveExactlyOneOwner) {
  // Twenty pairs, each in its own TempHome, give the race between two simultaneous starts many
  // chances to show.
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    TempHome home;
    const std::string logs[2] = {home.File("a.log"), home.File("b.log")};
    ChildProcess runs[2];
    ASSERT_TRUE(runs[0].Start({ProgramBinary("tarvolin"), "/run"}, logs[0]));
    // The second run spells its switch in capitals; the test expects it to behave as a run too,
    // since either child may end up owning the instance.
    ASSERT_TRUE(runs[1].Start({ProgramBinary("tarvolin"), "/RUN"}, logs[1]));

    int status = -1;
    // The first child to end is the one that did not get the instance; the owner keeps running
    // until it is sent SIGTERM.
    const int loser = FirstToEnd(runs, 10000, &status);
    ASSERT_GE(loser, 0) << "both runs are still running:\n" << ReadText(logs[0]) << ReadText(logs[1]);
    // With exactly two children, the other index is 1 - loser.
    const int owner = 1 - loser;
    // Here status is the loser's exit code: ending as a second start is not a failure.
    EXPECT_EQ(status, 0);
    EXPECT_NE(ReadText(logs[loser]).find("already runs"), std::string::npos) << ReadText(logs[loser]);
    EXPECT_EQ(ReadText(logs[loser]).find(kStarted), std::string::npos) << ReadText(logs[loser]);
    ASSERT_TRUE(WaitForText(logs[owner], kStarted, 5000)) << ReadText(logs[owner]);

    // The loser left the owner's hand-over socket alone: the owner still takes commands.
    std::string answer;
    EXPECT_TRUE(SendToRunningInstance({302, 1}, &answer)) << "the owner cannot be reached";
    EXPECT_EQ(answer, "no windows");
    EXPECT_TRUE(WaitForText(logs[owner], "asked for the Device Status window", 3000));

    ASSERT_TRUE(runs[owner].Signal(SIGTERM));
    ASSERT_TRUE(runs[owner].Wait(5000, &status));
    EXPECT_EQ(status, 0);
    // Across both logs the start line must appear exactly once, so the loser never began an
    // engine, not even briefly.
    EXPECT_EQ(Count(ReadText(logs[0]) + ReadText(logs[1]), kStarted), 1u);
  }
}

TEST(SingleInstance, AServiceStartedByADesktopRunThatSwitchesOverWaitsForItToEnd) {
  TempHome home;
  const std::string log1 = home.File("desktop.log"), log2 = home.File("service.log");
  ChildProcess desktop;
  ASSERT_TRUE(desktop.Start({ProgramBinary("tarvolin"), "/run"}, log1));
  ASSERT_TRUE(WaitForText(log1, kStarted, 5000)) << ReadText(log1);
  // The Settings window marks the switch, installs the service (which starts it) and ends
  // the desktop run.
  ASSERT_TRUE(MarkSwitchToService());
  ChildProcess service;
  ASSERT_TRUE(service.Start({ProgramBinary("tarvolin"), "/srv"}, log2));
  // Gives the service time to find the desktop run; had it taken the ordinary second-start path it
  // would have written "already runs" by now.
  usleep(1500 * 1000);
  EXPECT_EQ(ReadText(log2).find("already runs"), std::string::npos) << ReadText(log2);
  int status = -1;
  ASSERT_TRUE(desktop.Signal(SIGTERM));
  ASSERT_TRUE(desktop.Wait(5000, &status));
  // Only after the desktop run has ended does the service start its engine; 20 s leaves room for
  // its wait to notice the end.
  EXPECT_TRUE(WaitForText(log2, kStarted, 20000)) << ReadText(log2);
  // The service is expected to remove the switch mark once it has taken over.
  EXPECT_FALSE(access(ServiceSwitchMarkPath().c_str(), F_OK) == 0) << "the mark stays behind";
  ASSERT_TRUE(service.Signal(SIGTERM));
  ASSERT_TRUE(service.Wait(5000, &status));
  EXPECT_EQ(status, 0);
}

TEST(SingleInstance, ASecondRunOrServiceEndsWithAMessageAndLeavesTheFirstReachable) {
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"/run", "/run"},
      {"/run", "/srv"},
      {"/srv", "/run"},
      {"/srv", "/srv"},
  };
  // Each pair of modes gets a fresh TempHome and fresh logs.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    TempHome home;
    const std::string log1 = home.File("first.log"), log2 = home.File("second.log");
    ChildProcess first;
    ASSERT_TRUE(first.Start({ProgramBinary("tarvolin"), c.first}, log1));
    ASSERT_TRUE(WaitForText(log1, kStarted, 5000)) << ReadText(log1);

    ChildProcess second;
    ASSERT_TRUE(second.Start({ProgramBinary("tarvolin"), c.second}, log2));
    int status = -1;
    // A second start must end by itself within 8 s with exit code 0 and the message that an
    // instance already runs.
    ASSERT_TRUE(second.Wait(8000, &status)) << ReadText(log2);
    EXPECT_EQ(status, 0);
    EXPECT_NE(ReadText(log2).find("Tarvolin already runs without windows"), std::string::npos)
        << ReadText(log2);
    // No line of the second log may hold "started", which also rules out the engine start line.
    EXPECT_EQ(ReadText(log2).find("started"), std::string::npos) << ReadText(log2);
    EXPECT_TRUE(WaitForText(log1, "asked for the Device Status window", 3000)) << ReadText(log1);

    // The second start ended without taking the socket away.
    EXPECT_TRUE(SendToRunningInstance({302, 1}));
    ASSERT_TRUE(first.Signal(SIGTERM));
    ASSERT_TRUE(first.Wait(5000, &status));
    // After a clean stop the owner's socket path must no longer exist.
    EXPECT_FALSE(access(InstanceSocketPath().c_str(), F_OK) == 0) << "the owner left its socket";
  }
}

TEST(SingleInstance, UninstallEndsTheServiceRunWithoutWaitingItsFullTime) {
  TempHome home;
  const std::string log = home.File("srv.log");
  ChildProcess srv;
  ASSERT_TRUE(srv.Start({ProgramBinary("tarvolin"), "/srv"}, log));
  // The service's own log line shows it is up before uninstall runs against it.
  ASSERT_TRUE(WaitForText(log, "running as a service", 5000)) << ReadText(log);
  ChildProcess uninstall;
  ASSERT_TRUE(uninstall.Start({ProgramBinary("tarvolin"), "/uninstall"}, home.File("un.log")));
  int status = -1;
  // No signal is sent here: the service must end on its own, within 10 s, once uninstall asks it
  // to.
  ASSERT_TRUE(srv.Wait(10000, &status)) << "the service did not take the exit command";
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReadText(log).find("Exit requested"), std::string::npos) << ReadText(log);
  // Uninstall itself must return once the service has ended, within the same 10 s limit.
  ASSERT_TRUE(uninstall.Wait(10000, &status)) << "uninstall must return once the service ended";
}

// Runs tarvolin with the arguments as the user uid with its output in outputFile; its exit
// code, or -1 when it did not run or had not ended after 10 s (it is killed then).
int RunProgramAs(uid_t uid, const std::vector<std::string>& args, const std::string& outputFile) {
  // Program path first, then the given arguments; vec holds pointers into argv's strings, so argv
  // must stay alive until execv.
  std::vector<std::string> argv = {ProgramBinary("tarvolin")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> vec;
  for (auto& a : argv) vec.push_back(a.data());
  vec.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor out of the program except as the copies dup2 makes below,
  // which do not carry the flag.
  int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return -1;
  // Flushes stdio buffers before fork so text still pending in the test process is not written a
  // second time by the child.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The signal mask is inherited through fork and execv; clearing it lets the program start with
    // no signal blocked, whatever the test process blocks.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Supplementary groups and the group must be changed before setuid, since after setuid an
    // unprivileged process can no longer change them; any failure ends the child with 126.
    if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
      _exit(126);
    // Standard output and standard error both go to the one file.
    dup2(out, 1);
    dup2(out, 2);
    execv(vec[0], vec.data());
    // Reached only when execv fails: 127, distinct from the 126 above.
    _exit(127);
  }
  close(out);
  // The parent's copy of the descriptor is closed before the fork result is checked, so a failed
  // fork does not leave it open.
  if (pid < 0) return -1;
  // Polls every 10 ms for about 10 s; an end by a signal also gives -1.
  for (int waited = 0; waited <= 10000; waited += 10) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    usleep(10000);
  }
  // A program still running after the limit is killed and reaped so no zombie is left.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(SingleInstance, ALockFileThatCannotBeOpenedIsExplained) {
  TempHome home;
  // With a second user, mode 0600 closes the lock file to that user; without one, mode 0000 closes
  // it to the owner as well.
  const bool as_other = testing::CanRunAsOtherUser();
  const uid_t uid = as_other ? testing::kNobodyId : getuid();
  {
    InstanceLock left;  // a lock file left behind by another user's run
    ASSERT_EQ(left.Acquire(), kInstanceFree);
  }
  ASSERT_EQ(chmod(InstanceLockPath().c_str(), as_other ? 0600 : 0000), 0);
  // The home and run folders must be searchable by the other user, so a run fails on the lock
  // file's own mode and not on a folder on the way to it.
  ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(home.File("run").c_str(), 0755), 0);
  // The empty mode starts the program with no argument at all: mode[0] is then the terminating
  // zero.
  for (const char* mode : {"/run", "/srv", ""}) {
    SCOPED_TRACE(std::string("mode '") + mode + "'");
    const std::string out = home.File("out.log");
    // Each mode must end with exit code 0, name the lock path and the system's reason, and start
    // nothing.
    EXPECT_EQ(RunProgramAs(uid, mode[0] ? std::vector<std::string>{mode} : std::vector<std::string>{}, out), 0);
    const std::string text = ReadText(out);
    EXPECT_NE(text.find(InstanceLockPath()), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_EQ(text.find("started"), std::string::npos) << text;
  }
}

TEST(StartupReport, ADamagedSettingsStoreIsToldOnStderr) {
  TempHome home(false);
  // The file begins with the SQLite header text and its terminating zero, then 4000 filler bytes,
  // so it looks like a database without being a usable one.
  testing::WriteTestFile(home.File("settings.db"), std::string("SQLite format 3\0", 16) +
                                                        std::string(4000, 'x'));
  const std::string log = home.File("srv.log");
  ChildProcess srv;
  ASSERT_TRUE(srv.Start({ProgramBinary("tarvolin"), "/srv"}, log));
  // The service still starts in spite of the damaged store.
  EXPECT_TRUE(WaitForText(log, kStarted, 5000)) << ReadText(log);
  ASSERT_TRUE(srv.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(srv.Wait(5000, &status));
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("Settings store \"" + home.File("settings.db") + "\" is not usable"),
            std::string::npos) << text;
  // The damage is reported exactly once in the whole run.
  EXPECT_EQ(Count(text, "is not usable"), 1u) << text;
}

TEST(StartupReport, ScanSecondsSetsTheRepeatOfThePortScan) {
  TempHome home;
  ChildProcess ctl;
  int status = -1;
  // COM1 is enabled and pointed at a device path that does not exist, so every scan pass logs that
  // it could not be activated.
  ASSERT_TRUE(ctl.Start({ProgramBinary("tarvolinctl"), "set", "COM1_enabled", "1"}, home.File("ctl.log")));
  ASSERT_TRUE(ctl.Wait(10000, &status));
  ASSERT_TRUE(ctl.Start({ProgramBinary("tarvolinctl"), "set", "COM1_device", "--string",
                         home.File("no-such-tty")},
                        home.File("ctl.log")));
  ASSERT_TRUE(ctl.Wait(10000, &status));

  // Set only around Start so the child gets it and later children of this test process do not.
  setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
  const std::string log = home.File("run.log");
  ChildProcess run;
  const bool started = run.Start({ProgramBinary("tarvolin"), "/run"}, log);
  unsetenv("TARVOLIN_SCAN_SECONDS");
  ASSERT_TRUE(started);
  // The first pass comes 3 s after the start, the next one a scan's own 3 s delay after the
  // run loop asks for it: with the default, the loop asks first after 10 s.
  bool repeated = false;
  // Two failure lines are needed; with the default the second would come at about 10 + 3 = 13 s,
  // past this 11 s limit.
  for (int waited = 0; waited < 11000 && !repeated; waited += 100) {
    repeated = Count(ReadText(log), "Could not activate device \"COM1\".") >= 2;
    usleep(100000);
  }
  EXPECT_TRUE(repeated) << ReadText(log);
  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.Wait(5000, &status));
}

// Two installations (two run folders, as the service and a desktop run of a member of its
// group have) whose settings name one data directory.
class SharedDataDirectory {
 public:
  // For each installation in turn, points TARVOLIN_HOME at it and drops cached settings so
  // SetString writes into that installation's store; both end up naming the one data folder, with
  // a trailing slash.
  SharedDataDirectory() {
    data_ = shared_.File("data") + "/";
    for (TempHome* home : {&a_, &b_}) {
      setenv("TARVOLIN_HOME", home->path().c_str(), 1);
      ResetSettingsCaches();
      SetString("Data_Dir", data_);
    }
  }
  // Leaves TARVOLIN_HOME on installation b_ with fresh caches; this body runs before the members,
  // and their folders, are destroyed.
  ~SharedDataDirectory() {
    setenv("TARVOLIN_HOME", b_.path().c_str(), 1);
    ResetSettingsCaches();
  }
  // Starts tarvolin of installation 0 or 1 with the switch; its output in that installation.
  bool Start(int which, const char* mode, ChildProcess* child) {
    // TARVOLIN_HOME is set for the child and stays set after Start returns.
    TempHome& home = which == 0 ? a_ : b_;
    setenv("TARVOLIN_HOME", home.path().c_str(), 1);
    return child->Start({ProgramBinary("tarvolin"), mode}, Log(which));
  }
  std::string Log(int which) const { return (which == 0 ? a_ : b_).File("out.log"); }
  const std::string& data() const { return data_; }

 private:
  TempHome shared_{false}, a_, b_;
  std::string data_;
};

TEST(SingleInstance, ASecondEngineOnTheSameDataDirectoryEndsAndNamesTheFirst) {
  SharedDataDirectory homes;
  ChildProcess service, desktop;
  // Installation 0 runs as a service; the second engine comes from installation 1.
  ASSERT_TRUE(homes.Start(0, "/srv", &service));
  ASSERT_TRUE(WaitForText(homes.Log(0), kStarted, 5000)) << ReadText(homes.Log(0));
  // The desktop autostart of a group member while the service runs.
  ASSERT_TRUE(homes.Start(1, "/run", &desktop));
  int status = -1;
  ASSERT_TRUE(desktop.Wait(8000, &status)) << ReadText(homes.Log(1));
  // Unlike a second start in the same installation, which ends with 0, this refusal ends with exit
  // code 1.
  EXPECT_EQ(status, 1);
  const std::string text = ReadText(homes.Log(1));
  EXPECT_NE(text.find("another engine (process " + std::to_string(service.pid())), std::string::npos) << text;
  // data_ ends in a slash; the message names the folder without it.
  EXPECT_NE(text.find("uses the data directory " + homes.data().substr(0, homes.data().size() - 1)),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(kStarted), std::string::npos) << text;
  // The first engine runs on undisturbed.
  EXPECT_FALSE(service.Wait(0, &status));
  EXPECT_EQ(ReadText(homes.Log(0)).find("stopped"), std::string::npos) << ReadText(homes.Log(0));
  ASSERT_TRUE(service.Signal(SIGTERM));
  ASSERT_TRUE(service.Wait(5000, &status));
  EXPECT_EQ(status, 0);
}

TEST(SingleInstance, AServiceWaitsForTheEngineOnItsDataDirectoryToEnd) {
  SharedDataDirectory homes;
  ChildProcess desktop, service;
  ASSERT_TRUE(homes.Start(0, "/run", &desktop));
  ASSERT_TRUE(WaitForText(homes.Log(0), kStarted, 5000)) << ReadText(homes.Log(0));
  ASSERT_TRUE(homes.Start(1, "/srv", &service));
  // A service meeting an engine on its data directory waits instead of ending.
  ASSERT_TRUE(WaitForText(homes.Log(1), "waiting for it to end", 5000)) << ReadText(homes.Log(1));
  EXPECT_EQ(ReadText(homes.Log(1)).find(kStarted), std::string::npos) << ReadText(homes.Log(1));
  int status = -1;
  ASSERT_TRUE(desktop.Signal(SIGTERM));
  ASSERT_TRUE(desktop.Wait(5000, &status));
  // Once the desktop engine has ended, the waiting service starts its own within 5 s.
  EXPECT_TRUE(WaitForText(homes.Log(1), kStarted, 5000)) << ReadText(homes.Log(1));
  ASSERT_TRUE(service.Signal(SIGTERM));
  ASSERT_TRUE(service.Wait(5000, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarvolin
