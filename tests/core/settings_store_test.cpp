#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/program_log.h"
#include "core/settings_table.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

TEST(SettingsStore, FreshStoreGivesEveryDefaultAndWritesBackTheMarkedOnes) {
  TempHome home;
  size_t count = 0;
  const SettingDefinition* table = SettingsTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const SettingDefinition& d = table[i];
    if (d.type == kSettingNumber) {
      EXPECT_EQ(ReadNumberSetting(d.name), d.number_default) << d.name;
    } else if (d.type == kSettingString && std::strcmp(d.name, "Data_Dir") != 0) {
      EXPECT_EQ(ReadStringSetting(d.name), d.text_default) << d.name;
    }
  }
  GetDataDirectory();
  ReadPopupFont();
  for (size_t i = 0; i < count; ++i) {
    const SettingDefinition& d = table[i];
    char buf[1024];
    int type = ReadValue(d.name, buf, sizeof buf);
    if (d.written_back) {
      EXPECT_EQ(type, d.type) << d.name << " should have been written back";
      if (d.type == kSettingNumber) {
        EXPECT_EQ(GetDword(d.name, 12345), d.number_default) << d.name;
      }
    } else {
      EXPECT_EQ(type, -1) << d.name << " should not be stored";
    }
  }
  EXPECT_EQ(GetDword("Det_Hard_Busy", 0), 3u);
  EXPECT_EQ(GetDword("min_beep_dur", 0), 1600u);
}

TEST(SettingsStore, StoredImprobableValueCountsAsAbsent) {
  TempHome home;
  SetDword("Det_Hard_Busy", 63843);
  EXPECT_EQ(ReadNumberSetting("Det_Hard_Busy"), 3u);
  EXPECT_EQ(GetDword("Det_Hard_Busy", 0), 3u);
  SetDword("Det_Hard_Busy", 5);
  EXPECT_EQ(ReadNumberSetting("Det_Hard_Busy"), 5u);
}

TEST(SettingsStore, ValuesRoundTripAndNamesIgnoreCase) {
  TempHome home;
  SetDword("popup_t", 42);
  EXPECT_EQ(GetDword("POPUP_T", 600), 42u);
  SetString("TTS", "en-us");
  std::string s;
  ASSERT_TRUE(GetString("tts", &s, 128));
  EXPECT_EQ(s, "en-us");
  const unsigned char rec[16] = {1, 2, 3, 4, 0, 0, 0, 16, 9, 9, 9, 9, 0, 0, 0, 0};
  WriteValue("rc_COM1", rec, sizeof rec, kSettingBinary);
  unsigned char back[32];
  EXPECT_EQ(ReadValue("rc_com1", back, sizeof back), kSettingBinary);
  EXPECT_EQ(std::memcmp(back, rec, sizeof rec), 0);
  EXPECT_EQ(back[16], 0);  // the rest of the buffer is cleared
}

TEST(SettingsStore, EmptyStringIsKeptButSizeZeroDeletes) {
  TempHome home;
  SetString("caller_ft", "");
  char buf[8];
  EXPECT_EQ(ReadValue("caller_ft", buf, sizeof buf), kSettingString);
  SetDword("popup_t", 42);
  WriteValue("popup_t", "x", 0, kSettingNumber);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  WriteValue("caller_ft", nullptr, 4, kSettingString);
  EXPECT_EQ(ReadValue("caller_ft", buf, sizeof buf), -1);
}

TEST(SettingsStore, WrongKindOrTooLongGivesTheDefault) {
  TempHome home;
  SetString("popup_t", "42");
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  SetString("TTS", std::string(200, 'v'));
  EXPECT_EQ(ReadStringSetting("TTS"), "");
}

TEST(SettingsStore, MissingStoreReadsDefaultsAndLosesWrites) {
  TempHome home(false);
  SetDword("popup_t", 42);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  EXPECT_FALSE(FileExists(SettingsStorePath()));
}

TEST(SettingsStore, DamagedStoreIsReportedOnceAndReadsAsMissing) {
  TempHome home(false);
  WriteTestFile(SettingsStorePath(), std::string(4096, 'z'));
  CloseProgramLog();
  OpenProgramLog(false);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  SetDword("popup_t", 1);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  int reports = 0;
  for (const std::string& line : ProgramLogLines())
    if (line.find("is not usable") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 1);
  CloseProgramLog();
}

TEST(Directories, DataDirectoryIsCreatedStoredAndEndsInSlash) {
  TempHome home;
  std::string dir = GetDataDirectory();
  EXPECT_EQ(dir, home.path() + "/data/");
  EXPECT_TRUE(IsDirectory(dir + "records"));
  std::string stored;
  ASSERT_TRUE(GetString("Data_Dir", &stored, 259));
  EXPECT_EQ(stored, dir);
  EXPECT_EQ(GetDataDirectory("caller.log"), dir + "caller.log");
}

TEST(Directories, StoredDataDirGetsItsSlashAndBackslashesBecomeSlashes) {
  TempHome home;
  SetString("Data_Dir", home.path() + "\\mine");
  EXPECT_EQ(GetDataDirectory("pbook.csv"), home.path() + "/mine/pbook.csv");
  EXPECT_TRUE(IsDirectory(home.path() + "/mine/records"));
}

TEST(Directories, SupportFileBesideTheProgramWins) {
  TempHome home;
  std::string in_data = GetDataDirectory() + "tarvolin-test-only.bhv";
  std::string beside = GetProgramDirectory() + "tarvolin-test-only.bhv";
  std::string path;
  EXPECT_FALSE(FindSupportFile("tarvolin-test-only", "bhv", &path));
  EXPECT_EQ(path, in_data);
  WriteTestFile(in_data, "x");
  EXPECT_TRUE(FindSupportFile("tarvolin-test-only", "bhv", &path));
  EXPECT_EQ(path, in_data);
  WriteTestFile(beside, "y");
  EXPECT_TRUE(FindSupportFile("tarvolin-test-only", "bhv", &path));
  EXPECT_EQ(path, beside);
  RemoveFile(beside);
}

}  // namespace
}  // namespace tarvolin
