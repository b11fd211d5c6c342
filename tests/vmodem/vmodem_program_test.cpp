// The tarvolin-vmodem program itself: command line, link, transcript, clean end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vmodem_host.h"

extern char** environ;

namespace tarvolin::vmodem {
namespace {

using testing::Host;
using testing::SteadyMs;

const std::string kProgram = std::string(TARVOLIN_BIN_DIR) + "/tarvolin-vmodem";

// A started program with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;

  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  // The first line of standard output (without its line end), waiting up to timeoutMs.
  std::string FirstLine(int timeoutMs) {
    std::string got;
    const uint64_t start = SteadyMs();
    while (got.find('\n') == std::string::npos && SteadyMs() - start < static_cast<uint64_t>(timeoutMs)) {
      WaitItem r{out, kWaitReadable, 0};
      if (WaitForDescriptors(&r, 1, 100) <= 0) continue;
      char buf[256];
      long n = ReadDescriptor(out, buf, sizeof buf);
      if (n < 0) break;
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got.substr(0, got.find('\n'));
  }

  // Waits for the end; the exit status, or -1 when it did not end normally in time.
  int Wait(int timeoutMs) {
    const uint64_t start = SteadyMs();
    while (SteadyMs() - start < static_cast<uint64_t>(timeoutMs)) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      SleepMs(10);
    }
    return -1;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VmodemProgram, PrintsTheTerminalLinksItLogsAndEndsCleanlyOnSigterm) {
  const std::string dir = ::testing::TempDir();
  const std::string link = dir + "/vmodem_test_COM1";
  const std::string log = dir + "/vmodem_test.log";
  const std::string timeline = dir + "/vmodem_test.timeline";
  std::ofstream(timeline) << "# one ring after the modem is set up\nstart voice\nat 100 ring\n";

  Child child({"--personality", "rockwell", "--link", link, "--log", log, "--timeline", timeline});
  ASSERT_GT(child.pid, 0);
  const std::string slave = child.FirstLine(5000);
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);

  Host host(link);
  ASSERT_TRUE(host.ok());
  EXPECT_NE(host.Command("ATI0").find("\r\n28800\r\n\r\nOK\r\n"), std::string::npos);
  EXPECT_NE(host.Command("AT#CLS=8").find("OK"), std::string::npos);
  EXPECT_NE(host.Read("RING", 2000, false).find("\r\nRING\r\n"), std::string::npos);

  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(child.Wait(5000), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link goes away with the modem";
  const std::string transcript = ReadFile(log);
  EXPECT_NE(transcript.find("host> ATI0<CR>"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("modem< <CR><LF>28800<CR><LF><CR><LF>OK<CR><LF>"), std::string::npos);
  EXPECT_NE(transcript.find("timeline line 3: ring"), std::string::npos);
  EXPECT_NE(transcript.find("stopped"), std::string::npos);
}

TEST(VmodemProgram, RefusesBadCommandLinesAndTimelines) {
  const std::string bad = ::testing::TempDir() + "/vmodem_bad.timeline";
  std::ofstream(bad) << "at 100 ring\nat soon ring\n";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--personality", "hayes"},
      {"--personality"},
      {"--personality", "v253", "--frobnicate"},
      {"--personality", "v253", "--timeline", bad},
      {"--personality", "v253", "--timeline", "/nonexistent/timeline"},
  };
  for (const auto& args : cases) {
    Child child(args);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.Wait(5000), 2) << (args.empty() ? "(no arguments)" : args.back());
  }
}

TEST(VmodemProgram, RefusesToReplaceAFileThatIsNotALink) {
  const std::string path = ::testing::TempDir() + "/vmodem_plain_file";
  std::ofstream(path) << "keep me\n";
  Child child({"--personality", "zyxel", "--link", path});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.Wait(5000), 1);
  EXPECT_EQ(ReadFile(path), "keep me\n");
}

}  // namespace
}  // namespace tarvolin::vmodem
