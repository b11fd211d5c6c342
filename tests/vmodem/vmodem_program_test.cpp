// The tarvolin-vmodem program itself: command line, link, transcript, clean end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vmodem_host.h"

// Declared here so that posix_spawn hands the child the test's own environment.
extern char** environ;

namespace tarvolin::vmodem {
namespace {

using testing::Host;
using testing::SteadyMs;

// The binary sits in the build's output directory, whose path is fixed at compile time by
// TARVOLIN_BIN_DIR.
const std::string kProgram = std::string(TARVOLIN_BIN_DIR) + "/tarvolin-vmodem";

// A started program with its standard output on a pipe.
struct Child {
  // -1 means the program never started or has already been reaped. Wait resets it after reaping,
  // so the destructor does not kill or wait on a process that is gone.
  pid_t pid = -1;
  // The read end of the pipe that carries the child's standard output. It stays -1 when pipe()
  // fails, and then pid also stays -1, which the tests' ASSERT_GT(child.pid, 0) catches.
  int out = -1;

  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes descriptor 1 and the read end is closed, so the
    // child only writes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv[0] is the program path, and the list ends with the nullptr pushed above. On a failed
    // spawn, pid is forced back to -1 rather than left as posix_spawn may have set it.
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end, so the child is the pipe's only writer.
    close(fds[1]);
    out = fds[0];
  }
  // A child still running, for example after a failed assertion, is killed hard and reaped, so no
  // process or zombie outlives the test.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  // The first line of standard output (without its line end), waiting up to timeoutMs.
  std::string FirstLine(int timeoutMs) {
    // Reads in chunks, so bytes after the first newline may arrive in the same read; they are
    // discarded.
    std::string got;
    const uint64_t start = SteadyMs();
    while (got.find('\n') == std::string::npos && SteadyMs() - start < static_cast<uint64_t>(timeoutMs)) {
      WaitItem r{out, kWaitReadable, 0};
      // Each wait lasts at most 100 ms, so the overall timeout is checked again at least that
      // often.
      if (WaitForDescriptors(&r, 1, 100) <= 0) continue;
      char buf[256];
      long n = ReadDescriptor(out, buf, sizeof buf);
      if (n < 0) break;
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    // With no newline before the timeout, find returns npos and substr gives back everything read.
    return got.substr(0, got.find('\n'));
  }

  // Waits for the end; the exit status, or -1 when it did not end normally in time.
  int Wait(int timeoutMs) {
    // Polls with WNOHANG every 10 ms. A child ended by a signal gives -1, the same as one that
    // outlives timeoutMs.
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

// A missing file yields an empty string, so the find checks that follow simply fail instead of
// throwing.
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
  // rfind with position 0 only matches at the start, so this is a starts-with test on the
  // announced slave path.
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);

  Host host(link);
  ASSERT_TRUE(host.ok());
  EXPECT_NE(host.Command("ATI0").find("\r\n28800\r\n\r\nOK\r\n"), std::string::npos);
  EXPECT_NE(host.Command("AT#CLS=8").find("OK"), std::string::npos);
  // stopOnError is false so that an ERROR arriving in the output cannot end the wait for RING
  // early.
  EXPECT_NE(host.Read("RING", 2000, false).find("\r\nRING\r\n"), std::string::npos);

  // SIGTERM must give exit status 0 and remove the link, unlike the SIGKILL in Child's destructor.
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
  // The first timeline line is valid; the second has a non-numeric time.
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
    // Every bad case must end with status 2. The message names the last argument, or says there
    // were none.
    EXPECT_EQ(child.Wait(5000), 2) << (args.empty() ? "(no arguments)" : args.back());
  }
}

TEST(VmodemProgram, RefusesToReplaceAFileThatIsNotALink) {
  const std::string path = ::testing::TempDir() + "/vmodem_plain_file";
  std::ofstream(path) << "keep me\n";
  Child child({"--personality", "zyxel", "--link", path});
  ASSERT_GT(child.pid, 0);
  // Status 1, not the 2 used for bad arguments, and the plain file's contents must be left as they
  // were.
  EXPECT_EQ(child.Wait(5000), 1);
  EXPECT_EQ(ReadFile(path), "keep me\n");
}

// A whole call through the program on its terminal, ten times faster than real time: the
// line's switches choose caller ID, the caller's hang-up and the modem's reports.
struct ProgramCall {
  std::vector<std::string> switches;
  // When false, the block is expected between the first and second RING.
  bool cidBefore;        // the caller-ID block comes before the first RING
  // A transcript line that must appear for this case.
  const char* hangupNote;
  char report;           // the DLE code the recording must carry, 0: none at all
  bool busyAudio;        // busy cadence (else steady dial tone) in the recording
};

// At --speed 10, 1000 ms of line time passes in 100 ms of real time.
TEST(VmodemProgram, PlaysAWholeCallTheWayARealLineDoes) {
  const std::string dir = ::testing::TempDir();
  const std::string timeline = dir + "/vmodem_call.timeline";
  std::ofstream(timeline) << "start voice\n"
                             "at 1000 call number=5551234 name=\"SMITH JOHN\"\n"
                             "after record 1000 caller-hangup\n";
  const ProgramCall cases[] = {
      {{}, false, "call: caller hung up by busy tone", 'b', true},
      {{"--cid", "before", "--caller-hangup", "dialtone", "--no-line-reports"}, true,
       "call: caller hung up by dial tone", 0, false},
  };
  for (const ProgramCall& c : cases) {
    const std::string log = dir + "/vmodem_call.log";
    std::vector<std::string> args = {"--personality", "v253", "--timeline", timeline, "--log", log, "--speed", "10"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    Child child(args);
    ASSERT_GT(child.pid, 0);
    const std::string slave = child.FirstLine(5000);
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    Host host(slave);
    ASSERT_TRUE(host.ok());
    EXPECT_NE(host.Command("ATE0").find("OK"), std::string::npos);
    EXPECT_NE(host.Command("AT+VCID=1").find("OK"), std::string::npos);
    EXPECT_NE(host.Command("AT+VSM=1,8000").find("OK"), std::string::npos);
    EXPECT_NE(host.Command("AT+FCLASS=8").find("OK"), std::string::npos);  // the line's clock starts

    // Ringing, read up to the second RING (6 s of line time apart), then the line is taken.
    std::string ringing = host.Read("RING", 3000, false);
    // Each Read stops at the first RING in its own buffer, so the second call collects the second
    // ring.
    ringing += host.Read("RING", 3000, false);
    // Searching from first + 1 skips the first ring, so second is the following one.
    const size_t first = ringing.find("RING"), second = ringing.find("RING", first + 1);
    const size_t cid = ringing.find("\r\nNMBR = 5551234\r\nNAME = SMITH JOHN\r\n");
    ASSERT_NE(second, std::string::npos) << VisibleBytes(ringing);
    ASSERT_NE(cid, std::string::npos) << VisibleBytes(ringing);
    if (c.cidBefore) EXPECT_LT(cid, first) << VisibleBytes(ringing);
    else EXPECT_TRUE(cid > first && cid < second) << VisibleBytes(ringing);
    EXPECT_NE(host.Command("AT+VLS=1").find("OK"), std::string::npos);

    // The recording: the caller hangs up after 1 s, then 11 s of the line's signal.
    host.Send("AT+VRX\r");
    std::string recording = host.Read("CONNECT\r\n", 2000, false);
    ASSERT_NE(recording.find("CONNECT"), std::string::npos);
    // This replaces the buffer and drops the text up to CONNECT, so only voice data is decoded.
    // 1200 ms here is 12 s of line time.
    recording = host.Read("", 1200, false);
    // A DLE pair sent to end reception, after which the final OK is awaited.
    host.Send(std::string{0x10, '!'});
    recording += host.Read("\r\nOK\r\n", 2000, false);
    EXPECT_NE(host.Command("AT+VLS=0").find("OK"), std::string::npos);

    std::string codes;
    const std::vector<int16_t> pcm = testing::DecodeModemVoice("8bitPCM", recording, &codes);
    // ETX codes are dropped before the check, so only the line's other reports are counted, or
    // required to be absent.
    codes.erase(std::remove(codes.begin(), codes.end(), '\x03'), codes.end());
    if (c.report) EXPECT_GE(std::count(codes.begin(), codes.end(), c.report), 2) << codes;
    else EXPECT_TRUE(codes.empty()) << codes;
    // From 2 s on (1 s after the hang-up) the line carries the tone.
    ASSERT_GT(pcm.size(), 16000u * 3);
    const std::vector<int16_t> tone(pcm.begin() + 16000, pcm.end());
    const testing::ToneShape shape = testing::ShapeOf(tone, 8000);
    if (c.busyAudio) {
      // ToneLevels uses 800-sample (100 ms) blocks. A busy cadence is on for about half of them
      // and must change state at least 6 times; a steady dial tone is on in over 90%.
      EXPECT_NEAR(shape.on, 0.5, 0.15);
      EXPECT_GE(shape.switches, 6);
    } else {
      EXPECT_GT(shape.on, 0.9);
    }

    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(child.Wait(5000), 0);
    const std::string transcript = ReadFile(log);
    for (const char* moment : {"call: ring 1", "call: ring 2", "call: caller ID DATE=", "call: line taken at ring 2",
                               c.hangupNote, "call: over: the modem released the line"})
      EXPECT_NE(transcript.find(moment), std::string::npos) << moment << "\n" << transcript;
    // The line is taken at ring 2, so a third ring would mean the call kept ringing.
    EXPECT_EQ(transcript.find("call: ring 3"), std::string::npos);
  }
}

TEST(VmodemProgram, AnUnansweredCallerGivesUpAfterTheRingsTheSwitchGives) {
  const std::string dir = ::testing::TempDir();
  const std::string timeline = dir + "/vmodem_giveup.timeline";
  const std::string log = dir + "/vmodem_giveup.log";
  std::ofstream(timeline) << "start voice\nat 1000 call\n";
  // At --speed 20, rings 6 s apart come every 300 ms. "--cid none" must keep NMBR out of the
  // output, even though AT#CID=1 is sent.
  Child child({"--personality", "rockwell", "--timeline", timeline, "--log", log, "--speed", "20", "--cid", "none",
               "--give-up-after", "3"});
  ASSERT_GT(child.pid, 0);
  Host host(child.FirstLine(5000));
  ASSERT_TRUE(host.ok());
  EXPECT_NE(host.Command("AT#CID=1").find("OK"), std::string::npos);
  EXPECT_NE(host.Command("AT#CLS=8").find("OK"), std::string::npos);
  // Three rings 6 s apart, then nothing: 30 s of line time are 1.5 s here.
  const std::string got = host.Read("", 1500, false);
  size_t rings = 0;
  // Counts each occurrence, restarting the search one byte past the last match.
  for (size_t at = got.find("RING"); at != std::string::npos; at = got.find("RING", at + 1)) ++rings;
  EXPECT_EQ(rings, 3u) << VisibleBytes(got);
  EXPECT_EQ(got.find("NMBR"), std::string::npos);
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(child.Wait(5000), 0);
  EXPECT_NE(ReadFile(log).find("call: caller gave up after 3 rings"), std::string::npos) << ReadFile(log);
}

TEST(VmodemProgram, RefusesBadLineSwitchesAndCallOptions) {
  const std::string bad = ::testing::TempDir() + "/vmodem_bad_call.timeline";
  const std::vector<std::string> timelines = {"call cid=later\n", "call rings=0\n", "call number=555-1234\n",
                                              "call cadence=50\n", "call colour=red\n", "caller-hangup loudly\n"};
  for (const std::string& text : timelines) {
    // The temporary stream truncates the file, writes it and closes it before the child starts, so
    // each case sees only its own line.
    std::ofstream(bad) << text;
    Child child({"--personality", "v253", "--timeline", bad});
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.Wait(5000), 2) << text;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--cid", "sometimes"}, {"--give-up-after", "0"}, {"--give-up-after"}, {"--caller-hangup", "hum"}}) {
    std::vector<std::string> all = {"--personality", "v253"};
    all.insert(all.end(), args.begin(), args.end());
    Child child(all);
    ASSERT_GT(child.pid, 0);
    // The message names the first switch of the case that failed to give status 2.
    EXPECT_EQ(child.Wait(5000), 2) << args[0];
  }
}

}  // namespace
}  // namespace tarvolin::vmodem
