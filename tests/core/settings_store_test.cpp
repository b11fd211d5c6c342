/*
 * Tests the settings store, a SQLite file in a temporary home, through its public read and write
 * calls, along with the data-folder and support-file lookups built on it. TempHome() gives each
 * test a fresh store, while TempHome(false) leaves none, which the missing and hand-made store
 * tests rely on. ExecOnStore and StoreLockHolder open the file directly to play other programs.
 * With them the tests check that cached lookups notice outside changes and that missing, damaged,
 * locked or read-only stores give defaults and error text. Names compare without regard to case in
 * every path. LogLinesWith checks that a problem is logged exactly once.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/program_log.h"
#include "core/settings_table.h"
#include "platform/paths.h"
#include "support/other_user.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// Runs SQL on the store file directly, as another program or a careless hand would; the
// SQLite result code.
int ExecOnStore(const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open creates the file when it is absent, so after this call a test that began with
  // TempHome(false) has a store file, empty or hand-made.
  int rc = sqlite3_open(SettingsStorePath().c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  // Closing runs even when the open failed, because sqlite3_open can hand back a handle together
  // with an error; sqlite3_close on nullptr does nothing.
  sqlite3_close(db);
  return rc;
}

// Another program holding the store's write lock for its lifetime.
class StoreLockHolder {
 public:
  StoreLockHolder() {
    EXPECT_EQ(sqlite3_open(SettingsStorePath().c_str(), &db_), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the write lock at once and keeps it until the destructor's ROLLBACK,
    // so writes through the store meanwhile end with "database is locked" after their busy wait.
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~StoreLockHolder() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  // Copies are refused because two holders would roll back and close the same handle twice.
  StoreLockHolder(const StoreLockHolder&) = delete;
  StoreLockHolder& operator=(const StoreLockHolder&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// Counts matching lines rather than testing for one, so a test can prove a report was logged once
// and not once per failed call.
int LogLinesWith(const std::string& text) {
  int count = 0;
  for (const std::string& line : ProgramLogLines())
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

TEST(SettingsStore, FreshStoreGivesEveryDefaultAndWritesBackTheMarkedOnes) {
  TempHome home;
  size_t count = 0;
  const SettingDefinition* table = SettingsTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const SettingDefinition& d = table[i];
    // Data_Dir is left out of this check; GetDataDirectory below decides its value and stores it.
    if (d.type == kSettingNumber) {
      EXPECT_EQ(ReadNumberSetting(d.name), d.number_default) << d.name;
    } else if (d.type == kSettingString && std::strcmp(d.name, "Data_Dir") != 0) {
      EXPECT_EQ(ReadStringSetting(d.name), d.text_default) << d.name;
    }
  }
  GetDataDirectory();
  ReadPopupFont();
  // After these reads and the two calls above, exactly the entries marked written_back must be in
  // the file and every other one absent, where ReadValue gives -1.
  for (size_t i = 0; i < count; ++i) {
    const SettingDefinition& d = table[i];
    char buf[1024];
    int type = ReadValue(d.name, buf, sizeof buf);
    if (d.written_back) {
      EXPECT_EQ(type, d.type) << d.name << " should have been written back";
      if (d.type == kSettingNumber) {
        // 12345 is only a fallback: getting the table default instead proves the stored row was
        // read.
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
  // This stored number reads as if nothing were stored: both readers give the table default 3,
  // while an ordinary 5 comes back as stored.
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
  // WriteValue and ReadValue carry the kind explicitly, so binary bytes round-trip under a name
  // differing only in case, and ReadValue zeroes what is left of the larger buffer.
  WriteValue("rc_COM1", rec, sizeof rec, kSettingBinary);
  unsigned char back[32];
  EXPECT_EQ(ReadValue("rc_com1", back, sizeof back), kSettingBinary);
  EXPECT_EQ(std::memcmp(back, rec, sizeof rec), 0);
  EXPECT_EQ(back[16], 0);  // the rest of the buffer is cleared
}

// One comparison of names for the store and every table and list: ASCII letters without
// regard to case, every other byte and the length exactly, as SQLite's NOCASE.
TEST(SettingsStore, OneComparisonOfNamesEverywhere) {
  // b is a std::string so that one case can hold an embedded NUL, which a C string would cut
  // short.
  struct Case {
    const char* a;
    std::string b;
    bool same;
  } cases[] = {
      {"Notify_Hook_Program", "notify_hook_program", true},
      {"Notify_Hook_Program", "NOTIFY_HOOK_PROGRAM", true},
      {"Notify_Hook_Program", "nOtIfY_HoOk_pRoGrAm", true},
      {"Notify_Hook_Program", "Notify_Hook_Program ", false},
      {"Notify_Hook_Program", std::string("Notify_Hook_Program\0x", 21), false},
      {"Notify_Hook_Program", "Notify_Hook_Progr\xc3\xa1m", false},
      {"Notify_Mail_Ca_File", "Notify_Mail_Ca_FilE", true},
  };
  TempHome home;
  for (const Case& c : cases) {
    EXPECT_EQ(SameSettingName(c.a, c.b), c.same) << c.b;
    // The store agrees (it takes names as C strings: one with a NUL is refused before it).
    if (c.b.find('\0') != std::string::npos) continue;
    // A size-zero write deletes the row, so each case reads a row freshly written under c.a.
    WriteValue(c.a, nullptr, 0, kSettingString);
    SetString(c.a, "x");
    std::string value;
    // The store's lookup must succeed exactly when SameSettingName says the names match, case by
    // case.
    EXPECT_EQ(ReadValueBytes(c.b.c_str(), &value) == kSettingString, c.same) << c.b;
  }
  // A write under another spelling replaces the stored spelling; a table lookup finds the
  // table's spelling whatever the one asked for.
  SetString("notify_mail_to", "a@example.org");
  SetString("Notify_Mail_To", "b@example.org");
  std::vector<StoredValue> all;
  std::string error;
  ASSERT_TRUE(ListSettings(&all, &error)) << error;
  int rows = 0;
  // A matching row adds 1 if it carries the later spelling and 100 otherwise, so a total of 1
  // means one row with the newer spelling; a leftover older row would make 100 or 101.
  for (const StoredValue& v : all) rows += SameSettingName(v.name, "Notify_Mail_To") ? (v.name == "Notify_Mail_To" ? 1 : 100) : 0;
  EXPECT_EQ(rows, 1);
  // FindSetting searches the built-in table, so the name it returns is the table's own lowercase
  // spelling, not the one asked for.
  ASSERT_NE(FindSetting("POPUP_T"), nullptr);
  EXPECT_STREQ(FindSetting("POPUP_T")->name, "popup_t");
}

// A store made elsewhere, whose table compares names exactly, is still read without regard to
// case.
TEST(SettingsStore, NamesIgnoreCaseInAStoreMadeWithoutNoCase) {
  TempHome home(false);
  // The primary key here has no COLLATE NOCASE, so only the store's own case-blind matching can
  // find the row under another spelling.
  ASSERT_EQ(ExecOnStore("CREATE TABLE settings (name TEXT PRIMARY KEY, type INTEGER NOT NULL, data BLOB NOT NULL);"
                        "INSERT INTO settings VALUES ('Notify_Hook_Program', 1, x'2f62696e2f747275650000');"),
            SQLITE_OK);
  std::string value;
  ASSERT_TRUE(GetString("notify_hook_program", &value, 64));
  EXPECT_EQ(value, "/bin/true");
  // The delete must match without regard to case as well; an exact comparison would leave the row
  // in place and the read below would succeed.
  WriteValue("NOTIFY_HOOK_PROGRAM", nullptr, 0, kSettingString);
  EXPECT_FALSE(GetString("Notify_Hook_Program", &value, 64)) << "deleted under any spelling";
}

TEST(SettingsStore, EmptyStringIsKeptButSizeZeroDeletes) {
  TempHome home;
  // An empty string is still a stored row of kind string, unlike a write of size zero.
  SetString("caller_ft", "");
  char buf[8];
  EXPECT_EQ(ReadValue("caller_ft", buf, sizeof buf), kSettingString);
  SetDword("popup_t", 42);
  // Size zero deletes even with a data pointer, and a null pointer with a nonzero size below
  // deletes as well.
  WriteValue("popup_t", "x", 0, kSettingNumber);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  WriteValue("caller_ft", nullptr, 4, kSettingString);
  EXPECT_EQ(ReadValue("caller_ft", buf, sizeof buf), -1);
}

TEST(SettingsStore, WrongKindOrTooLongGivesTheDefault) {
  TempHome home;
  // A number reader given a string row falls back to its default instead of parsing the text.
  SetString("popup_t", "42");
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  // A value this long is refused as a whole, giving TTS its default, which the expectation shows
  // to be empty.
  SetString("TTS", std::string(200, 'v'));
  EXPECT_EQ(ReadStringSetting("TTS"), "");
}

TEST(SettingsStore, MissingStoreReadsDefaultsAndLosesWrites) {
  TempHome home(false);
  // Writes never create the store: without an error pointer the failure is silent, with one the
  // text says there is no store, and CheckSettingsStore reports kMissing without making the file.
  SetDword("popup_t", 42);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  EXPECT_FALSE(FileExists(SettingsStorePath()));
  std::string error;
  EXPECT_FALSE(SetDword("popup_t", 42, &error));
  EXPECT_NE(error.find("no settings store"), std::string::npos) << error;
  EXPECT_EQ(CheckSettingsStore(&error), SettingsStoreState::kMissing);
  EXPECT_FALSE(FileExists(SettingsStorePath()));
}

TEST(SettingsStore, DamagedStoreIsReportedOnceAndReadsAsMissing) {
  TempHome home(false);
  // A file of one repeated byte is not a SQLite database, so the store cannot open it as one.
  WriteTestFile(SettingsStorePath(), std::string(4096, 'z'));
  CloseProgramLog();
  // The log is reopened before the store is touched, so its report can be counted with
  // LogLinesWith.
  OpenProgramLog(false);
  // Nothing is known about the damage until the store is first used.
  EXPECT_EQ(SettingsStoreProblem(), "");
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  SetDword("popup_t", 1);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  // Two reads and a write met the damaged file, yet only one log line reports it.
  EXPECT_EQ(LogLinesWith("is not usable"), 1);
  // The report stays available for start-up to show where the user sees it.
  const std::string problem = SettingsStoreProblem();
  EXPECT_NE(problem.find("is not usable"), std::string::npos) << problem;
  EXPECT_NE(problem.find(SettingsStorePath()), std::string::npos) << problem;
  EXPECT_EQ(LogLinesWith(problem), 1);
  std::string reason;
  // The same state reaches CheckSettingsStore and a failing write's error text without a further
  // log line, as the next line but one shows.
  EXPECT_EQ(CheckSettingsStore(&reason), SettingsStoreState::kUnusable);
  EXPECT_NE(reason.find("not usable"), std::string::npos) << reason;
  std::string error;
  EXPECT_FALSE(SetDword("popup_t", 1, &error));
  EXPECT_NE(error.find("not usable"), std::string::npos) << error;
  EXPECT_EQ(SettingsStoreProblem(), problem);  // still the one report
  // ResetSettingsCaches drops the remembered report along with the cached values.
  ResetSettingsCaches();
  EXPECT_EQ(SettingsStoreProblem(), "");
  CloseProgramLog();
}

TEST(SettingsStore, RowsWithoutTheStoreShapeAreLeftOut) {
  TempHome home(false);
  // A table made by hand or by an older program, without NOT NULL on its columns.
  ASSERT_EQ(ExecOnStore("CREATE TABLE settings (name TEXT PRIMARY KEY COLLATE NOCASE,"
                        " type INTEGER, data BLOB);"
                        "INSERT INTO settings VALUES (NULL, 4, x'01000000');"
                        "INSERT INTO settings VALUES (x'4142', 4, x'01000000');"
                        "INSERT INTO settings VALUES ('no_type', NULL, x'01000000');"
                        "INSERT INTO settings VALUES ('text_type', 'four', x'01000000');"
                        "INSERT INTO settings VALUES ('no_data', 4, NULL);"
                        "INSERT INTO settings VALUES ('popup_t', 4, x'07000000');"),
            SQLITE_OK);
  // Of six rows only popup_t has a text name, an integer type and a data blob; the rows with a
  // NULL or blob name, a NULL or text type, or NULL data are left out of the list and of lookups.
  std::vector<StoredValue> all;
  std::string error;
  ASSERT_TRUE(ListSettings(&all, &error)) << error;
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "popup_t");
  for (const char* name : {"no_type", "text_type", "no_data"})
    EXPECT_EQ(GetDword(name, 9), 9u) << name;
  EXPECT_EQ(GetDword("popup_t", 600), 7u);
  // Writing works on this loose table as well.
  EXPECT_TRUE(SetDword("popup_t", 8, &error)) << error;
  EXPECT_EQ(GetDword("popup_t", 600), 8u);
}

TEST(SettingsStore, TheStoreIsReadOncePerChangeAndAChangeByAnotherProgramIsSeenAtOnce) {
  TempHome home;
  SetDword("popup_t", 1);
  SetString("Mixed_Case", "abc");
  ASSERT_EQ(GetDword("popup_t", 0), 1u);
  // SettingsStoreReads counts reads of the file: once the values are in memory, 3000 lookups (a
  // number, a case-blind string and a missing name) add none.
  const uint64_t reads = SettingsStoreReads();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(GetDword("POPUP_T", 0), 1u);
    std::string text;
    ASSERT_TRUE(GetString("mixed_CASE", &text, 8));
    ASSERT_EQ(text, "abc");
    ASSERT_EQ(GetDword("not_stored", 7), 7u);
  }
  EXPECT_EQ(SettingsStoreReads(), reads) << "lookups without a change read nothing";

  // Changes made by another program, each seen by the very next lookup, which reads once.
  struct Case {
    const char* sql;
    uint32_t expected;
  } cases[] = {
      {"UPDATE settings SET data = x'05000000' WHERE name = 'popup_t'", 5},
      {"UPDATE settings SET data = x'06000000' WHERE name = 'POPUP_T'", 6},
      {"DELETE FROM settings WHERE name = 'popup_t'", 600},
      {"INSERT INTO settings VALUES ('Popup_T', 4, x'09000000')", 9},
      {"UPDATE settings SET type = 1 WHERE name = 'popup_t'", 600},
  };
  // Each outside change is seen by the first lookup after it at the cost of exactly one read, and
  // the second lookup comes from memory; deleting gives the default 600, a row spelled Popup_T is
  // found, and a changed type makes the row no longer a number.
  for (const Case& c : cases) {
    const uint64_t before = SettingsStoreReads();
    ASSERT_EQ(ExecOnStore(c.sql), SQLITE_OK) << c.sql;
    EXPECT_EQ(GetDword("popup_t", 600), c.expected) << c.sql;
    EXPECT_EQ(GetDword("popup_t", 600), c.expected) << c.sql;
    EXPECT_EQ(SettingsStoreReads(), before + 1) << c.sql;
  }

  // The store file goes and another comes in its place.
  ASSERT_EQ(unlink(SettingsStorePath().c_str()), 0);
  EXPECT_EQ(GetDword("popup_t", 600), 600u);
  std::string error;
  ASSERT_TRUE(CreateSettingsStore(&error)) << error;
  ASSERT_EQ(ExecOnStore("INSERT INTO settings VALUES ('popup_t', 4, x'0b000000')"), SQLITE_OK);
  EXPECT_EQ(GetDword("popup_t", 600), 11u);

  // Another installation's store, while this one's values are still in memory.
  {
    // A nested home means another store: its lookups must not reuse the outer values, and once it
    // ends the outer store's 11 is seen again.
    TempHome other;
    EXPECT_EQ(GetDword("popup_t", 600), 600u);
    SetDword("popup_t", 12);
    EXPECT_EQ(GetDword("popup_t", 600), 12u);
  }
  EXPECT_EQ(GetDword("popup_t", 600), 11u);
}

TEST(SettingsStore, AForkedChildReadsItsOwnChangesAndLeavesTheParentItsNews) {
  TempHome home;
  SetDword("popup_t", 1);
  ASSERT_EQ(GetDword("popup_t", 0), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child's cache was filled before the fork, yet each change it makes through ExecOnStore
  // must show in its very next lookup.
  if (child == 0) {
    // The child reads (and would drain a shared queue) after the parent's store changed.
    ExecOnStore("UPDATE settings SET data = x'02000000' WHERE name = 'popup_t'");
    const bool ok = GetDword("popup_t", 0) == 2;
    ExecOnStore("UPDATE settings SET data = x'03000000' WHERE name = 'popup_t'");
    _exit(ok && GetDword("popup_t", 0) == 3 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's reads must not use up the parent's notice of the change, so the parent reads 3 as
  // well.
  EXPECT_EQ(GetDword("popup_t", 0), 3u) << "the parent still sees the changes";
}

TEST(SettingsStore, NewStoreRefusesARowWithoutName) {
  TempHome home;
  // Unlike the hand-made tables above, a store created by the program refuses a row whose name is
  // NULL.
  EXPECT_NE(ExecOnStore("INSERT INTO settings VALUES (NULL, 4, x'01000000')"), SQLITE_OK);
  EXPECT_EQ(ExecOnStore("INSERT INTO settings VALUES ('popup_t', 4, x'01000000')"), SQLITE_OK);
}

TEST(SettingsStore, ReadOnlyStoreTellsThatAWriteFailed) {
  TempHome home;
  SetDword("popup_t", 42);
  SetString("TTS", "en");
  // The attempt reports which check failed as a number, 1 to 5, or 0 when all pass, so the outcome
  // can be returned from RunAsUser as a plain value.
  auto attempt = [] {
    std::string changed, deleted, added;
    if (SetDword("popup_t", 7, &changed)) return 1;
    if (WriteValue("TTS", nullptr, 0, kSettingString, &deleted)) return 2;
    if (SetString("caller_ft", "x", &added)) return 3;
    for (const std::string* e : {&changed, &deleted, &added})
      if (e->find("cannot be written") == std::string::npos) return 4;
    if (GetDword("popup_t", 0) != 42) return 5;
    return 0;
  };
  int code;
  if (testing::CanRunAsOtherUser()) {
    // chmod does not stop root: try as a plain user, who may read the store but not write it.
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    code = testing::RunAsUser(testing::kNobodyId, attempt);
  } else {
    // Without another user to run as, the store file itself is made read-only.
    ASSERT_EQ(chmod(SettingsStorePath().c_str(), 0444), 0);
    code = attempt();
  }
  EXPECT_EQ(code, 0);
  // The store is left exactly as it was before the attempt: the number, the string kept, and
  // caller_ft still absent.
  EXPECT_EQ(GetDword("popup_t", 0), 42u);
  std::string tts;
  EXPECT_TRUE(GetString("TTS", &tts, 16));
  EXPECT_EQ(tts, "en");
  char buf[8];
  EXPECT_EQ(ReadValue("caller_ft", buf, sizeof buf), -1);
}

TEST(SettingsStore, LockedStoreIsReportedAsLockedAndNotAsDamaged) {
  TempHome home;
  SetDword("popup_t", 42);
  CloseProgramLog();
  OpenProgramLog(false);
  {
    StoreLockHolder other;
    std::string error;
    EXPECT_FALSE(SetDword("popup_t", 7, &error));  // after the busy time-out
    EXPECT_NE(error.find("database is locked"), std::string::npos) << error;
  }
  // A lock is not damage: nothing is remembered as a problem, and the log has one line about the
  // lock and none saying the store is not usable.
  EXPECT_EQ(SettingsStoreProblem(), "");
  EXPECT_EQ(LogLinesWith("is not usable"), 0);
  EXPECT_EQ(LogLinesWith("locked"), 1);
  std::string reason;
  // Once the holder has gone, the store checks as ready, keeps 42 and accepts the write that
  // failed before.
  EXPECT_EQ(CheckSettingsStore(&reason), SettingsStoreState::kReady) << reason;
  EXPECT_EQ(GetDword("popup_t", 0), 42u);
  EXPECT_TRUE(SetDword("popup_t", 7, &reason)) << reason;
  CloseProgramLog();
}

TEST(SettingsStore, CreateDoesNotFollowALinkedStoreFile) {
  struct Case {
    const char* what;
    bool target_exists;
  } cases[] = {{"a link to a missing file", false}, {"a link to an empty file", true}};
  for (const Case& c : cases) {
    TempHome home(false);
    const std::string target = home.File("elsewhere");
    if (c.target_exists) WriteTestFile(target, "");
    // The store path itself is a link; creation must refuse it whether or not the target exists,
    // and must neither make a missing target nor write into an empty one, whose size stays 0,
    // while FileSize gives -1 for no file.
    ASSERT_EQ(symlink(target.c_str(), SettingsStorePath().c_str()), 0);
    std::string error;
    EXPECT_FALSE(CreateSettingsStore(&error)) << c.what;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(FileExists(target), c.target_exists) << c.what;
    EXPECT_EQ(FileSize(target), c.target_exists ? 0 : -1) << c.what;
  }
}

TEST(SettingsStore, CreateFollowsALinkedFolder) {
  TempHome home(false);
  ASSERT_TRUE(MakeDirectories(home.File("real")));
  ASSERT_EQ(symlink(home.File("real").c_str(), home.File("linked").c_str()), 0);
  // The home is reached through a linked folder; creation follows it, so the store file is found
  // under the real folder.
  setenv("TARVOLIN_HOME", home.File("linked").c_str(), 1);
  std::string error;
  EXPECT_TRUE(CreateSettingsStore(&error)) << error;
  EXPECT_TRUE(SetDword("popup_t", 5, &error)) << error;
  EXPECT_EQ(GetDword("popup_t", 0), 5u);
  EXPECT_TRUE(FileExists(home.File("real/settings.db")));
  // The home variable is set back to the test home before TempHome ends.
  setenv("TARVOLIN_HOME", home.path().c_str(), 1);
}


TEST(Directories, DataDirectoryIsCreatedStoredAndEndsInSlash) {
  TempHome home;
  // The default data folder is data/ under the home, made with a records subfolder and stored as
  // Data_Dir, and a file name passed in is appended to it.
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
  // A stored folder written with a backslash and no final slash comes back with a slash in its
  // place and at its end, and its records subfolder is made.
  SetString("Data_Dir", home.path() + "\\mine");
  EXPECT_EQ(GetDataDirectory("pbook.csv"), home.path() + "/mine/pbook.csv");
  EXPECT_TRUE(IsDirectory(home.path() + "/mine/records"));
}

TEST(Directories, SupportFileBesideTheProgramWins) {
  TempHome home;
  std::string in_data = GetDataDirectory() + "tarvolin-test-only.bhv";
  std::string beside = GetProgramDirectory() + "tarvolin-test-only.bhv";
  std::string path;
  // The failed lookup still fills path with the data-folder candidate; once a file exists beside
  // the program, that one is chosen.
  EXPECT_FALSE(FindSupportFile("tarvolin-test-only", "bhv", &path));
  EXPECT_EQ(path, in_data);
  WriteTestFile(in_data, "x");
  EXPECT_TRUE(FindSupportFile("tarvolin-test-only", "bhv", &path));
  EXPECT_EQ(path, in_data);
  WriteTestFile(beside, "y");
  EXPECT_TRUE(FindSupportFile("tarvolin-test-only", "bhv", &path));
  EXPECT_EQ(path, beside);
  // The file beside the program is removed here, since it is not in the temporary home.
  RemoveFile(beside);
}

TEST(Directories, SupportFileNamesTakeBackslashesAndStayInsideTheFolders) {
  TempHome home;
  WriteTestFile(GetDataDirectory() + "sub/answer.bhv", "x");
  // Beside the data folder, inside the installation: reachable only by leaving the folder.
  WriteTestFile(home.File("secret.bhv"), "x");
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"sub\\answer", true},
      {"sub/answer", true},
      {"\\sub\\answer", true},
      {"sub\\.\\answer", true},
      {"..\\secret", false},
      {"../secret", false},
      {"sub\\..\\..\\secret", false},
      {"sub/../answer", false},
      {"..", false},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(FindSupportFile(c.name, "bhv", &path), c.found) << c.name;
    if (c.found) {
      // A found path has no backslashes and no ".." left in it.
      EXPECT_EQ(path.find('\\'), std::string::npos) << path;
      EXPECT_EQ(path.find(".."), std::string::npos) << path;
    }
  }
}

}  // namespace
}  // namespace tarvolin
