// Whole calls through the tarvolin program and a virtual modem: ring and caller ID, the
// greeting, the caller's message or keys, the caller hanging up, the converted recording and
// the caller-log line, all observed from outside as a user would see them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "records/caller_log.h"
#include "records/new_messages.h"
#include "records/delimited_file.h"
#include "support/sound_files.h"
#include "support/temp_home.h"
#include "support/voice_signal.h"

namespace tarvolin {
namespace {

using namespace integration;
namespace fs = std::filesystem;
using test::OpenSound;
using test::SoundInfo;

constexpr int kCallMs = 120000;  // a whole call with its conversion, on a loaded machine


class WholeCall : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }

  // Starts a modem with the timeline and the program with port 1 on it.
  void StartCall(const std::string& personality, const std::string& timeline, const char* behaviour) {
    modem_ = std::make_unique<VirtualModem>(home_, home_.File("ttyV1"), "modem");
    ASSERT_TRUE(modem_->Start(personality, timeline));
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", modem_->link());
    SetString("COM1_behaviour", behaviour);
    // These calls ring once with their caller ID; the realistic line is the line scenarios' test.
    SetDword("COM1_rings", 1);
    program_ = std::make_unique<Program>(home_);
    ASSERT_TRUE(program_->Start());
  }

  // The caller-log entries once count of them are there.
  std::vector<CallerLogEntry> WaitForEntries(size_t count) {
    const std::string path = home_.File("data/caller.log");
    std::vector<CallerLogEntry> entries;
    WaitUntil([&] { return (entries = LoadCallerLog(path, {})).size() >= count; }, kCallMs);
    return entries;
  }

  // Waits until the recording has been converted to GSM 6.10 and returns what it holds.
  SoundInfo WaitForConverted(const std::string& path) {
    SoundInfo info;
    WaitUntil([&] { return ((info = OpenSound(path)).format & SF_FORMAT_SUBMASK) == SF_FORMAT_GSM610; },
              kCallMs);
    return info;
  }

  // Whether the program has libsndfile or one of the codec libraries it brings mapped.
  bool MapsSndfile() const {
    const std::string maps = ReadText("/proc/" + std::to_string(program_->pid()) + "/maps");
    return maps.find("/libsndfile") != std::string::npos || maps.find("/libFLAC") != std::string::npos ||
           maps.find("/libvorbisenc") != std::string::npos;
  }

  std::string Diagnosis() const {
    return CallDiagnosis(*program_, modem_->Transcript(), home_.File("data/caller.log"));
  }

  TempHome home_;
  std::unique_ptr<VirtualModem> modem_;
  std::unique_ptr<Program> program_;
};

// A caller with caller ID leaves 3 s of speech after the greeting and the beep, then hangs
// up: the busy tone in the line's audio ends the recording (after a few of its cycles) long
// before its time limit.
TEST_F(WholeCall, AMessageIsConvertedAndLoggedWithTheCallerAndTheirPhoneBookName) {
  ASSERT_TRUE(test::WriteSpeechWave(home_.File("caller.wav"), 3.0));
  WriteTestFile(home_.File("data/pbook.csv"), "Anna Example,5551234,,,,,,,,\r\n");
  ASSERT_NO_FATAL_FAILURE(StartCall("v253",
                                    "start ready\n"
                                    "at 500 ring\n"
                                    "at 500 cid DATE=0321 TIME=1405 NMBR=5551234\n"
                                    "after record 0 audio " + home_.File("caller.wav") + "\n"
                                    "after record 3500 sound busy\n",
                                    ""));

  // The call itself runs without libsndfile; only the conversion loads it.
  ASSERT_TRUE(program_->WaitForLog("COM1: recording \"", kCallMs)) << Diagnosis();
  EXPECT_FALSE(MapsSndfile()) << Diagnosis();
  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  EXPECT_EQ(entries[0].device, "COM1");
  EXPECT_EQ(entries[0].number, "5551234");
  EXPECT_EQ(entries[0].name, "Anna Example");
  const std::vector<std::string> paths = RecordingPaths(entries[0].recordings);
  ASSERT_EQ(paths.size(), 1u) << Diagnosis();
  EXPECT_EQ(paths[0].rfind(home_.File("data/records/"), 0), 0u) << paths[0];

  const SoundInfo sound = WaitForConverted(paths[0]);
  EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, SF_FORMAT_GSM610) << Diagnosis();
  EXPECT_EQ(sound.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  // The message and the start of the busy tone; the time limit would give far more.
  EXPECT_GE(sound.seconds, 3.0) << Diagnosis();
  EXPECT_LE(sound.seconds, 25.0) << Diagnosis();
  EXPECT_NE(program_->Log().find("COM1: software_busy"), std::string::npos) << Diagnosis();
  // Once the conversion is over, libsndfile and its codec libraries are gone again.
  EXPECT_TRUE(program_->WaitForLog("File converted successfully", kCallMs)) << Diagnosis();
  EXPECT_TRUE(WaitUntil([&] { return !MapsSndfile(); }, 10000)) << Diagnosis();
  EXPECT_EQ(program_->Stop(), 0);
}

TEST_F(WholeCall, ACallWithoutCallerIdIsLoggedWithItsRecording) {
  // (A message is kept when it lasts more than 2 s once cut to the caller's voice.)
  ASSERT_TRUE(test::WriteSpeechWave(home_.File("caller.wav"), 4.0));
  ASSERT_NO_FATAL_FAILURE(StartCall("rockwell",
                                    "start ready\n"
                                    "at 500 ring\n"
                                    "at 4500 ring\n"
                                    "after record 0 audio " + home_.File("caller.wav") + "\n"
                                    "after record 4500 sound busy\n",
                                    ""));
  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  EXPECT_EQ(entries[0].number, "");
  const std::vector<std::string> paths = RecordingPaths(entries[0].recordings);
  ASSERT_EQ(paths.size(), 1u) << Diagnosis();
  const SoundInfo sound = WaitForConverted(paths[0]);
  EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, SF_FORMAT_GSM610) << Diagnosis();
  EXPECT_GE(sound.seconds, 4.0) << Diagnosis();
  EXPECT_EQ(program_->Stop(), 0);
}

// The touch-tone menu: the key chooses the section, and only "1" records.
struct MenuCase {
  const char* key;
  const char* section;
  bool records;
};
class WholeCallMenu : public WholeCall, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(WholeCallMenu, AKeyRunsItsSection) {
  const MenuCase& c = GetParam();
  ASSERT_TRUE(test::WriteSpeechWave(home_.File("caller.wav"), 4.0));
  ASSERT_NO_FATAL_FAILURE(StartCall("v253",
                                    "start ready\n"
                                    "at 500 ring\n"
                                    "at 500 cid DATE=0321 TIME=1405 NMBR=5550999 NAME=\"MENU CALLER\"\n"
                                    "after pickup 1500 keys " + std::string(c.key) + "\n"
                                    "after record 0 audio " + home_.File("caller.wav") + "\n"
                                    "after record 4500 sound busy\n",
                                    "touch-tone-menu"));
  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  EXPECT_EQ(entries[0].keys, c.key);
  EXPECT_NE(program_->Log().find(std::string("COM1: executing [") + c.section + "]"), std::string::npos)
      << Diagnosis();
  const std::vector<std::string> paths = RecordingPaths(entries[0].recordings);
  if (c.records) {
    ASSERT_EQ(paths.size(), 1u) << Diagnosis();
    EXPECT_NE(paths[0].find(" menu.wav"), std::string::npos) << paths[0];
    EXPECT_EQ(WaitForConverted(paths[0]).format & SF_FORMAT_SUBMASK, SF_FORMAT_GSM610) << Diagnosis();
  } else {
    EXPECT_TRUE(paths.empty()) << Diagnosis();
  }
  EXPECT_EQ(program_->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, WholeCallMenu,
                         ::testing::Values(MenuCase{"1", "Incoming_*1", true},
                                           MenuCase{"3", "Incoming_*3", false}));

// A caller name built to escape the data directory and break the log line: it names the
// recording here, and the caller log gives it back with its line break made printable.
TEST_F(WholeCall, AHostileCallerNameStaysInsideTheDataDirectoryAndTheLogStillParses) {
  std::string hostile = "../../..//etc\\x,\"q\",'..";
  while (hostile.size() < 500) hostile += "/../,\"";
  hostile.resize(500);
  // The phone book hands out the name, line break included (the reader's escapes).
  WriteTestFile(home_.File("data/pbook.csv"),
                EscapeDelimitedField("../a,\"b\"\nc/..\\d" + hostile) + ",5557777,,,,,,,,\r\n");
  WriteTestFile(home_.File("data/hostile.bhv"),
                "[incoming_*]\r\npickup={}=\r\n"
                "record={}={Dir}/records/{Phone_Name} {Phone_Number}.wav\r\nhangup={}=\r\n");
  ASSERT_TRUE(test::WriteSpeechWave(home_.File("caller.wav"), 4.0));
  const std::string cid_name = hostile.substr(0, 40);
  ASSERT_NO_FATAL_FAILURE(StartCall("v253",
                                    "start ready\n"
                                    "at 500 ring\n"
                                    "at 500 cid DATE=0321 TIME=1405 NMBR=5557777 NAME=\"" + cid_name + "\"\n"
                                    "after record 0 audio " + home_.File("caller.wav") + "\n"
                                    "after record 4500 sound busy\n",
                                    "hostile"));
  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  EXPECT_EQ(entries[0].number, "5557777");
  // The name as the phone book gave it, cut to the name's length; the log keeps no control
  // character.
  const std::string expected = ("../a,\"b\"?c/..\\d" + hostile).substr(0, 31);
  EXPECT_EQ(entries[0].name, expected) << Diagnosis();
  const std::vector<std::string> paths = RecordingPaths(entries[0].recordings);
  ASSERT_EQ(paths.size(), 1u) << Diagnosis();
  WaitForConverted(paths[0]);
  EXPECT_EQ(program_->Stop(), 0);

  // Every file the call made is inside the data directory's records folder.
  const fs::path records = fs::weakly_canonical(home_.File("data/records"));
  EXPECT_EQ(fs::weakly_canonical(paths[0]).parent_path(), records) << paths[0];
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find("5557777") != std::string::npos) {
      EXPECT_EQ(fs::weakly_canonical(entry.path()).parent_path(), records) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tarvolin
