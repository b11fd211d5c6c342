// Call screening on a modelled line, through the real tarvolin /srv and tarvolin-vmodem: one
// row per rule and its precedence. Each row checks what the line got (the special information
// tone and a hang-up, never taken, or answered), the caller-log line and that no recording
// exists; the tone the line carried is captured by the virtual modem and analysed. Each row
// prints one line of the table of rules and outcomes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "records/caller_log.h"
#include "screening/sit_analysis.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using namespace integration;

// Two minutes: the longest a row waits for its caller-log line before failing.
constexpr int kRowMs = 120000;

// The outcome the modem should see. kTone is one pickup followed by the three-segment tone and a
// hang-up, kNeverTaken is no pickup at all, and kAnswered is one pickup with no tone.
enum class Line { kTone, kNeverTaken, kAnswered };

// One screening case. The three list texts are written to the data folder as they stand. The
// settings are applied after the port's own defaults, so a row can override them. The call keys
// are spliced into the modem timeline.
struct Row {
  const char* name;
  const char* blocked;    // blocked.txt
  const char* permitted;  // permitted.txt
  const char* book;       // pbook.csv
  std::vector<std::pair<const char*, uint32_t>> settings;
  const char* call;       // the vmodem's call keys
  Line line;
  const char* number;     // logged
  bool blocked_mark;
};

// Reads the capture as 16-bit samples with channels interleaved. When the file cannot be opened it
// returns nothing and leaves *rate untouched, so the caller's rate stays 0 and ToneRuns yields no
// runs.
std::vector<int16_t> ReadPcm(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<int16_t> pcm(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  sf_close(file);
  *rate = info.samplerate;
  return pcm;
}

// Counts regular files anywhere below folder. A missing folder sets ec and gives 0, which the
// no-recording check accepts.
size_t FilesIn(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

class Screening : public ::testing::TestWithParam<Row> {
 protected:
  // Set for every row and removed again in TearDown, so the variable does not stay in the
  // environment of later tests.
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  testing::TempHome home_;
};

TEST_P(Screening, TheLineTheLogAndNoRecording) {
  const Row& r = GetParam();
  const std::string capture = home_.File("line.wav");
  // The caller hangs up soon after an answer; a caller who is never answered gives up after
  // three rings.
  const std::string timeline = "start ready\ncapture " + capture + "\nat 500 call " + r.call +
                               " rings=3\nafter pickup 1500 caller-hangup busy\n";
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("v253", timeline, {"--speed", "3"}));
  std::string error;
  // The store must exist before the SetDword and SetString calls below write into it.
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", modem.link());
  SetDword("COM1_rings", 2);
  SetDword("Wave_Disable_Converter", 1);
  // Row settings come after the port defaults, so a row may replace a value such as
  // COM1_screen_action.
  for (const auto& [name, value] : r.settings) SetDword(name, value);
  std::filesystem::create_directories(home_.File("data"));
  testing::WriteTestFile(home_.File("data/blocked.txt"), r.blocked);
  testing::WriteTestFile(home_.File("data/permitted.txt"), r.permitted);
  testing::WriteTestFile(home_.File("data/pbook.csv"), r.book);
  // The program is started only after every setting and list file is in place.
  Program program(home_);
  ASSERT_TRUE(program.Start());

  const std::string log_path = home_.File("data/caller.log");
  std::vector<CallerLogEntry> entries;
  // The lambda reloads the log on each poll and keeps the last result in entries. logged is false
  // when no line appears within kRowMs.
  const bool logged = WaitUntil([&] { return !(entries = LoadCallerLog(log_path, {})).empty(); }, kRowMs);
  // Only an EXPECT, so the log checks below still run and report even when the modem never reaches
  // its second ready.
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, kEventMs));
  const std::string transcript = modem.Transcript();
  const std::string diagnosis = "\n--- program log\n" + program.Log() + "\n--- transcript\n" + transcript;
  ASSERT_TRUE(logged) << diagnosis;
  // Read again after the modem has finished, so a second line written late makes the size check
  // fail.
  entries = LoadCallerLog(log_path, {});
  ASSERT_EQ(entries.size(), 1u) << diagnosis;
  const CallerLogEntry& e = entries[0];
  EXPECT_EQ(e.number, r.number) << diagnosis;
  EXPECT_EQ(IsBlockedEntry(e), r.blocked_mark) << e.keys << diagnosis;
  EXPECT_EQ(e.recordings, "") << diagnosis;
  EXPECT_EQ(FilesIn(home_.File("data/records")), 0u) << diagnosis;

  std::string line = "answered";
  const int pickups = modem.Pickups();
  int rate = 0;
  const std::vector<int16_t> pcm = ReadPcm(capture, &rate);
  // Tone index i in the runs refers to sit[i]. The checks below require the three to come in this
  // order.
  const std::vector<double> sit = {913.8, 1370.6, 1776.7};
  const std::vector<testing::ToneRun> tones = testing::TonesOnly(testing::ToneRuns(pcm, rate, sit));
  switch (r.line) {
    case Line::kTone: {
      EXPECT_EQ(pickups, 1) << diagnosis;
      ASSERT_EQ(tones.size(), 3u) << "captured " << pcm.size() << " samples at " << rate << diagnosis;
      // Same durations as the unit test of the generated tone, with a wider 20 ms tolerance for
      // the modem path.
      const double expected_ms[] = {274, 274, 380};
      char text[160];
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tones[i].tone, i);
        EXPECT_NEAR(tones[i].ms, expected_ms[i], 20.0) << i;
      }
      // Played whole and nothing after it: the line was given back at once.
      const double played_ms = 1000.0 * static_cast<double>(pcm.size()) / rate;
      // Derived from the total sample count: for example, 16000 samples at 8000 Hz is 2000 ms,
      // which is under the 3000 ms limit.
      EXPECT_LT(played_ms, 3000.0);
      std::snprintf(text, sizeof text, "SIT %.0f/%.0f/%.0f Hz %.0f/%.0f/%.0f ms, %.2f s played, hung up", sit[0],
                    sit[1], sit[2], tones[0].ms, tones[1].ms, tones[2].ms, played_ms / 1000.0);
      line = text;
      break;
    }
    case Line::kNeverTaken:
      EXPECT_EQ(pickups, 0) << diagnosis;
      EXPECT_TRUE(tones.empty());
      line = "never taken (rang out)";
      break;
    case Line::kAnswered:
      EXPECT_EQ(pickups, 1) << diagnosis;
      EXPECT_TRUE(tones.empty());
      break;
  }
  // One table line per row, naming the rule, the line outcome and the logged number and keys.
  std::printf("screening | %s | %s | log: \"%s\" keys \"%s\" | recordings: none\n", r.name, line.c_str(),
              e.number.c_str(), e.keys.c_str());
  EXPECT_EQ(program.Stop(), 0);
}

// Test names come from Row::name, so each name must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, Screening,
    ::testing::Values(
        Row{"BlockedNumber", "5551234  # robocaller\n", "", "", {}, "number=5551234", Line::kTone, "5551234", true},
        Row{"BlockedPrefix", "1900*\n", "", "", {}, "number=19005550000", Line::kTone, "19005550000", true},
        Row{"PermittedInsideABlockedPrefix", "1900*\n", "19005550001 # the doctor\n", "", {{"screen_known_only", 1}},
            "number=19005550001", Line::kAnswered, "19005550001", false},
        Row{"PrivateBlocked", "", "", "", {{"screen_private", 1}}, "number=P", Line::kTone, "P", true},
        Row{"OutOfAreaLeftRingingByThePortsOwnAction", "", "", "",
            {{"screen_out_of_area", 1}, {"screen_action", 0}, {"COM1_screen_action", 1}}, "number=O",
            Line::kNeverTaken, "O", true},
        Row{"PrivateAllowedOnThisPort", "", "", "", {{"screen_private", 1}, {"COM1_screen_private", 0}}, "number=P",
            Line::kAnswered, "P", false},
        Row{"KnownOnlyWithAPhoneBookEntry", "", "", "Smith John,5557777\r\n", {{"screen_known_only", 1}},
            "number=5557777", Line::kAnswered, "5557777", false},
        Row{"KnownOnlyWithoutOne", "", "", "Smith John,5557777\r\n", {{"screen_known_only", 1}}, "number=5558888",
            Line::kTone, "5558888", true},
        Row{"NoCallerIdAtAll", "", "", "", {{"screen_known_only", 1}, {"screen_private", 1}, {"screen_out_of_area", 1}},
            "cid=none", Line::kAnswered, "", false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin
