// tarvolinctl against damaged, read-only, locked and linked stores, its number syntax, and
// many copies of it racing for one port.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/secret_hash.h"
#include "core/settings_store.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/sound_files.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;

struct CtlResult {
  int status = -1;
  std::string output;
};

CtlResult Ctl(const std::vector<std::string>& args, const TempHome& home) {
  const std::string out = home.File("ctl.out");
  std::remove(out.c_str());
  std::vector<std::string> argv = {ProgramBinary("tarvolinctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p;
  CtlResult r;
  if (!p.Start(argv, out) || !p.Wait(30000, &r.status)) r.status = -1;
  r.output = ReadText(out);
  return r;
}

// The same with text on standard input.
CtlResult CtlWithInput(const std::vector<std::string>& args, const std::string& input, const TempHome& home) {
  const std::string out = home.File("ctl.out"), in = home.File("ctl.in");
  std::remove(out.c_str());
  testing::WriteTestFile(in, input);
  std::vector<std::string> argv = {ProgramBinary("tarvolinctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p;
  CtlResult r;
  if (!p.Start(argv, out, in) || !p.Wait(30000, &r.status)) r.status = -1;
  r.output = ReadText(out);
  return r;
}

// Runs tarvolinctl as a plain user where the test runs as root (root passes every
// permission check); otherwise as the test's own user.
CtlResult CtlAsPlainUser(const std::vector<std::string>& args, const TempHome& home) {
  if (!testing::CanRunAsOtherUser()) return Ctl(args, home);
  const std::string out = home.File("plain.out");
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  std::vector<std::string> argv = {ProgramBinary("tarvolinctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  CtlResult r;
  // Opened here, so that the plain user can write it even where the folder is closed to it.
  const int o = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_GE(o, 0);
  r.status = testing::RunAsUser(testing::kNobodyId, [&] {
    if (o < 0) return 125;
    dup2(o, 1);
    dup2(o, 2);
    execv(cargv[0], cargv.data());
    return 127;
  });
  if (o >= 0) close(o);
  r.output = ReadText(out);
  return r;
}

int ExecOnStore(const std::string& sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(SettingsStorePath().c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TarvolinctlStore, NumbersAreDecimalOrHexadecimalWith0x) {
  TempHome home;
  struct Case {
    const char* text;
    int status;
    const char* stored;  // what get prints afterwards ("" when refused)
  } cases[] = {
      {"010", 0, "10"},
      {"08", 0, "8"},
      {"0", 0, "0"},
      {"4294967295", 0, "4294967295"},
      {"0x10", 0, "16"},
      {"0XfF", 0, "255"},
      {"0xFFFFFFFF", 0, "4294967295"},
      {"0x", 2, ""},
      {"0x100000000", 2, ""},
      {"0x1g", 2, ""},
      {" 5", 2, ""},
      {"5 ", 2, ""},
      {"+5", 2, ""},
      {"1e3", 2, ""},
      {"", 2, ""},
  };
  for (const Case& c : cases) {
    Ctl({"delete", "Number_Test"}, home);
    CtlResult set = Ctl({"set", "Number_Test", c.text}, home);
    EXPECT_EQ(set.status, c.status) << "\"" << c.text << "\": " << set.output;
    CtlResult get = Ctl({"get", "Number_Test"}, home);
    if (c.status == 0) {
      EXPECT_EQ(get.output, std::string(c.stored) + "\n") << c.text;
    } else {
      EXPECT_EQ(get.status, 1) << c.text << ": " << get.output;
    }
  }
}

TEST(TarvolinctlStore, RowsWithoutANameDoNotStopAnyCommand) {
  TempHome home(false);
  ASSERT_EQ(ExecOnStore("CREATE TABLE settings (name TEXT PRIMARY KEY COLLATE NOCASE,"
                        " type INTEGER NOT NULL, data BLOB NOT NULL);"
                        "INSERT INTO settings VALUES (NULL, 4, x'01000000');"
                        "INSERT INTO settings VALUES ('popup_t', 4, x'07000000');"),
            SQLITE_OK);
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* says;
  } steps[] = {
      {{"list"}, 0, "popup_t\tnumber\t7"},
      {{"get", "popup_t"}, 0, "7"},
      {{"set", "popup_t", "8"}, 0, ""},
      {{"get", "popup_t"}, 0, "8"},
      {{"delete", "popup_t"}, 0, ""},
      {{"get", "COM1_device"}, 1, "is not stored"},
  };
  for (const Step& s : steps) {
    CtlResult r = Ctl(s.args, home);
    EXPECT_EQ(r.status, s.status) << s.args[0] << ": " << r.output;
    EXPECT_TRUE(Has(r.output, s.says)) << s.args[0] << ": " << r.output;
  }
}

// A setting of the program's tables is written under the table's spelling, whatever the
// spelling typed.
TEST(TarvolinctlStore, TableSettingsAreWrittenUnderTheirOwnSpelling) {
  TempHome home;
  EXPECT_EQ(Ctl({"set", "notify_hook_program", "--string", "/bin/true"}, home).status, 0);
  EXPECT_EQ(Ctl({"set", "POPUP_T", "9"}, home).status, 0);
  EXPECT_EQ(Ctl({"set", "my_own_value", "3"}, home).status, 0);
  const CtlResult list = Ctl({"list"}, home);
  EXPECT_TRUE(Has(list.output, "Notify_Hook_Program\tstring\t/bin/true")) << list.output;
  EXPECT_TRUE(Has(list.output, "popup_t\tnumber\t9")) << list.output;
  EXPECT_TRUE(Has(list.output, "my_own_value\tnumber\t3")) << list.output;
  EXPECT_FALSE(Has(list.output, "notify_hook_program")) << list.output;
}

TEST(TarvolinctlStore, ReadOnlyStoreFailsEveryChangeAndSaysWhy) {
  TempHome home;
  ASSERT_EQ(Ctl({"set", "popup_t", "42"}, home).status, 0);
  if (testing::CanRunAsOtherUser()) {
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
  } else {
    ASSERT_EQ(chmod(SettingsStorePath().c_str(), 0444), 0);
  }
  const std::vector<std::string> changes[] = {
      {"set", "popup_t", "7"},
      {"set", "popup_t", "--string", "x"},
      {"set", "font", "--hex", "0a0b"},
      {"delete", "popup_t"},
  };
  for (const auto& args : changes) {
    CtlResult r = CtlAsPlainUser(args, home);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args.back() << ": " << r.output;
    EXPECT_TRUE(Has(r.output, "cannot be written")) << r.output;
  }
  CtlResult get = CtlAsPlainUser({"get", "popup_t"}, home);
  EXPECT_EQ(get.status, 0) << get.output;
  EXPECT_EQ(get.output, "42\n");
}

TEST(TarvolinctlStore, LockedStoreIsReportedAsLocked) {
  TempHome home;
  ASSERT_EQ(Ctl({"set", "popup_t", "42"}, home).status, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(SettingsStorePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // All at once: each waits out the busy time-out.
  const std::vector<std::string> commands[] = {
      {"list"}, {"get", "popup_t"}, {"set", "popup_t", "7"}, {"delete", "popup_t"}};
  std::array<ChildProcess, 4> children;
  for (size_t i = 0; i < children.size(); ++i) {
    std::vector<std::string> argv = {ProgramBinary("tarvolinctl")};
    argv.insert(argv.end(), commands[i].begin(), commands[i].end());
    ASSERT_TRUE(children[i].Start(argv, home.File("locked" + std::to_string(i) + ".out")));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = -1;
    ASSERT_TRUE(children[i].Wait(60000, &status));
    std::string out = ReadText(home.File("locked" + std::to_string(i) + ".out"));
    EXPECT_EQ(status, 1) << commands[i][0] << ": " << out;
    EXPECT_TRUE(Has(out, "database is locked")) << commands[i][0] << ": " << out;
    EXPECT_FALSE(Has(out, "init")) << commands[i][0] << ": " << out;
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  CtlResult get = Ctl({"get", "popup_t"}, home);
  EXPECT_EQ(get.output, "42\n");
}

TEST(TarvolinctlStore, InitDoesNotFollowALinkedStore) {
  TempHome home(false);
  const std::string target = home.File("target.db");
  ASSERT_EQ(symlink(target.c_str(), SettingsStorePath().c_str()), 0);
  CtlResult r = Ctl({"init"}, home);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "symbolic link")) << r.output;
  EXPECT_FALSE(FileExists(target));
}

// A user outside the group that may use the installation is told that permission is what is
// missing and how to get it, never that the store or the caller log is missing: first with
// the whole installation folder closed to the user, then with only the files closed.
TEST(TarvolinctlStore, APlainUserIsToldPermissionIsMissingAndHowToGetIt) {
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "needs root to act as a second user";
  const group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout";
  const gid_t gid = dialout->gr_gid;
  TempHome home;
  ASSERT_EQ(Ctl({"set", "popup_t", "42"}, home).status, 0);
  const std::string data = home.File("data");
  ASSERT_TRUE(MakeDirectories(data));
  testing::WriteTestFile(data + "/caller.log", "");
  struct Layout {
    const char* what;
    std::vector<std::string> closed;  // chown root:dialout, mode 0750 (folders) or 0640
    std::vector<std::string> open;    // readable by anyone
  };
  const Layout layouts[] = {
      {"closed folder", {home.path()}, {}},
      {"closed files", {SettingsStorePath(), data + "/caller.log"}, {home.path(), data}},
  };
  const std::vector<std::string> commands[] = {{"get", "popup_t"}, {"list"}, {"set", "popup_t", "7"},
                                               {"init"}, {"log"}, {"block"}};
  for (const Layout& layout : layouts) {
    for (const std::string& path : layout.closed) {
      ASSERT_EQ(chown(path.c_str(), 0, gid), 0) << path;
      ASSERT_EQ(chmod(path.c_str(), IsDirectory(path) ? 0750 : 0640), 0) << path;
    }
    for (const std::string& path : layout.open) ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
    for (const auto& args : commands) {
      CtlResult r = CtlAsPlainUser(args, home);
      EXPECT_EQ(r.status, 1) << layout.what << ", " << args[0] << ": " << r.output;
      EXPECT_TRUE(Has(r.output, "permission denied")) << layout.what << ", " << args[0] << ": " << r.output;
      EXPECT_TRUE(Has(r.output, "sudo adduser nobody dialout")) << layout.what << ", " << args[0] << ": " << r.output;
      EXPECT_FALSE(Has(r.output, "init' first")) << r.output;
      EXPECT_FALSE(Has(r.output, "no caller log")) << r.output;
    }
  }
}

// Twenty copies of "tarvolinctl detect COM1" let go at the same moment against one virtual
// modem: the UUCP lock lets exactly one of them use the port. The modem is held stopped
// while they race, so the winner cannot finish and free the port for a late starter.
TEST(TarvolinctlPortLock, OneOfManySimultaneousDetectionsGetsThePort) {
  TempHome home;
  const std::string link = home.File("COM1");
  ChildProcess modem;
  ASSERT_TRUE(modem.Start({ProgramBinary("tarvolin-vmodem"), "--personality", "rockwell", "--link", link},
                          home.File("vmodem.out")));
  ASSERT_TRUE(testing::WaitForText(home.File("vmodem.out"), "/", 5000));
  ASSERT_EQ(Ctl({"set", "COM1_device", "--string", link}, home).status, 0);

  constexpr int kCopies = 20;
  std::string program = ProgramBinary("tarvolinctl");
  std::string detect = "detect", port = "COM1";
  char* const argv[] = {program.data(), detect.data(), port.data(), nullptr};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> outs;
    for (int i = 0; i < kCopies; ++i)
      outs.push_back(home.File("detect" + std::to_string(round) + "-" + std::to_string(i) + ".out"));
    ASSERT_TRUE(modem.Signal(SIGSTOP));
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kCopies; ++i) {
      int out = open(outs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) < 0) {
        }
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv);
        _exit(127);
      }
      close(out);
      pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // lets them all go

    // The losers end at once; the winner waits for the stopped modem. Let the modem go on
    // once all but one have ended (or, were the lock broken, after a while in any case).
    std::vector<int> status(kCopies, -1);
    int ended = 0;
    for (int waited = 0; ended < kCopies - 1 && waited < 30000; waited += 10) {
      for (int i = 0; i < kCopies; ++i) {
        int st = 0;
        if (status[i] == -1 && waitpid(pids[i], &st, WNOHANG) == pids[i]) {
          status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          ++ended;
        }
      }
      if (ended < kCopies - 1) usleep(10000);
    }
    ASSERT_TRUE(modem.Signal(SIGCONT));
    for (int i = 0; i < kCopies; ++i) {
      int st = 0;
      if (status[i] == -1 && waitpid(pids[i], &st, 0) == pids[i])
        status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    int in_use = 0, owners = 0;
    std::string owner_output;
    for (int i = 0; i < kCopies; ++i) {
      std::string text = ReadText(outs[i]);
      if (Has(text, "tarvolinctl: cannot open COM1") && Has(text, ": in use")) {
        ++in_use;
        EXPECT_EQ(status[i], 1) << text;
      } else {
        ++owners;
        owner_output = text;
      }
    }
    EXPECT_EQ(owners, 1) << "round " << round;
    EXPECT_EQ(in_use, kCopies - 1) << "round " << round;
    EXPECT_TRUE(Has(owner_output, "Rockwell\n")) << owner_output;
    // Nothing of the lock is left behind.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(home.File("run"), ec)) << ec.message();
  }
}

// A block entry of fewer than 5 digits matches only that exact number: it is kept, with a
// warning that names the prefix form; longer numbers, prefixes and P/O are taken silently.
TEST(TarvolinctlScreening, AShortNumberIsWarnedAboutWithThePrefixForm) {
  TempHome home;
  ASSERT_EQ(Ctl({"init"}, home).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* prefix;  // the prefix form the warning suggests; nullptr: no warning
  } cases[] = {
      {{"block", "5559"}, "5559*"},   {{"block", "55-59"}, "5559*"}, {{"permit", "123"}, "123*"},
      {{"block", "55591"}, nullptr},  {{"block", "5559*"}, nullptr}, {{"block", "P"}, nullptr},
      {{"block", "+1 555-1234"}, nullptr},
  };
  for (const Case& c : cases) {
    const CtlResult r = Ctl(c.args, home);
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.output;
    EXPECT_EQ(r.output.find("warning") != std::string::npos, c.prefix != nullptr) << c.args[1] << ": " << r.output;
    if (c.prefix) {
      EXPECT_NE(r.output.find(std::string("prefix ") + c.prefix), std::string::npos) << r.output;
    }
  }
  // The short entry is on the list all the same.
  EXPECT_NE(Ctl({"block"}, home).output.find("  5559\n"), std::string::npos);
}

// The remote-access PIN goes in on standard input and is kept only as a hash that checks it;
// on the command line, or of the wrong shape, it is refused; --off turns remote access off.
TEST(TarvolinCtl, RemotePinIsKeptOnlyAsAHash) {
  TempHome home;
  ASSERT_EQ(Ctl({"init"}, home).status, 0);
  struct Case {
    const char* pin;
    int status;
  } cases[] = {{"123", 1}, {"12345678901", 1}, {"12a4", 1}, {"", 1}, {"2468\r", 0}, {"0123456789", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    EXPECT_EQ(CtlWithInput({"remote-pin"}, std::string(c.pin) + "\n", home).status, c.status);
  }
  const std::string hash = RemotePinHash();
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("0123456789"), std::string::npos);
  EXPECT_TRUE(VerifyRemotePin("0123456789"));
  EXPECT_FALSE(VerifyRemotePin("2468"));
  EXPECT_EQ(ReadText(SettingsStorePath()).find("0123456789"), std::string::npos);
  EXPECT_EQ(Ctl({"set", "Remote_Pin", "--string", "1234"}, home).status, 2);
  EXPECT_EQ(Ctl({"set", "remote_pin_hash", "--string", "x"}, home).status, 2);
  EXPECT_TRUE(VerifyRemotePin("0123456789"));
  EXPECT_EQ(Ctl({"remote-pin", "--off"}, home).status, 0);
  EXPECT_EQ(RemotePinHash(), "");
  EXPECT_FALSE(VerifyRemotePin("0123456789"));
}

// A greeting from a sound file of any format libsndfile reads is kept as 16-bit PCM WAVE in
// the data directory; --built-in removes it; a file that is no sound is refused.
TEST(TarvolinCtl, GreetingFromASoundFileAndBackToTheBuiltInOne) {
  TempHome home;
  ASSERT_EQ(Ctl({"init"}, home).status, 0);
  const std::string source = home.File("mine.wav");
  ASSERT_TRUE(test::WriteSpeechWave(source, 1.5));
  testing::WriteTestFile(home.File("text.wav"), "not a sound");
  EXPECT_EQ(Ctl({"greeting", home.File("text.wav")}, home).status, 1);
  const std::string kept = home.File("data/greeting.wav");
  EXPECT_FALSE(std::filesystem::exists(kept));
  const CtlResult set = Ctl({"greeting", source}, home);
  EXPECT_EQ(set.status, 0) << set.output;
  const test::SoundInfo info = test::OpenSound(kept);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_NEAR(info.seconds, 1.5, 0.05);
  EXPECT_EQ(Ctl({"greeting", "--built-in"}, home).status, 0);
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace tarvolin
