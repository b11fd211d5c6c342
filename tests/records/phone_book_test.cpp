/*
 * Tests the phone book. Numbers match by their ending, and a caller's name is looked up in the
 * book file. Entries are saved and loaded through the escaped delimited format. A save goes
 * through a backup: the book on disk moves to pbook.bak before the new one is written. A failed
 * step is reported with the name of the file it concerns and leaves the old book in place. The
 * last test sets the lookup and log hooks, drives a test device through a call, then clears the
 * hooks.
 */
#include "records/phone_book.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/settings_store.h"
#include "devices/test_device.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "records/caller_log.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// Reads the file, fails the test when it cannot, and gives back its text.
std::string ReadFile(const std::string& path) {
  std::string text;
  EXPECT_TRUE(ReadWholeFile(path, &text)) << path;
  return text;
}

// Fills cells 0, 1 and 9 and leaves the others empty; when saved, an entry becomes one line of ten
// fields.
PhoneBookEntry MakeEntry(std::string name, std::string general, std::string other4 = "") {
  PhoneBookEntry e;
  e[0] = std::move(name);
  e[1] = std::move(general);
  e[9] = std::move(other4);
  return e;
}

TEST(PhoneNumbersMatch, TheShorterIsTheEndOfTheLonger) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // A match needs the shorter number, at least five digits long, to be the end of the longer one.
  // 12345 ends 912345, but 1234 is too short to match 91234, and 5551234 is not the end of
  // 55512340.
  const Case cases[] = {
      {"5551234", "5551234", true},   {"5551234", "15551234", true}, {"0015551234", "5551234", true},
      {"5551234", "5551235", false},  {"5551234", "555123", false},  {"12345", "912345", true},
      {"1234", "91234", false},       {"91234", "1234", false},      {"", "", false},
      {"55512340", "5551234", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PhoneNumbersMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(PhoneBookLookup, FindsTheFirstEntryHoldingTheNumber) {
  TempHome home;
  const std::string book = home.File("pbook.csv");
  std::string far_fields;
  // Adds fields 2 to 70 after the name. The values at i of 64 and 65 land in the line's 64th and
  // 65th fields, counting the name as the first.
  for (int i = 2; i <= 70; ++i) far_fields += "," + std::string(i == 64 ? "777000064" : i == 65 ? "777000065" : "");
  WriteTestFile(book,
                "Smith\\, John,15551234,,,,,,,,\r\n"
                "Second Smith,5551234\r\n"
                "Office,,,,,,,,,0041220001111\r\n"
                "," + std::string("99999") + "\r\n"
                "Far" + far_fields + "\r\n"
                "A name longer than thirty-one characters,4445556666\r\n"
                "Short,1234\r\n");
  struct Case {
    const char* number;
    bool found;
    const char* name;
  };
  const Case cases[] = {
      {"5551234", true, "Smith, John"},           // the first of two holders wins
      {"0015551234", true, "Smith, John"},
      {"220001111", true, "Office"},              // the tenth field counts
      {"99999", true, ""},                        // an empty name clears the name
      {"777000064", true, "Far"},                 // field 64 is the last one checked
      {"777000065", false, "unchanged"},
      {"4445556666", true, "A name longer than thirty-one c"},
      {"1234", false, "unchanged"},               // shorter than 5 never matches
      {"123", false, "unchanged"},
      {"7777777", false, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string name = "unchanged";
    // On a miss the result is false and the name is left as it was.
    EXPECT_EQ(LookupCallerName(book, c.number, &name), c.found) << c.number;
    EXPECT_EQ(name, c.name) << c.number;
  }
  std::string name = "unchanged";
  EXPECT_FALSE(LookupCallerName(home.File("missing.csv"), "5551234", &name));
  EXPECT_EQ(name, "unchanged");
}

TEST(PhoneBookFile, SmithJohnIsWrittenEscapedAndReadBackAsOneName) {
  TempHome home;
  const std::string dir = home.path() + "/";
  std::vector<PhoneBookEntry> entries = {MakeEntry("Smith, John", "5551234"), PhoneBookEntry{},
                                         MakeEntry("C:\\Back\\slash;semi", "", "42"),
                                         MakeEntry("'Tis \"quoted\"", "777")};
  std::string error;
  // The empty entry is not written, so three lines come back. Commas, semicolons and backslashes
  // get a backslash in front, and so does a quote at the start of a name.
  ASSERT_TRUE(SavePhoneBook(dir, entries, &error)) << error;
  EXPECT_EQ(ReadFile(dir + "pbook.csv"),
            "Smith\\, John,5551234,,,,,,,,\r\n"
            "C:\\\\Back\\\\slash\\;semi,,,,,,,,,42\r\n"
            "\\'Tis \"quoted\",777,,,,,,,,\r\n");
  std::vector<PhoneBookEntry> loaded = LoadPhoneBook(dir + "pbook.csv");
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0], entries[0]);
  EXPECT_EQ(loaded[1], entries[2]);
  EXPECT_EQ(loaded[2], entries[3]);
}

TEST(PhoneBookFile, CellsAreCutTo511CharactersAndExtraFieldsIgnored) {
  TempHome home;
  const std::string dir = home.path() + "/";
  std::string error;
  ASSERT_TRUE(SavePhoneBook(dir, {MakeEntry(std::string(600, 'n'), std::string(600, '1'))}, &error)) << error;
  std::vector<PhoneBookEntry> loaded = LoadPhoneBook(dir + "pbook.csv");
  ASSERT_EQ(loaded.size(), 1u);
  // After a save and a load, both cells hold 511 characters.
  EXPECT_EQ(loaded[0][0], std::string(511, 'n'));
  EXPECT_EQ(loaded[0][1], std::string(511, '1'));

  // Semicolons outnumber commas here, so they separate; the eleventh and twelfth fields lie beyond
  // the ten cells and are dropped.
  WriteTestFile(dir + "other.csv", "a;1;2;3;4;5;6;7;8;9;10;11\r\nb\r\n");
  loaded = LoadPhoneBook(dir + "other.csv");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0][9], "9");
  EXPECT_EQ(loaded[1][0], "b");
  // A short line leaves the missing cells empty.
  EXPECT_EQ(loaded[1][9], "");
  EXPECT_TRUE(LoadPhoneBook(dir + "missing.csv").empty());
}

TEST(PhoneBookFile, SavingTwiceLeavesTheFirstSavedVersionInTheBackup) {
  TempHome home;
  const std::string dir = home.path() + "/";
  WriteTestFile(dir + "pbook.csv", "Original,111111\r\n");
  std::string error;
  ASSERT_TRUE(SavePhoneBook(dir, {MakeEntry("First", "222222")}, &error)) << error;
  // The book that was on disk before the save becomes the backup.
  EXPECT_EQ(ReadFile(dir + "pbook.bak"), "Original,111111\r\n");
  ASSERT_TRUE(SavePhoneBook(dir, {MakeEntry("Second", "333333")}, &error)) << error;
  // Each save replaces the backup with the book it overwrites, so only the book from before the
  // last save is kept.
  EXPECT_EQ(ReadFile(dir + "pbook.bak"), "First,222222,,,,,,,,\r\n");
  EXPECT_EQ(ReadFile(dir + "pbook.csv"), "Second,333333,,,,,,,,\r\n");
}

TEST(PhoneBookFile, AFailedSaveIsReportedAndKeepsTheOldBook) {
  TempHome home;
  const std::string dir = home.path() + "/";
  // A folder in the way of the backup: the old book cannot be moved aside.
  WriteTestFile(dir + "pbook.csv", "Original,111111\r\n");
  // pbook.bak is made a folder holding a file, so the old book cannot be moved there.
  WriteTestFile(dir + "pbook.bak/keep", "x");
  std::string error;
  EXPECT_FALSE(SavePhoneBook(dir, {MakeEntry("New", "222222")}, &error));
  EXPECT_NE(error.find("pbook.bak"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(dir + "pbook.csv"), "Original,111111\r\n");

  // A folder that does not exist: nothing can be written.
  error.clear();
  // The save fails, and the error names the book file that could not be written.
  EXPECT_FALSE(SavePhoneBook(dir + "missing/", {MakeEntry("New", "222222")}, &error));
  EXPECT_NE(error.find("pbook.csv"), std::string::npos) << error;
}

TEST(PhoneBookFile, WithoutABookToKeepTheBackupStays) {
  TempHome home;
  const std::string dir = home.path() + "/";
  WriteTestFile(dir + "pbook.bak", "Only copy,111111\r\n");
  std::string error;
  ASSERT_TRUE(SavePhoneBook(dir, {MakeEntry("New", "222222")}, &error)) << error;
  // With no book to move aside, the backup is left alone.
  EXPECT_EQ(ReadFile(dir + "pbook.bak"), "Only copy,111111\r\n");
  EXPECT_EQ(ReadFile(dir + "pbook.csv"), "New,222222,,,,,,,,\r\n");
}

TEST(PhoneBookFile, ASymbolicLinkAtTheBookIsReplacedNotFollowed) {
  TempHome home;
  const std::string dir = home.path() + "/";
  WriteTestFile(dir + "target.txt", "precious\r\n");
  // pbook.csv is made a symbolic link to target.txt.
  ASSERT_EQ(symlink((dir + "target.txt").c_str(), (dir + "pbook.csv").c_str()), 0);
  std::string error;
  ASSERT_TRUE(SavePhoneBook(dir, {MakeEntry("New", "222222")}, &error)) << error;
  // The save replaced the link with a file and left the linked file as it was.
  EXPECT_EQ(ReadFile(dir + "target.txt"), "precious\r\n");
  EXPECT_EQ(ReadFile(dir + "pbook.csv"), "New,222222,,,,,,,,\r\n");
}

TEST(PhoneBookCells, NamesAreTidiedAndNumbersKeepTheirDigits) {
  // Only digits are kept; a cell without any becomes empty.
  EXPECT_EQ(CleanNumberCell("+1 (555) 123-4567"), "15551234567");
  EXPECT_EQ(CleanNumberCell("none"), "");
  // Runs of spaces, tabs and line breaks become one space, and both ends are trimmed.
  EXPECT_EQ(CleanNameCell("  Smith,\t John \r\n Jr  "), "Smith, John Jr");
  EXPECT_EQ(CleanNameCell(" \t "), "");
}

// The device hooks as start-up installs them: the book names the caller and the finished
// call lands in the caller log.
TEST(RecordsHooks, ADeviceLooksUpTheNameAndLogsTheCall) {
  TempHome home;
  WriteTestFile(GetDataDirectory(kPhoneBookFileName), "Smith\\, John,15551234\r\n");
  PhoneBookLookup lookup;
  CallerLogWriter writer;
  // The hooks are global, so they are cleared again after use. The device lives in its own block,
  // so it is gone before the hooks are cleared.
  SetCallerNameLookup(&lookup);
  SetCallLogSink(&writer);
  {
    testing::TestDevice device;
    device.Open("COM2");
    // The book holds 15551234, which ends in these digits.
    device.AppendCallerDigits("5551234");
    // Moves the test tick count forward before the state timers run on the collected digits.
    AdvanceTickCountForTesting(3333);
    device.RunStateTimers(TickCount());
    std::string number, name;
    device.GetCallerId(&number, &name);
    EXPECT_EQ(name, "Smith, John");
    device.OnKey('9');
    device.ResetCall();
  }
  SetCallerNameLookup(nullptr);
  SetCallLogSink(nullptr);
  // ResetCall logged the call once, with the caller's digits, the name from the book and the key
  // pressed.
  std::vector<CallerLogEntry> entries = LoadCallerLog(GetDataDirectory(kCallerLogFileName), {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].device, "COM2");
  EXPECT_EQ(entries[0].number, "5551234");
  EXPECT_EQ(entries[0].name, "Smith, John");
  EXPECT_EQ(entries[0].keys, "9");
}

}  // namespace
}  // namespace tarvolin
