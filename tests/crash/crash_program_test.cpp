// The real program faulting on purpose (tarvolin-test, the program with the test hooks, and
// TARVOLIN_TEST_FAULT): the report, the core file, the end by the signal, the restarts of the
// desktop program and the faults that must not start the handling again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/service.h"
#include "core/settings_store.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/temp_home.h"

extern char** environ;

namespace tarvolin {
namespace {

using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;

#if defined(__SANITIZE_ADDRESS__)
// A program built with AddressSanitizer writes no core (its shadow memory is too large).
constexpr bool kCoreExpected = false;
#else
constexpr bool kCoreExpected = true;
#endif

// A hang guard only: every run ends as soon as its last process has ended.
constexpr int kRunLimitMs = 300000;

struct ProgramRun {
  int status = -1;       // exit code, or 128 + signal
  std::string output;    // standard output and error of every process of the run
  bool finished = false; // all processes ended before the guard
};

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Processes (other than this one) started with this installation in their environment.
std::vector<pid_t> ProcessesOfHome(const std::string& home) {
  std::vector<pid_t> found;
  const std::string needle = "TARVOLIN_HOME=" + home + std::string(1, '\0');
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if ((text.str() + std::string(1, '\0')).find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Runs tarvolin without a display in the installation, with the variables given (an empty
// value removes one), and reads its output until every process that holds it has ended:
// the program, its reporter, and the programs the reporter restarted.
ProgramRun RunTarvolin(const TempHome& home, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& variables) {
  ProgramRun run;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("TARVOLIN_TEST_FAULT");
  env.erase("XDG_RUNTIME_DIR");
  env["TARVOLIN_HOME"] = home.path();
  for (const auto& [name, value] : variables) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {ProgramBinary("tarvolin-test")};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      run.finished = true;
      break;
    }
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (!run.finished) {
    // The guard struck: nothing of this run may stay behind.
    kill(pid, SIGKILL);
    for (pid_t other : ProcessesOfHome(home.path())) kill(other, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string ReportPath(const TempHome& home) { return home.path() + "/run/tmp/qolvix.txt"; }
std::string CorePath(const TempHome& home) { return home.path() + "/run/tmp/qolvix.core"; }

// The part of the report with the faulting thread's stack.
std::string FaultingStack(const std::string& report) {
  const size_t from = report.find("-- Faulting thread --");
  if (from == std::string::npos) return "";
  const size_t to = report.find("-- All threads --", from);
  return report.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A folder for PATH in which no gdb can be found.
std::string FolderWithoutPrograms(const TempHome& home) {
  const std::string folder = home.path() + "/no-programs";
  std::filesystem::create_directories(folder);
  return folder;
}

struct FaultCase {
  const char* kind;
  int signal;
  const char* codeLine;      // "Exception Code: ..." and the description
  const char* function;      // the function that faulted, named in every stack
  std::vector<std::string> lines;  // further lines of the report
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.kind; }

class FaultingProgram : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultingProgram, WritesReportAndCoreThenEndsByTheSignal) {
  const FaultCase& c = GetParam();
  TempHome home;
  SetDword("Crash_Core_Dump", 1);  // the user asked for cores
  const ProgramRun run = RunTarvolin(home, {"/srv"}, {{"TARVOLIN_TEST_FAULT", c.kind}});
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.status, 128 + c.signal) << run.output;
  EXPECT_EQ(Count(run.output, "TarvolinTestFault: "), 1) << run.output;
  EXPECT_NE(run.output.find("report written to " + ReportPath(home)), std::string::npos) << run.output;
  // A service is started again by systemd, never by the reporter.
  EXPECT_EQ(run.output.find(" restarts ("), std::string::npos) << run.output;

  const std::string report = ReadText(ReportPath(home));
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find(c.codeLine), std::string::npos) << report.substr(0, 600);
  EXPECT_NE(report.find("Application: " + std::filesystem::canonical(ProgramBinary("tarvolin-test")).string() + "\n"),
            std::string::npos)
      << report.substr(0, 600);
  for (const std::string& line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report.substr(0, 600);
  EXPECT_NE(report.find("\nFullPath: " + std::filesystem::canonical(ProgramBinary("tarvolin-test")).string() + "\n"),
            std::string::npos);
  EXPECT_NE(FaultingStack(report).find(c.function), std::string::npos) << FaultingStack(report);
  if (!kCoreExpected) {
    EXPECT_FALSE(std::filesystem::exists(CorePath(home)));
    return;
  }
  EXPECT_NE(report.find("Core file: " + CorePath(home)), std::string::npos);
  // Bounded by the default limit of Crash_Core_Limit_MB, and for its owner only.
  EXPECT_GT(std::filesystem::file_size(CorePath(home)), 0u);
  EXPECT_LT(std::filesystem::file_size(CorePath(home)), 256u * 1024 * 1024);
  EXPECT_EQ(std::filesystem::status(CorePath(home)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The core opens in gdb on the faulting thread.
  std::string gdb_output;
  ASSERT_EQ(tarvolin::RunProgram({"gdb", "-nx", "-batch", "-ex", "bt 64", ProgramBinary("tarvolin-test"), CorePath(home)},
                                 &gdb_output),
            0);
  EXPECT_NE(gdb_output.find(c.function), std::string::npos) << gdb_output;
  EXPECT_TRUE(ProcessesOfHome(home.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultingProgram,
    ::testing::Values(
        // A write through a null pointer: access kind 1 (write) at address 0.
        FaultCase{"segv", SIGSEGV, "Exception Code: 0xB\nException Description: SIGSEGV (SEGV_MAPERR)\n",
                  "TarvolinTestFault",
                  {"Exception Flags: 0x1\n", "Exception Information [0]: 0x00000001\n",
                   "Exception Information [1]: 0x00000000\n"}},
        FaultCase{"segv-main", SIGSEGV, "Exception Code: 0xB\nException Description: SIGSEGV (SEGV_MAPERR)\n",
                  "TarvolinTestFault", {}},
        FaultCase{"abort", SIGABRT, "Exception Code: 0x6\nException Description: SIGABRT", "TarvolinTestFault", {}},
        FaultCase{"fpe", SIGFPE, "Exception Code: 0x8\nException Description: SIGFPE (FPE_INTDIV)\n",
                  "TarvolinTestFault", {"Execption In Module: "}},
        // Only the alternate signal stack lets the handler run at all.
        FaultCase{"overflow", SIGSEGV, "Exception Code: 0xB\nException Description: SIGSEGV", "TarvolinTestRecurse",
                  {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      std::string name = info.param.kind;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// Files of the private temporary folder whose names speak of a core.
std::vector<std::string> CoreFiles(const TempHome& home) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.find("core") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A core holds the passwords of the notifications, the web view's password hash and its
// sessions: without the user's word there is none, and one asked for stays within its limit.
TEST(FaultingProgramCore, TheReportStaysAndACoreIsWrittenOnlyWhenAskedAndWithinItsLimit) {
  struct Case {
    const char* what;
    int dump;      // Crash_Core_Dump, -1 for not set
    int limit_mb;  // Crash_Core_Limit_MB, -1 for not set
    const char* why;
  } cases[] = {
      {"not asked for", -1, -1, "No core file was written. Why: Crash_Core_Dump is 0"},
      {"larger than its limit", 1, 1, "No core file was written. Why: the core would be larger than 1 MB"},
  };
  for (const Case& c : cases) {
    TempHome home;
    if (c.dump >= 0) SetDword("Crash_Core_Dump", static_cast<uint32_t>(c.dump));
    if (c.limit_mb >= 0) SetDword("Crash_Core_Limit_MB", static_cast<uint32_t>(c.limit_mb));
    const ProgramRun run = RunTarvolin(home, {"/srv"}, {{"TARVOLIN_TEST_FAULT", "segv"}});
    ASSERT_TRUE(run.finished) << c.what << "\n" << run.output;
    EXPECT_EQ(run.status, 128 + SIGSEGV) << c.what << "\n" << run.output;
    const std::string report = ReadText(ReportPath(home));
    EXPECT_NE(report.find("Exception Description: SIGSEGV"), std::string::npos) << c.what;
    EXPECT_NE(FaultingStack(report).find("TarvolinTestFault"), std::string::npos) << c.what << "\n" << report;
    if (kCoreExpected) {
      EXPECT_NE(report.find(c.why), std::string::npos) << c.what << "\n" << report;
    }
    EXPECT_EQ(report.find("Core file:"), std::string::npos) << c.what;
    EXPECT_EQ(run.output.find("core file"), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_TRUE(CoreFiles(home).empty()) << c.what << ": " << CoreFiles(home).front();
  }
}

// The kernel writes no core of the program on its own, even where the shell allows cores.
TEST(FaultingProgramCore, TheKernelIsToldToWriteNoCore) {
  TempHome home;
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  struct rlimit allowed = saved;
  allowed.rlim_cur = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
  if (allowed.rlim_cur == 0) GTEST_SKIP() << "cores are not allowed here at all";
  testing::ChildProcess service;
  const bool started = service.Start({ProgramBinary("tarvolin"), "/srv"}, home.File("srv.log"));
  setrlimit(RLIMIT_CORE, &saved);
  ASSERT_TRUE(started);
  ASSERT_TRUE(testing::WaitForText(home.File("srv.log"), "Tarvolin 1.3 started", 5000)) << ReadText(home.File("srv.log"));
  std::string line;
  std::ifstream limits("/proc/" + std::to_string(service.pid()) + "/limits");
  for (std::string l; std::getline(limits, l);)
    if (l.rfind("Max core file size", 0) == 0) line = l;
  std::istringstream words(line.substr(std::string("Max core file size").size()));
  std::string soft;
  words >> soft;
  EXPECT_EQ(soft, "0") << line;
  ASSERT_TRUE(service.Signal(SIGTERM));
  int status = -1;
  EXPECT_TRUE(service.Wait(5000, &status));
}

TEST(FaultingProgramWithoutGdb, ReportSaysSoAndHasNoCore) {
  TempHome home;
  const ProgramRun run = RunTarvolin(home, {"/srv"}, {{"TARVOLIN_TEST_FAULT", "segv"}, {"PATH", FolderWithoutPrograms(home)}});
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.status, 128 + SIGSEGV) << run.output;
  const std::string report = ReadText(ReportPath(home));
  EXPECT_NE(report.find("Exception Description: SIGSEGV"), std::string::npos) << report;
  EXPECT_NE(report.find("gdb was not found"), std::string::npos) << report;
  EXPECT_FALSE(std::filesystem::exists(CorePath(home)));
}

TEST(FaultingProgram, DesktopProgramComesBackThreeTimesThenGivesUp) {
  TempHome home;
  // Each crashed run lingers after its report: a restart must wait for its end, not for the
  // reporter's, or it would find the instance still running and hand over to it.
  // A display is named that no server answers: the reporter must not try a dialog there.
  const ProgramRun run = RunTarvolin(home, {"/run", "--from-test"},
                             {{"TARVOLIN_TEST_FAULT", "segv-linger"}, {"PATH", FolderWithoutPrograms(home)},
                              {"DISPLAY", ":399"}});
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.status, 128 + SIGSEGV) << run.output;
  // Four runs, each after its engine had started (so each restart found the instance free),
  // each with the first run's command line.
  EXPECT_EQ(Count(run.output, "TarvolinTestFault: "), 4) << run.output;
  EXPECT_EQ(Count(run.output, "TarvolinTestFault: segv; command line: /run --from-test\n"), 4) << run.output;
  EXPECT_EQ(Count(run.output, "Tarvolin crashed (signal 11, SIGSEGV): report written to " + ReportPath(home)), 4)
      << run.output;
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(Count(run.output, "restarts (restart " + std::to_string(n) + " of at most 3 within 10 minutes)"), 1)
        << run.output;
  EXPECT_EQ(Count(run.output, "it gives up and is not restarted"), 1) << run.output;
  EXPECT_NE(ReadText(home.path() + "/run/tmp/crash-state").find("crashes 4\n"), std::string::npos);
  EXPECT_TRUE(ProcessesOfHome(home.path()).empty());
}

// Faults that must end the program by the signal without a report loop.
TEST(FaultingProgram, FaultsWhileReportingEndTheProgramOnce) {
  struct Case {
    const char* kind;
    const char* what;
  } cases[] = {
      {"handler", "a fault inside the signal handler"},
      {"reporter", "a fault inside the reporter"},
  };
  for (const Case& c : cases) {
    TempHome home;
    const ProgramRun run = RunTarvolin(home, {"/run"}, {{"TARVOLIN_TEST_FAULT", c.kind}, {"PATH", FolderWithoutPrograms(home)}});
    ASSERT_TRUE(run.finished) << c.what << "\n" << run.output;
    EXPECT_EQ(run.status, 128 + SIGSEGV) << c.what << "\n" << run.output;
    EXPECT_EQ(Count(run.output, "TarvolinTestFault: "), 1) << c.what << "\n" << run.output;
    EXPECT_EQ(run.output.find("report written"), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(run.output.find(" restarts ("), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_FALSE(std::filesystem::exists(ReportPath(home))) << c.what;
    EXPECT_TRUE(ProcessesOfHome(home.path()).empty()) << c.what;
  }
}

TEST(FaultingProgram, ReportModeByHandWithoutFactsIsRefused) {
  TempHome home;
  const ProgramRun run = RunTarvolin(home, {"--crash-report", "12", "--", "/run"}, {});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("not for use by hand"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(ReportPath(home)));
}

TEST(FaultingProgram, WithoutTheTestSwitchNothingFaults) {
  TempHome home;
  // "/HOMEURL" ends at once (no xdg-open here): a quick run through the installed handler.
  const ProgramRun run = RunTarvolin(home, {"/HOMEURL"}, {{"PATH", FolderWithoutPrograms(home)}});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("TarvolinTestFault"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(ReportPath(home)));
}

// systemd brings the service back after a crash: the unit asks for it.
TEST(ServiceUnit, RestartsOnFailure) {
  const std::string unit = ServiceUnitText("/usr/bin/tarvolin");
  const size_t service = unit.find("[Service]\n");
  const size_t install = unit.find("[Install]\n");
  const size_t restart = unit.find("\nRestart=on-failure\n");
  ASSERT_NE(service, std::string::npos);
  ASSERT_NE(restart, std::string::npos) << unit;
  EXPECT_GT(restart, service);
  EXPECT_LT(restart, install);
}

}  // namespace
}  // namespace tarvolin
