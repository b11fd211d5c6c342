// The tarvolin and tarvolinctl programs, run as a user runs them.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;
using testing::WaitForText;

// Runs tarvolinctl with the arguments and its output in out; its exit code, or -1 when it could
// not be started or had not ended within 10 s.
int RunCtl(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {ProgramBinary("tarvolinctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p;
  int status = -1;
  if (!p.Start(argv, out) || !p.Wait(10000, &status)) return -1;
  return status;
}

TEST(Program, RunsStopsOnSigtermAndTakesAHandOver) {
  TempHome home;
  std::string log1 = home.File("first.log"), log2 = home.File("second.log");
  ChildProcess first;
  ASSERT_TRUE(first.Start({ProgramBinary("tarvolin"), "/run"}, log1));
  ASSERT_TRUE(WaitForText(log1, "Tarvolin 1.3 started", 5000)) << ReadText(log1);

  ChildProcess second;
  // A start with no switch while a run owns the instance must end at once with 0, and the first
  // run must log the window request.
  ASSERT_TRUE(second.Start({ProgramBinary("tarvolin")}, log2));
  int status = -1;
  ASSERT_TRUE(second.Wait(3000, &status)) << "the second start must end at once";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WaitForText(log1, "asked for the Device Status window", 3000)) << ReadText(log1);
  EXPECT_EQ(ReadText(log2).find("started"), std::string::npos) << "the second start ran an engine";

  // With no port enabled the scan reports none; 6 s covers its delay after the start.
  EXPECT_TRUE(WaitForText(log1, "Port scan: enabled ports: none", 6000)) << ReadText(log1);

  ASSERT_TRUE(first.Signal(SIGTERM));
  // SIGTERM must end the run within 3 s with exit code 0 and its stop line.
  ASSERT_TRUE(first.Wait(3000, &status)) << "no clean stop within 3 s";
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReadText(log1).find("Tarvolin stopped"), std::string::npos);
}

TEST(Program, ServiceRunScansThePortsAndStopsOnSigterm) {
  TempHome home;
  // COM1 is enabled with a device path that does not exist, so the scan must report that it could
  // not activate it.
  ASSERT_EQ(RunCtl({"set", "COM1_enabled", "1"}, home.File("ctl.log")), 0);
  ASSERT_EQ(RunCtl({"set", "COM1_device", "--string", home.File("no-such-tty")}, home.File("ctl.log")), 0);
  std::string log = home.File("srv.log");
  ChildProcess srv;
  ASSERT_TRUE(srv.Start({ProgramBinary("tarvolin"), "/srv"}, log));
  EXPECT_TRUE(WaitForText(log, "Could not activate device \"COM1\".", 8000)) << ReadText(log);

  // Without a visible instance, a start without switches ends quietly.
  ChildProcess quiet;
  ASSERT_TRUE(quiet.Start({ProgramBinary("tarvolin")}, home.File("quiet.log")));
  int status = -1;
  ASSERT_TRUE(quiet.Wait(3000, &status));
  // Empty output: nothing at all is printed.
  EXPECT_EQ(ReadText(home.File("quiet.log")), "");

  ASSERT_TRUE(srv.Signal(SIGTERM));
  ASSERT_TRUE(srv.Wait(3000, &status));
  EXPECT_EQ(status, 0);
}

TEST(Program, UninstallEndsTheRunningInstanceAndDeletesTheStore) {
  TempHome home;
  std::string log = home.File("run.log");
  ChildProcess running;
  ASSERT_TRUE(running.Start({ProgramBinary("tarvolin"), "/run"}, log));
  ASSERT_TRUE(WaitForText(log, "started", 5000));
  ChildProcess uninstall;
  ASSERT_TRUE(uninstall.Start({ProgramBinary("tarvolin"), "/uninstall"}, home.File("un.log")));
  int status = -1;
  // Uninstall returns only after the instance has ended, so the running child must be done within
  // the next 3 s.
  ASSERT_TRUE(uninstall.Wait(10000, &status)) << "uninstall must return once the instance ended";
  ASSERT_TRUE(running.Wait(3000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReadText(log).find("Exit requested"), std::string::npos);
  // Status 1 is what list also gives before init, as in the step table below.
  EXPECT_EQ(RunCtl({"list"}, home.File("ctl.log")), 1);  // the store is gone
}

TEST(Tarvolinctl, CommandsAndErrors) {
  TempHome home(false);
  const std::string out = home.File("ctl.log");
  // Exit codes: 0 on success, 1 for a store not yet made or a name not stored, 2 for bad input or
  // usage. 0x9600 is read back as 38400, its decimal value; names match regardless of case; hex
  // comes back in lower case; 4294967296, one past the largest 32-bit unsigned value, is refused
  // like 12x and -1; popup_t, never set here, reads 600.
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* says;  // text the output must hold ("" for none)
  } steps[] = {
      {{"list"}, 1, "run 'tarvolinctl init' first"},
      {{"init"}, 0, "settings store ready"},
      {{"set", "COM1_enabled", "1"}, 0, ""},
      {{"set", "COM1_baud_rate", "0x9600"}, 0, ""},
      {{"set", "COM1_modem_type", "--string", "V253"}, 0, ""},
      {{"set", "font", "--hex", "0a0B"}, 0, ""},
      {{"set", "popup_t", "12x"}, 2, "is not a number"},
      {{"set", "popup_t", "-1"}, 2, "is not a number"},
      {{"set", "popup_t", "4294967296"}, 2, "is not a number"},
      {{"set", "font", "--hex", "abc"}, 2, "hexadecimal"},
      {{"get", "com1_baud_rate"}, 0, "38400"},
      {{"get", "COM1_modem_type"}, 0, "V253"},
      {{"get", "font"}, 0, "0a0b"},
      {{"get", "popup_t"}, 0, "600"},
      {{"get", "nothing"}, 1, "is not stored"},
      {{"list"}, 0, "COM1_enabled\tnumber\t1"},
      {{"delete", "font"}, 0, ""},
      {{"get", "font"}, 1, "is not stored"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "usage"},
  };
  // The steps run in order against one store, so each depends on those before it.
  for (const auto& s : steps) {
    // The output file is removed first so each step reads only its own output; an empty says is
    // always found, so such steps check the exit code alone.
    std::remove(out.c_str());
    EXPECT_EQ(RunCtl(s.args, out), s.status) << (s.args.empty() ? "" : s.args[0]);
    EXPECT_NE(ReadText(out).find(s.says), std::string::npos)
        << (s.args.empty() ? "" : s.args[0]) << ": " << ReadText(out);
  }
}

}  // namespace
}  // namespace tarvolin

namespace tarvolin {
namespace {

TEST(Tarvolinctl, DetectsTheModemOnAPort) {
  testing::TempHome home;
  const std::string link = home.File("COM2");
  testing::ChildProcess modem;
  ASSERT_TRUE(modem.Start({testing::ProgramBinary("tarvolin-vmodem"), "--personality", "rockwell",
                           "--link", link},
                          home.File("vmodem.out")));
  // Waits up to 100 x 20 ms = 2 s for the virtual modem to print anything before its link is used.
  for (int i = 0; i < 100 && !testing::ReadText(home.File("vmodem.out")).size(); ++i) usleep(20000);
  const std::string out = home.File("ctl.log");
  ASSERT_EQ(RunCtl({"set", "COM2_device", "--string", link}, out), 0);
  // Detection goes through the link to the virtual modem and must print the Rockwell name on a
  // line of its own.
  EXPECT_EQ(RunCtl({"detect", "COM2"}, out), 0);
  EXPECT_NE(testing::ReadText(out).find("Rockwell\n"), std::string::npos) << testing::ReadText(out);
  // COM9x is refused as a usage error with 2; a port whose device cannot be opened gives 1 below.
  EXPECT_EQ(RunCtl({"detect", "COM9x"}, out), 2);
  ASSERT_EQ(RunCtl({"set", "COM3_device", "--string", home.File("no-such-tty")}, out), 0);
  EXPECT_EQ(RunCtl({"detect", "COM3"}, out), 1);
  EXPECT_NE(testing::ReadText(out).find("cannot open COM3"), std::string::npos);
}

}  // namespace
}  // namespace tarvolin
