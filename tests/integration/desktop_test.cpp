// The desktop run ("tarvolin /run") as a user starts it: on an X display it shows its
// windows and takes a second start's hand-over; without a reachable display it runs
// headless. Either way it answers calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings_store.h"
#include "integration/program_harness.h"

namespace tarvolin {
namespace {

using namespace integration;

// The X server's path, or "" when it is not installed.
std::string XvfbPath() { return testing::SystemProgram("Xvfb"); }

// An X server of its own (Xvfb) on a display number nobody uses.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const TempHome& home) : out_(home.File("xvfb.out")) {}
  ~VirtualDisplay() {
    int status = 0;
    if (process_.pid() > 0 && process_.Signal(SIGTERM)) process_.Wait(10000, &status);
  }
  bool Start() {
    for (int n = 40 + getpid() % 200; n < 400; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      name_ = ":" + std::to_string(n);
      if (!process_.Start({XvfbPath(), name_, "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, out_))
        return false;
      return WaitUntil([&] { return std::filesystem::exists(socket); }, 20000);
    }
    return false;
  }
  const std::string& name() const { return name_; }

 private:
  std::string out_, name_;
  ChildProcess process_;
};


class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    WriteTestFile(home_.File("data/quick-answer.bhv"),
                  "[incoming_*]\r\nset_var={only_once}=1\r\npickup={}=\r\nhangup={}=\r\n");
  }
  void TearDown() override {
    unsetenv("TARVOLIN_SCAN_SECONDS");
    unsetenv("DISPLAY");
  }
  void EnablePort(const std::string& link) {
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", link);
    SetString("COM1_behaviour", "quick-answer");
  }
  std::string CallerLog() const { return ReadText(home_.File("data/caller.log")); }

  TempHome home_;
};

TEST_F(Desktop, OnAnXDisplayItShowsWindowsTakesTheHandOverAndAnswersCalls) {
  if (XvfbPath().empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
  VirtualDisplay display(home_);
  ASSERT_TRUE(display.Start());
  setenv("DISPLAY", display.name().c_str(), 1);

  const std::string link = home_.File("ttyV1");
  VirtualModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("v253", CallerTimeline("5550123", "DESKTOP CALL")));
  EnablePort(link);
  Program program(home_);
  ASSERT_TRUE(program.StartDesktop());
  ASSERT_TRUE(program.WaitForLog("Tarvolin 1.3 started")) << program.Log();

  // A second start hands over to this one, which shows its Device Status window: the
  // second start ends without a word.
  ChildProcess second;
  const std::string second_out = home_.File("second.out");
  ASSERT_TRUE(second.Start({ProgramBinary("tarvolin"), "/run"}, second_out));
  int second_status = -1;
  ASSERT_TRUE(second.Wait(kStopMs, &second_status));
  EXPECT_EQ(second_status, 0);
  EXPECT_EQ(ReadText(second_out).find("already runs"), std::string::npos) << ReadText(second_out);

  ASSERT_TRUE(WaitUntil([&] { return CallerLog().find("5550123") != std::string::npos; }, kUpMs))
      << program.Log();
  EXPECT_EQ(program.Log().find("No display"), std::string::npos) << program.Log();
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(Desktop, WithoutAReachableDisplayItRunsHeadlessAndAnswersCalls) {
  // A display name that no server answers.
  setenv("DISPLAY", ":399", 1);
  const std::string link = home_.File("ttyV1");
  VirtualModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("v253", CallerTimeline("5550124", "NO DISPLAY")));
  EnablePort(link);
  Program program(home_);
  ASSERT_TRUE(program.StartDesktop());
  ASSERT_TRUE(program.WaitForLog("No display: Tarvolin runs without windows.")) << program.Log();
  ASSERT_TRUE(WaitUntil([&] { return CallerLog().find("5550124") != std::string::npos; }, kUpMs))
      << program.Log();
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

}  // namespace
}  // namespace tarvolin
