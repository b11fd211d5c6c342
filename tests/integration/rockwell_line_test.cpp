// Calls on a Rockwell "#" modem through the real tarvolin /srv and tarvolin-vmodem: a modem
// that repeats its busy report only every 4 s, and one whose S30 timer put it back to autobaud
// and data mode while the line was idle (at autobaud it reports no DLE events: no keys, no
// busy). Each row prints the ring the line was taken at, the time from the caller's hang-up
// and from the modem's first busy report to the on-hook (line time), the busy reports the
// modem sent before it, the caller-log line and the recording kept. A busy hang-up after a
// message on a V.253 modem runs as a row of its own.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "records/caller_log.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using namespace integration;

constexpr int kRowMs = 240000;  // the longest row, on a loaded machine

struct RockwellRow {
  const char* name;
  const char* behaviour;
  std::vector<std::string> switches;  // of the virtual modem
  std::string timeline;               // MSG: the spoken message, MSG_MS its length
  bool message;                       // the caller speaks, and the message is kept
  int most_busy_reports;              // busy reports the modem sends before the on-hook, at most
  char key;                           // a key the program must hear, or 0
  const char* confirmed_by;           // what the program log says confirmed the first report
  const char* personality = "rockwell";
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

double WaveSeconds(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  sf_close(file);
  return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : -1;
}

double Seconds(const std::string& line) { return std::atof(line.c_str()); }

class RockwellLine : public ::testing::TestWithParam<RockwellRow> {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  TempHome home_;
};

TEST_P(RockwellLine, TheHangUpIsConfirmedWithoutWaitingForThreeReports) {
  const RockwellRow& r = GetParam();
  const std::string message = home_.File("message.wav");
  double spoken = 0;
  if (r.message) {
    const std::string speak = "espeak-ng -v en -s 150 -w '" + message + "' 'Hello, this is Anna. Please call me back.'";
    ASSERT_EQ(std::system(speak.c_str()), 0);
    spoken = WaveSeconds(message);
    ASSERT_GT(spoken, 1.0);
  }
  const std::string timeline =
      Replace(Replace(r.timeline, "MSG_MS", std::to_string(static_cast<int>(spoken * 1000))), "MSG", message);
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start(r.personality, timeline, r.switches));
  std::string error;
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", modem.link());
  SetString("COM1_behaviour", r.behaviour);
  SetDword("COM1_rings", 2);
  SetDword("Wave_Disable_Converter", 1);
  Program program(home_);
  ASSERT_TRUE(program.Start());

  const std::string log_path = home_.File("data/caller.log");
  std::vector<CallerLogEntry> entries;
  const bool logged = WaitUntil([&] { return !(entries = LoadCallerLog(log_path, {})).empty(); }, kRowMs);
  // The call is logged as the line is set up again, which puts the modem on hook.
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, kEventMs)) << modem.Transcript();
  const std::string transcript = modem.Transcript();
  const std::string diagnosis = CallDiagnosis(program, transcript);
  ASSERT_TRUE(logged) << diagnosis;

  // The line as the modem saw it: the ring it was taken at, the hang-up, the busy reports
  // and the on-hook that ended the call.
  int taken_at = 0, reports = 0;
  double hung = -1, first_report = -1, onhook = -1;
  bool muted = false, slept = false, incoming = false;
  for (const std::string& line : Lines(transcript)) {
    if (line.find("S30 deadman timer") != std::string::npos && !incoming) slept = true;
    if (line.find("call: incoming") != std::string::npos) incoming = true;
    if (line.find("DLE event not sent") != std::string::npos) muted = true;
    const size_t at = line.find("call: line taken at ring ");
    if (at != std::string::npos) taken_at = std::atoi(line.c_str() + at + 25);
    if (line.find("call: caller hung up") != std::string::npos) hung = Seconds(line);
    if (hung >= 0 && onhook < 0 && line.find("modem< <DLE>b") != std::string::npos) {
      if (!reports++) first_report = Seconds(line);
    }
    if (hung >= 0 && onhook < 0 && line.find("note  on-hook") != std::string::npos) onhook = Seconds(line);
  }
  EXPECT_EQ(taken_at, 2) << diagnosis;
  ASSERT_GE(hung, 0) << diagnosis;
  ASSERT_GE(onhook, 0) << diagnosis;
  EXPECT_FALSE(muted) << "the modem held DLE events back (autobaud)" << diagnosis;
  EXPECT_GE(reports, 1) << diagnosis;
  EXPECT_LE(reports, r.most_busy_reports) << diagnosis;
  if (r.key) {
    EXPECT_NE(program.Log().find(std::string("COM1: key ") + r.key), std::string::npos) << diagnosis;
  }
  EXPECT_NE(program.Log().find(r.confirmed_by), std::string::npos) << diagnosis;
  if (std::string(r.name).find("Idle") != std::string::npos) {
    EXPECT_TRUE(slept) << diagnosis;
  }

  ASSERT_EQ(entries.size(), 1u) << diagnosis;
  const CallerLogEntry& e = entries[0];
  EXPECT_EQ(e.number, "5551234");
  std::string kept = "none";
  if (r.message) {
    const size_t bar = e.recordings.find('|');
    ASSERT_NE(bar, std::string::npos) << diagnosis;
    const double seconds = WaveSeconds(e.recordings.substr(bar + 1, e.recordings.find('?') - bar - 1));
    // The caller starts 0.5 s into the recording and hangs up 0.5 s after the last word; the
    // busy tone after it is not kept.
    EXPECT_GE(seconds, spoken - 0.3) << diagnosis;
    EXPECT_LE(seconds, spoken + 0.5 + 0.5 + 0.2) << diagnosis;
    char text[96];
    std::snprintf(text, sizeof text, "%.2f s for %.2f s spoken (+0.5 s before the first word)", seconds, spoken);
    kept = text;
  } else {
    EXPECT_EQ(e.recordings, "") << diagnosis;
  }
  std::printf("%s | %s | taken at ring %d | hang-up to on-hook %.0f ms, first busy report to on-hook %.0f ms "
              "(line time) | busy reports: %d | caller log: %s,%s,%s,keys \"%s\" | recording: %s\n",
              r.personality, r.name, taken_at, (onhook - hung) * 1000, (onhook - first_report) * 1000, reports, e.date.c_str(),
              e.time.c_str(), e.number.c_str(), e.keys.c_str(), kept.c_str());
  EXPECT_EQ(program.Stop(), 0);
}

constexpr const char* kHeardAgain = "COM1: busy confirmed by the tone detector: a tone of ";

// The caller speaks once the recording runs and hangs up 500 ms after the last word.
const std::string kMessage = "after record 500 audio MSG\nafter record MSG_MS caller-hangup busy\n";

INSTANTIATE_TEST_SUITE_P(
    Calls, RockwellLine,
    ::testing::Values(
        // The tone detector hears the busy tone in the recording: a cycle and a half of it (a tone
        // heard again) is in hand before the modem's first report, which it confirms.
        RockwellRow{"BusyEvery4sAfterAMessage", "answering-machine", {"--speed", "2", "--busy-every", "4000"},
                    "start ready\nat 300 call number=5551234\n" + kMessage, true, 1, 0, kHeardAgain},
        RockwellRow{"V253BusyEvery4sAfterAMessage", "answering-machine", {"--speed", "2", "--busy-every", "4000"},
                    "start ready\nat 300 call number=5551234\n" + kMessage, true, 1, 0, kHeardAgain, "v253"},
        // No audio during the greeting: the report repeated after the modem's interval confirms it.
        // (At the line's own pace: the program times the repeat on its clock.)
        RockwellRow{"BusyEvery4sDuringTheGreeting", "answering-machine", {"--busy-every", "4000"},
                    "start ready\nat 300 call number=5551234\nafter pickup 1500 caller-hangup busy\n", false, 2, 0,
                    "busy confirmed by its repeat after"},
        // Two idle minutes of the line's clock: the S30 timer has put the modem back to autobaud,
        // where it reports no DLE events; the call's set-up fixes the rate again.
        RockwellRow{"KeyAndBusyAfterTwoIdleMinutes", "touch-tone-menu", {"--speed", "10", "--autobaud-mutes-dle"},
                    "start ready\nat 120000 call number=5551234\nafter pickup 3000 keys 1\n" + kMessage, true, 2,
                    '1', kHeardAgain}),
    [](const ::testing::TestParamInfo<RockwellRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin
