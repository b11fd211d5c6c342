// Runs without windows load no toolkit: the service serving a line, a desktop run without a
// display, and a desktop run whose desktop module is missing or broken (it runs headless
// and says why). What the process maps is read from /proc/<pid>/maps while it runs.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings_store.h"
#include "integration/program_harness.h"

namespace tarvolin {
namespace {

using namespace integration;

// The files of Qt the process has mapped, one per line ("" for none).
std::string QtMappings(pid_t pid) {
  std::string found;
  for (const std::string& line : Lines(ReadText("/proc/" + std::to_string(pid) + "/maps")))
    if (line.find("/libQt") != std::string::npos) found += line + "\n";
  return found;
}

bool MapsProgram(pid_t pid, const std::string& name) {
  return ReadText("/proc/" + std::to_string(pid) + "/maps").find("/" + name + "\n") != std::string::npos;
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    WriteTestFile(home_.File("data/quick-answer.bhv"),
                  "[incoming_*]\r\nset_var={only_once}=1\r\npickup={}=\r\nhangup={}=\r\n");
  }
  void TearDown() override {
    unsetenv("TARVOLIN_SCAN_SECONDS");
    unsetenv("QT_QPA_PLATFORM");
  }
  void EnablePort(const std::string& link) {
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", link);
    SetString("COM1_behaviour", "quick-answer");
  }

  TempHome home_;
};

TEST_F(Headless, TheServiceServingALineMapsNoQt) {
  const std::string link = home_.File("ttyV1");
  VirtualModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("v253", CallerTimeline("5550171", "HEADLESS")));
  EnablePort(link);
  Program program(home_);
  ASSERT_TRUE(program.Start());
  // A call answered and logged: every library the call needs is in by now.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(home_.File("data/caller.log")).find("5550171") != std::string::npos; },
                        kUpMs))
      << program.Log();
  ASSERT_TRUE(MapsProgram(program.pid(), "tarvolin"));
  EXPECT_EQ(QtMappings(program.pid()), "");
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(Headless, ADesktopRunMapsQtOnlyWhenADisplayAnswers) {
  struct Case {
    const char* platform;  // QT_QPA_PLATFORM, "" for none (and no display)
    bool qt;
    const char* line;      // the log line that says how it runs
  } cases[] = {
      {"", false, "No display: Tarvolin runs without windows."},
      {"offscreen", true, "Tarvolin 1.3 started"},
  };
  for (const Case& c : cases) {
    if (*c.platform) setenv("QT_QPA_PLATFORM", c.platform, 1);
    std::filesystem::remove(home_.File("tarvolin.log"));
    Program program(home_);
    ASSERT_TRUE(program.StartDesktop());
    ASSERT_TRUE(program.WaitForLog("Tarvolin 1.3 started")) << program.Log();
    ASSERT_TRUE(program.WaitForLog(c.line)) << program.Log();
    EXPECT_EQ(QtMappings(program.pid()).empty(), !c.qt) << c.platform << "\n" << QtMappings(program.pid());
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    unsetenv("QT_QPA_PLATFORM");
  }
}

TEST_F(Headless, WithoutItsDesktopModuleADesktopRunSaysWhyAndRunsWithoutWindows) {
  struct Case {
    const char* module;  // the text of tarvolin-desktop.so beside the program, nullptr for none
    const char* why;
  } cases[] = {
      {nullptr, "is not installed."},
      {"not a shared library\n", "does not load: "},
  };
  // A copy of the program in a folder of its own, with or without a module beside it.
  const std::string folder = home_.File("program");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ProgramBinary("tarvolin"), folder + "/tarvolin");
  const std::string module = folder + "/tarvolin-desktop.so";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const Case& c : cases) {
    std::filesystem::remove(module);
    if (c.module) WriteTestFile(module, c.module);
    ChildProcess program;
    const std::string out = home_.File(c.module ? "broken.out" : "missing.out");
    ASSERT_TRUE(program.Start({folder + "/tarvolin", "/run"}, out));
    ASSERT_TRUE(testing::WaitForText(out, "Tarvolin 1.3 started", kUpMs)) << ReadText(out);
    const std::string log = ReadText(out);
    EXPECT_NE(log.find("Tarvolin runs without windows: the desktop module " + module + " " + c.why),
              std::string::npos)
        << log;
    EXPECT_EQ(QtMappings(program.pid()), "");
    int status = -1;
    ASSERT_TRUE(program.Signal(SIGTERM) && program.Wait(kStopMs, &status));
    EXPECT_EQ(status, 0) << ReadText(out);
  }
}

}  // namespace
}  // namespace tarvolin
