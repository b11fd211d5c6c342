// Calls the caller ends by hanging up (busy tone, dial tone) through the real tarvolin /srv and
// tarvolin-vmodem: the modem is put on hook and set up once, even when the modem still sends
// call-progress reports while the set-up commands run. Each row prints the time from the
// report that ended the call to the on-hook, read from the modem's transcript.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using namespace integration;

struct HangUp {
  const char* name;
  const char* signal;  // of caller-hangup
  int busy_count;      // "Det_Hard_Busy"; 0 leaves it absent
  const char* report;  // the report that ends the call, as the transcript shows it
};

// The transcript's seconds at the start of a line.
double Seconds(const std::string& line) { return std::atof(line.c_str()); }

class CallerHangsUp : public ::testing::TestWithParam<HangUp> {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  TempHome home_;
};

TEST_P(CallerHangsUp, TheLineIsSetUpOnceAfterTheCall) {
  const HangUp& h = GetParam();
  // Reports that come while the program sets the modem up again must not start another set-up.
  const std::string timeline = std::string("start ready\nat 300 call number=5551234\n") +
                               "after record 300 caller-hangup " + h.signal + "\n" +
                               "after hangup 5 dle " + (std::string(h.signal) == "busy" ? "b" : "d") + "\n" +
                               "after hangup 150 dle b\nafter hangup 400 dle d\n";
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("v253", timeline, {"--speed", "2"}));
  std::string error;
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", modem.link());
  SetDword("COM1_rings", 1);
  if (h.busy_count) SetDword("Det_Hard_Busy", static_cast<uint32_t>(h.busy_count));
  Program program(home_);
  ASSERT_TRUE(program.Start());

  ASSERT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, 120000)) << program.Log() << modem.Transcript();
  // Whatever the late reports would set off happens at once; give it time to show.
  usleep(3000000);
  const std::string transcript = modem.Transcript();
  const std::string diagnosis = CallDiagnosis(program, transcript);
  EXPECT_EQ(modem.Readies(), 2) << diagnosis;
  EXPECT_EQ(modem.Pickups(), 1) << diagnosis;

  // After the pickup: the reports of the hang-up, one on-hook, and the set-up commands once.
  bool taken = false, hung = false;
  int resets = 0, onhooks = 0;
  double last_report = 0, onhook = 0;
  for (const std::string& line : Lines(transcript)) {
    if (line.find("note  moment: pickup") != std::string::npos) taken = true;
    if (!taken) continue;
    if (line.find("call: caller hung up") != std::string::npos) hung = true;
    if (line.find("host> ATZ") != std::string::npos) ++resets;
    if (hung && !onhooks && line.find(h.report) != std::string::npos) last_report = Seconds(line);
    if (line.find("note  on-hook") != std::string::npos && !onhooks++) onhook = Seconds(line);
  }
  EXPECT_TRUE(hung) << diagnosis;
  EXPECT_EQ(onhooks, 1) << diagnosis;
  EXPECT_EQ(resets, 1) << diagnosis;
  EXPECT_GT(last_report, 0) << "the call did not end on " << h.report << diagnosis;
  std::printf("hang-up | %s | %s to on-hook: %.0f ms of line time | set-ups after the call: %d\n", h.name,
              h.report, (onhook - last_report) * 1000, resets);
  EXPECT_EQ(program.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CallerHangsUp,
    ::testing::Values(HangUp{"BusyCountOfTwo", "busy", 2, "modem< <DLE>b"},
                      HangUp{"DialTone", "dialtone", 0, "modem< <DLE>d"}),
    [](const ::testing::TestParamInfo<HangUp>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin
