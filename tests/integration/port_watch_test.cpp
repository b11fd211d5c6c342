// The running program finds its modems without a timer: a modem unplugged and plugged back in
// (its device file, here the virtual modem's link, goes and comes back) and a port enabled by
// tarvolinctl while it runs are opened at once. The retry interval is a day in these tests, so
// no timer can be what opened a port.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/fault_harness.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::HarnessModem;
using testing::HarnessProgram;
using testing::kHarnessUpMs;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;
using testing::WaitUntil;

// The names of a process's threads.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = ReadText(task.path().string() + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

class PortWatchProgram : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "86400", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }

  // tarvolinctl set, as a user runs it while the program runs.
  bool Set(const std::string& name, const std::string& value) {
    ChildProcess ctl;
    int status = -1;
    return ctl.Start({ProgramBinary("tarvolinctl"), "set", name, value}, home_.File("tarvolinctl.out")) &&
           ctl.Wait(10000, &status) && status == 0;
  }
  void ExpectNoScanThread(const HarnessProgram& program) {
    for (const std::string& name : ThreadNames(program.pid())) EXPECT_NE(name, "port scan");
  }

  TempHome home_;
};

TEST_F(PortWatchProgram, AModemUnpluggedAndPluggedBackInIsOpenedAgainWithoutATimer) {
  const std::string link = home_.File("ttyV1");
  HarnessModem first(home_, link, "first");
  ASSERT_TRUE(first.Start("v253", ""));
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", link);
  HarnessProgram program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(WaitUntil([&] { return first.Readies() >= 1; }, kHarnessUpMs)) << program.Log();

  ASSERT_TRUE(first.Stop());  // its link goes with it
  ASSERT_FALSE(std::filesystem::is_symlink(link));
  ASSERT_TRUE(program.WaitForLog("hung up: the modem is gone")) << program.Log();

  HarnessModem second(home_, link, "second");
  ASSERT_TRUE(second.Start("v253", ""));  // the link is made anew, to another terminal
  ASSERT_TRUE(WaitUntil([&] { return second.Readies() >= 1; }, kHarnessUpMs)) << program.Log();
  ExpectNoScanThread(program);
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(PortWatchProgram, APortEnabledByTarvolinctlWhileTheProgramRunsIsOpenedAtOnce) {
  const std::string link = home_.File("ttyV1");
  HarnessModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("rockwell", ""));
  SetString("COM1_device", link);
  HarnessProgram program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(program.WaitForLog("Port scan: enabled ports: none")) << program.Log();

  ASSERT_TRUE(Set("COM1_enabled", "1"));
  ASSERT_TRUE(WaitUntil([&] { return modem.Readies() >= 1; }, kHarnessUpMs)) << program.Log();
  ASSERT_TRUE(Set("COM1_enabled", "0"));
  ASSERT_TRUE(program.WaitForLogCount("Port scan: enabled ports: none", 2)) << program.Log();
  ExpectNoScanThread(program);
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

}  // namespace
}  // namespace tarvolin
