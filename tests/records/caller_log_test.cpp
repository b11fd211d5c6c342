/*
 * Tests for the caller log at every stage, from one call formatted as a single CRLF-ended comma
 * line to that line read back as a parsed entry. Appends go through AppendCallerLogLine or
 * CallerLogWriter into the data directory under a TempHome; the writer tells its observer on
 * success and writes to the program log on failure. The tests check that many threads appending at
 * once never tear lines, that a symbolic link at the log's path is refused, and that every text
 * field is written printable. Reading is checked through LoadCallerLog, ParseCallerLogRecord and
 * the filters, the menu date ranges, the recording-text helpers and the call outcomes.
 */
#include "records/caller_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "platform/paths.h"
#include "records/call_summary.h"
#include "records/delimited_file.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// The baseline call most tests start from: incoming, with one 31-second recording and keys, and no
// caller name, so the name field comes out empty.
CallRecord ExampleCall() {
  CallRecord call;
  call.time.year = 2007;
  call.time.month = 1;
  call.time.day = 12;
  call.time.hour = 10;
  call.time.minute = 20;
  call.time.second = 30;
  call.direction = 1;
  call.device_name = "COM3";
  call.caller_number = "5551234";
  call.recordings = "31|C:\\rec\\a.wav";
  call.keys = "12#";
  return call;
}

// A failed read is recorded as a test failure but still returns whatever text was read, so the
// comparison that follows fails too rather than the test stopping.
std::string ReadFile(const std::string& path) {
  std::string text;
  EXPECT_TRUE(ReadWholeFile(path, &text)) << path;
  return text;
}

TEST(CallerLogLine, TheExampleCallByteForByte) {
  // Fields run direction, date, time, device, number, name, recordings in quotes, then keys; the
  // empty name gives the two commas in a row.
  EXPECT_EQ(FormatCallerLogLine(ExampleCall()), "1,2007-01-12,10:20:30,COM3,5551234,,\"31|C:\\rec\\a.wav\",12#\r\n");
}

TEST(CallerLogLine, WithoutRecordingsAndKeysItEndsInQuotesAndAComma) {
  CallRecord call = ExampleCall();
  call.recordings.clear();
  call.keys.clear();
  call.direction = 0;
  call.time.month = 11;
  call.time.hour = 0;
  // Month 11 and hour 0 show the zero padding, and empty recordings with empty keys still leave
  // the quotes and the final comma, so the line keeps its eight fields.
  EXPECT_EQ(FormatCallerLogLine(call), "0,2007-11-12,00:20:30,COM3,5551234,,\"\",\r\n");
}

TEST(CallerLogFile, EntriesAreAppendedAndReadBack) {
  TempHome home;
  // Under TempHome the data directory points into the temporary home, so the log starts out
  // absent.
  const std::string path = GetDataDirectory(kCallerLogFileName);
  CallRecord first = ExampleCall();
  CallRecord second = ExampleCall();
  second.caller_name = "JOHN";
  second.recordings.clear();
  second.keys.clear();
  std::string error;
  ASSERT_TRUE(AppendCallerLogLine(path, first, &error)) << error;
  ASSERT_TRUE(AppendCallerLogLine(path, second, &error)) << error;
  // The file holds exactly the two formatted lines, with no header or extra separators, so
  // appending adds the formatted line and nothing more.
  EXPECT_EQ(ReadFile(path), FormatCallerLogLine(first) + FormatCallerLogLine(second));

  std::vector<CallerLogEntry> entries = LoadCallerLog(path, {});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].incoming);
  EXPECT_EQ(entries[0].date, "2007-01-12");
  EXPECT_EQ(entries[0].time, "10:20:30");
  EXPECT_EQ(entries[0].device, "COM3");
  EXPECT_EQ(entries[0].number, "5551234");
  EXPECT_EQ(entries[0].name, "");
  EXPECT_EQ(entries[0].recordings, "31|C:\\rec\\a.wav");
  EXPECT_EQ(entries[0].keys, "12#");
  EXPECT_EQ(entries[1].name, "JOHN");
  EXPECT_EQ(entries[1].recordings, "");
  EXPECT_EQ(entries[1].keys, "");
}

TEST(CallerLogFile, HostileFieldsComeBackPrintableAndLeaveTheOtherLinesIntact) {
  TempHome home;
  const std::string path = GetDataDirectory(kCallerLogFileName);
  // The name mixes quotes, both separators, escaped and raw line breaks and backslashes; the loop
  // pads it with the same kinds of bytes and the resize cuts it to exactly 500 bytes.
  std::string hostile = "\"Smith, John\";;;\r\n'quoted'\\n\\\r`x`,";
  while (hostile.size() < 500) hostile += ";;,\\\"\r\n";
  hostile.resize(500);
  std::string error;
  CallRecord before = ExampleCall();
  CallRecord bad = ExampleCall();
  bad.device_name = "COM,4\r\n";
  bad.caller_number = "\"555;1234";
  bad.caller_name = hostile;
  bad.recordings = "12|/var/lib/tarvolin/records/a\";b\r\n.wav?7|/x/'c'.wav";
  bad.keys = "'1;2,3\\";
  CallRecord after = ExampleCall();
  after.caller_name = "AFTER";
  ASSERT_TRUE(AppendCallerLogLine(path, before, &error)) << error;
  ASSERT_TRUE(AppendCallerLogLine(path, bad, &error)) << error;
  ASSERT_TRUE(AppendCallerLogLine(path, after, &error)) << error;

  const std::string line = FormatCallerLogLine(bad);
  EXPECT_EQ(ReadFile(path), FormatCallerLogLine(before) + line + FormatCallerLogLine(after));
  // Every line break inside the entry is escaped: an odd run of backslashes stands before it.
  for (size_t i = 0; i + 2 < line.size(); ++i) {
    if (line[i] != '\r' && line[i] != '\n') continue;
    size_t run = 0;
    while (run < i && line[i - 1 - run] == '\\') ++run;
    EXPECT_EQ(run % 2, 1u) << "unescaped line break at " << i;
  }
  // Many semicolons in the hostile name must not swing the reader's separator choice away from the
  // comma the writer uses.
  EXPECT_EQ(ChooseSeparator(ReadFile(path)), ',');

  std::vector<CallerLogEntry> entries = LoadCallerLog(path, {});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "");
  // Separators and quotes come back exactly; the line breaks were made printable ('?').
  EXPECT_EQ(entries[1].device, "COM,4??");
  EXPECT_EQ(entries[1].number, bad.caller_number);
  EXPECT_EQ(entries[1].name, PrintableText(hostile));
  EXPECT_EQ(entries[1].recordings, PrintableText(bad.recordings));
  EXPECT_EQ(entries[1].keys, bad.keys);
  EXPECT_EQ(entries[2].name, "AFTER");
  EXPECT_EQ(entries[2].recordings, after.recordings);
}

TEST(CallerLogFile, ALogOfOneSemicolonNameStillReadsWithCommas) {
  TempHome home;
  const std::string path = GetDataDirectory(kCallerLogFileName);
  CallRecord call = ExampleCall();
  // Thirty-one semicolons in a single field, with only the writer's commas around them, must still
  // leave the name whole on reading.
  call.caller_name = std::string(31, ';');
  std::string error;
  ASSERT_TRUE(AppendCallerLogLine(path, call, &error)) << error;
  std::vector<CallerLogEntry> entries = LoadCallerLog(path, {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, call.caller_name);
}

TEST(CallerLogFile, ConcurrentAppendsNeverInterleave) {
  TempHome home;
  const std::string path = GetDataDirectory(kCallerLogFileName);
  // Six threads times 400 lines gives 2400 records; each name is 300 bytes plus a comma and CRLF,
  // enough for a torn write to break a record's shape.
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CallRecord call = ExampleCall();
      call.device_name = "COM" + std::to_string(t + 1);
      // Long lines make a torn or interleaved write show.
      call.caller_name = std::string(300, static_cast<char>('A' + t)) + ",\r\n";
      for (int i = 0; i < kLines; ++i) {
        call.keys = std::to_string(i);
        std::string error;
        if (!AppendCallerLogLine(path, call, &error)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  int records = 0;
  std::vector<int> next(kThreads, 0);
  ReadDelimitedFile(path, [&](int, const std::vector<std::string>& fields) {
    ++records;
    CallerLogEntry entry;
    EXPECT_TRUE(ParseCallerLogRecord(fields, &entry));
    // COM1 to COM6 map to threads 0 to 5 through the fourth character, e.g. "COM4" gives '4' - '1'
    // = 3; any other device gives -1 and is reported.
    int t = entry.device.size() == 4 ? entry.device[3] - '1' : -1;
    EXPECT_TRUE(t >= 0 && t < kThreads) << entry.device;
    if (t < 0 || t >= kThreads) return 1;
    EXPECT_EQ(entry.name, std::string(300, static_cast<char>('A' + t)) + ",??");  // line breaks made printable
    // Keys hold each thread's loop counter, so next[t] must match it record by record;
    // interleaving within one thread's lines would break the sequence.
    EXPECT_EQ(entry.keys, std::to_string(next[t])) << "lines of one thread stay in order";
    ++next[t];
    return 1;
  });
  EXPECT_EQ(records, kThreads * kLines);
  // Every thread's counter reaching 400 shows that no line of any thread was lost.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST(CallerLogFile, ASymbolicLinkIsNotFollowed) {
  TempHome home;
  const std::string path = GetDataDirectory(kCallerLogFileName);
  const std::string target = home.File("elsewhere.txt");
  WriteTestFile(target, "precious\n");
  // The log path is made a link to a file outside the data directory before anything is written.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  std::string error;
  // The append must fail with an error text and leave the link's target untouched.
  EXPECT_FALSE(AppendCallerLogLine(path, ExampleCall(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFile(target), "precious\n");
}

// Counts observer notifications; the count is atomic so it can be read safely whichever thread the
// writer notifies from.
class CountingObserver : public CallerLogObserver {
 public:
  void OnCallerLogAppended() override { ++count; }
  std::atomic<int> count{0};
};

TEST(CallerLogWriter, WritesIntoTheDataDirectoryAndTellsTheObserver) {
  TempHome home;
  CallerLogWriter writer;
  CountingObserver observer;
  writer.SetObserver(&observer);
  writer.AppendCallerLogEntry(ExampleCall());
  // The writer picks the path itself: data/caller.log under the home, holding exactly the
  // formatted line.
  EXPECT_EQ(ReadFile(home.File("data/caller.log")), FormatCallerLogLine(ExampleCall()));
  EXPECT_EQ(observer.count.load(), 1);
}

TEST(CallerLogWriter, AnEntryThatCannotBeWrittenIsReportedInTheProgramLog) {
  TempHome home;
  OpenProgramLog(false);
  const std::string path = GetDataDirectory(kCallerLogFileName);
  // A directory at the log's path makes the append fail, which exercises the writer's failure path
  // without touching permissions.
  std::filesystem::create_directories(path);  // a folder where the file should be
  CallerLogWriter writer;
  CountingObserver observer;
  writer.SetObserver(&observer);
  CallRecord call = ExampleCall();
  call.caller_number = "5559876";
  writer.AppendCallerLogEntry(call);
  // The observer hears only of entries that reached the file.
  EXPECT_EQ(observer.count.load(), 0);
  bool reported = false;
  for (const std::string& line : ProgramLogLines()) {
    // The lost entry is found by its device, the log path and the caller number together, so a
    // maintainer can tell which call went missing.
    if (line.find("COM3") != std::string::npos && line.find(path) != std::string::npos &&
        line.find("5559876") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported) << "the lost entry names its device, the file and the call";
  CloseProgramLog();
}

// Builds a parsed entry directly for the filter tests; the time is fixed and incoming is left at
// its default, since these filters do not look at them.
CallerLogEntry Entry(const char* date, const char* device, const char* number, const char* name,
                     const char* recordings, const char* keys) {
  CallerLogEntry e;
  e.date = date;
  e.time = "12:00:00";
  e.device = device;
  e.number = number;
  e.name = name;
  e.recordings = recordings;
  e.keys = keys;
  return e;
}

TEST(CallerLogRecord, OnlyRecordsOfTheRightShapeAreTaken) {
  using F = std::vector<std::string>;
  struct Case {
    F fields;
    bool taken;
  };
  // Seven or eight fields are taken (keys optional), six or nine are not; the direction must be
  // one character, the date YYYY-MM-DD with dashes, and the time HH:MM:SS in digits.
  const Case cases[] = {
      {{"1", "2007-01-12", "10:20:30", "COM3", "5551234", "", "x", "12#"}, true},
      {{"0", "2007-01-12", "10:20:30", "COM3", "5551234", "", ""}, true},
      {{"1", "2007-01-12", "10:20:30", "COM3", "5551234", ""}, false},
      {{"1", "2007-01-12", "10:20:30", "COM3", "5551234", "", "", "", "extra"}, false},
      {{"11", "2007-01-12", "10:20:30", "COM3", "5551234", "", ""}, false},
      {{"x", "2007-01-12", "10:20:30", "COM3", "5551234", "", ""}, false},
      {{"1", "2007-1-12", "10:20:30", "COM3", "5551234", "", ""}, false},
      {{"1", "2007/01/12", "10:20:30", "COM3", "5551234", "", ""}, false},
      {{"1", "2007-01-12", "10:20", "COM3", "5551234", "", ""}, false},
      {{"1", "2007-01-12", "10:20:3a", "COM3", "5551234", "", ""}, false},
  };
  for (const auto& c : cases) {
    CallerLogEntry e;
    EXPECT_EQ(ParseCallerLogRecord(c.fields, &e), c.taken) << ::testing::PrintToString(c.fields);
  }
  CallerLogEntry e;
  ASSERT_TRUE(ParseCallerLogRecord({"0", "2007-01-12", "10:20:30", "D", "N", "M", "R"}, &e));
  EXPECT_FALSE(e.incoming);
  // Any single digit other than 0, here 7, reads as incoming.
  ASSERT_TRUE(ParseCallerLogRecord({"7", "2007-01-12", "10:20:30", "D", "N", "M", "R"}, &e));
  EXPECT_TRUE(e.incoming);
}

TEST(CallerLogFilter, TextDateAndVoiceRecordFilters) {
  const std::vector<CallerLogEntry> rows = {
      Entry("2007-02-23", "COM1", "5551234", "", "", ""),         // 0: number
      Entry("2007-02-24", "COM2", "123", "Ann 555", "", ""),      // 1: name
      Entry("2007-03-01", "COM555", "123", "", "3|a.wav", ""),    // 2: device
      Entry("2007-03-03", "COM1", "123", "", "", "*555#"),        // 3: keys
      Entry("2007-03-04", "COM1", "123", "Bob", "40|b.wav", ""),  // 4: none
  };
  struct Case {
    const char* what;
    CallerLogFilter filter;
    std::vector<int> shown;
  };
  // The filter fields are, in order: text, from-date, to-date and voice records only. Text matches
  // the number, name, device or keys without regard to case, and both ends of the date range are
  // inclusive.
  const Case cases[] = {
      {"no filter", {}, {0, 1, 2, 3, 4}},
      {"text 555", {"555", "", "", false}, {0, 1, 2, 3}},
      {"text without regard to case", {"bOB", "", "", false}, {4}},
      {"voice records", {"", "", "", true}, {2, 4}},
      {"from", {"", "2007-03-01", "", false}, {2, 3, 4}},
      {"to", {"", "", "2007-02-24", false}, {0, 1}},
      {"range", {"", "2007-02-24", "2007-03-03", false}, {1, 2, 3}},
      {"ill-formed dates leave the range open", {"", "any date", "2007-3-1", false}, {0, 1, 2, 3, 4}},
      {"all together", {"555", "2007-02-24", "2007-03-03", true}, {2}},
  };
  for (const auto& c : cases) {
    std::vector<int> shown;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
      if (MatchesCallerLogFilter(rows[i], c.filter)) shown.push_back(i);
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

TEST(CallerLogFilter, LoadSkipsLinesOfAnotherShapeAndReadsSemicolonFiles) {
  TempHome home;
  const std::string path = home.File("caller.log");
  WriteTestFile(path,
                "1;2007-01-12;10:20:30;COM3;5551234;Smith, John;\"31|C:\\rec\\a.wav\";12#\r\n"
                "garbage line\r\n"
                "1;2007-01-13;10:20:30;COM3;5551234;;\"\";\r\n");
  std::vector<CallerLogEntry> all = LoadCallerLog(path, {});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "Smith, John");
  EXPECT_EQ(all[0].recordings, "31|C:\\rec\\a.wav");
  EXPECT_EQ(all[1].date, "2007-01-13");
  EXPECT_EQ(all[1].keys, "");
  // Passing a filter to LoadCallerLog keeps only the matching entries; just the first line has a
  // recording.
  EXPECT_EQ(LoadCallerLog(path, {"", "", "", true}).size(), 1u);
  // A missing file yields an empty list, not an error.
  EXPECT_TRUE(LoadCallerLog(home.File("missing.log"), {}).empty());
}

TEST(CallerLogDateRange, MenuFilters) {
  struct Case {
    CallerLogDateFilter filter;
    int y, m, d;
    const char* from;
    const char* to;
  };
  // Each range ends on the given day and counts it: last 7 days starts six days back, so across a
  // leap February the start lands one day later than in a common year; last 30 days starts 29 days
  // back and crosses into the previous year; show all clears both ends.
  const Case cases[] = {
      {CallerLogDateFilter::kToday, 2007, 3, 3, "2007-03-03", "2007-03-03"},
      {CallerLogDateFilter::kLast7Days, 2007, 3, 3, "2007-02-24", "2007-03-03"},
      {CallerLogDateFilter::kLast7Days, 2008, 3, 3, "2008-02-25", "2008-03-03"},
      {CallerLogDateFilter::kLast30Days, 2007, 1, 15, "2006-12-16", "2007-01-15"},
      {CallerLogDateFilter::kThisMonth, 2007, 3, 3, "2007-03-01", "2007-03-03"},
      {CallerLogDateFilter::kThisYear, 2007, 3, 3, "2007-01-01", "2007-03-03"},
      {CallerLogDateFilter::kShowAll, 2007, 3, 3, "", ""},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that both outputs are always written, including being set to empty
    // for show all.
    std::string from = "x", to = "x";
    CallerLogDateRange(c.filter, c.y, c.m, c.d, &from, &to);
    EXPECT_EQ(from, c.from) << static_cast<int>(c.filter) << " " << c.y;
    EXPECT_EQ(to, c.to) << static_cast<int>(c.filter) << " " << c.y;
  }
}

TEST(CallerLogRecordings, ColumnTextAndPaths) {
  // The column shows the first recording's seconds as minutes and seconds: 31 gives 00:31 and 125
  // gives 02:05; a later recording's length is not added.
  EXPECT_EQ(RecordColumnText("31|C:\\rec\\a.wav"), "00:31");
  EXPECT_EQ(RecordColumnText("125|a.wav?3|b.wav"), "02:05");
  EXPECT_EQ(RecordColumnText(""), "");
  // Only the first recording's leading seconds and bar are dropped; the rest of the text, later
  // lengths included, stays as it is.
  EXPECT_EQ(RecordPathText("31|C:\\rec\\a.wav?45|C:\\rec\\b.wav"), "C:\\rec\\a.wav?45|C:\\rec\\b.wav");
  EXPECT_EQ(RecordPathText(""), "");
  // The first path stops at the '?' that separates recordings, and with one recording it runs to
  // the end.
  EXPECT_EQ(FirstRecordingPath("31|/r/a.wav?45|/r/b.wav"), "/r/a.wav");
  EXPECT_EQ(FirstRecordingPath("31|/r/a.wav"), "/r/a.wav");
  EXPECT_EQ(FirstRecordingPath(""), "");
}

// Every text that reaches the log is printable, whatever its source (caller ID, a phone-book
// name saved through the web view, a setting): control characters and bytes that are not
// UTF-8 become '?', UTF-8 stays. A terminal that prints the file obeys none of it.
TEST(CallerLogLine, EveryTextFieldIsWrittenPrintable) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // as read back
  };
  // Each case checks the written line and the read-back text; an invalid or control byte turns
  // into one '?', so the two-byte C1 sequence gives two.
  const std::vector<Case> cases = {
      {"plain", "Smith John", "Smith John"},
      {"utf8", "M\xc3\xbcller \xe5\xb1\xb1\xe7\x94\xb0", "M\xc3\xbcller \xe5\xb1\xb1\xe7\x94\xb0"},
      {"clear screen", "Eve\x1b[2J\x1b[H", "Eve?[2J?[H"},
      {"title escape", "\x1b]0;pwned\x07x", "?]0;pwned?x"},
      {"C1 CSI", "A\xc2\x9b" "31mB", "A??31mB"},
      {"lone 8-bit CSI", "A\x9b" "31mB", "A?31mB"},
      {"line break", "Ann\r\nNMBR = 666", "Ann??NMBR = 666"},
      {"nul and del", std::string("a\0b\x7f", 4), "a?b?"},
      {"bad utf8", "x\xff\xfey", "x??y"},
  };
  for (const Case& c : cases) {
    // The same text goes into four fields at once, so escaping is checked for every text field and
    // not for the name alone.
    CallRecord call = ExampleCall();
    call.caller_name = c.in;
    call.caller_number = c.in;
    call.device_name = c.in;
    call.keys = c.in;
    const std::string line = FormatCallerLogLine(call);
    // Every byte but the final CRLF must be at least 0x20 and not DEL, so the raw line shows no
    // control character to a terminal.
    for (size_t i = 0; i + 2 < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << c.name << ": byte " << i << " of " << line;
    }
    std::vector<std::string> fields;
    ReadDelimitedText(line, [&](int, const std::vector<std::string>& f) {
      fields = f;
      return 1;
    });
    CallerLogEntry entry;
    ASSERT_TRUE(ParseCallerLogRecord(fields, &entry)) << c.name << ": " << line;
    EXPECT_EQ(entry.name, c.out) << c.name;
    EXPECT_EQ(entry.number, c.out) << c.name;
    EXPECT_EQ(entry.device, c.out) << c.name;
  }
}

// The outcome of every call is kept ahead of the keys and read back; lines written before
// outcomes were kept, and lines of the old writer, read as they did.
TEST(CallerLogOutcome, WrittenAndReadBackForEveryOutcome) {
  struct Case {
    CallOutcome outcome;
    bool blocked;
    std::string keys;
    std::string recordings;
    std::string keys_field;  // as written
    CallOutcome read;        // as read back
  };
  using O = CallOutcome;
  // The keys field gets a word for the outcome put in front of the keys. A message writes the keys
  // alone, blocked wins over any outcome, and an unknown outcome with a recording is read back as
  // a message.
  const std::vector<Case> cases = {
      {O::kMessage, false, "1", "31|/r/a.wav", "1", O::kMessage},
      {O::kMissed, false, "", "", "missed", O::kMissed},
      {O::kHungUpBeforeMessage, false, "12#", "", "hungup12#", O::kHungUpBeforeMessage},
      {O::kAnsweredByPerson, false, "", "", "person", O::kAnsweredByPerson},
      {O::kFax, false, "", "", "fax", O::kFax},
      {O::kCallWaiting, false, "", "", "waiting", O::kCallWaiting},
      {O::kMissed, true, "5", "", "blocked5", O::kBlocked},
      {O::kUnknown, true, "", "", "blocked", O::kBlocked},
      {O::kUnknown, false, "12", "", "12", O::kUnknown},
      {O::kUnknown, false, "", "9|/r/b.wav", "", O::kMessage},
  };
  TempHome home;
  const std::string path = GetDataDirectory(kCallerLogFileName);
  std::string error;
  for (const Case& c : cases) {
    CallRecord call = ExampleCall();
    call.outcome = c.outcome;
    call.blocked = c.blocked;
    call.keys = c.keys;
    call.recordings = c.recordings;
    const std::string line = FormatCallerLogLine(call);
    const std::string tail = "," + c.keys_field + "\r\n";
    // Only the end of the line is compared, which is the keys field and CRLF, since the rest
    // matches the example call.
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << CallOutcomeName(c.outcome);
    ASSERT_TRUE(AppendCallerLogLine(path, call, &error)) << error;
  }
  const std::vector<CallerLogEntry> entries = LoadCallerLog(path, {});
  ASSERT_EQ(entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entries[i].outcome, cases[i].read) << i << " " << CallOutcomeName(cases[i].read);
    // Reading strips the outcome word, so the keys come back exactly as they were given.
    EXPECT_EQ(entries[i].keys, cases[i].keys) << i;
    EXPECT_EQ(IsBlockedEntry(entries[i]), cases[i].read == O::kBlocked) << i;
  }
  // What the web view and the statistics show for each line.
  const std::vector<std::string> shown = {"message", "missed", "hungup",     "person",     "fax",
                                          "waiting", "blocked", "blocked", "no-message", "message"};
  ASSERT_EQ(shown.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_STREQ(EntryOutcomeId(entries[i]), shown[i].c_str()) << i;
  CallerLogEntry outgoing = entries[0];
  outgoing.incoming = false;
  // The direction takes precedence over the outcome: a call that is not incoming shows as
  // outgoing.
  EXPECT_STREQ(EntryOutcomeId(outgoing), "outgoing");
  // The text filter finds a call by its outcome word.
  CallerLogFilter filter;
  // The text filter matches the outcome word regardless of case, so "FAX" finds exactly the one
  // fax line.
  filter.text = "FAX";
  const std::vector<CallerLogEntry> faxes = LoadCallerLog(path, filter);
  ASSERT_EQ(faxes.size(), 1u);
  EXPECT_EQ(faxes[0].outcome, O::kFax);
  // Names and identifiers for the front ends.
  for (O o : {O::kUnknown, O::kMessage, O::kMissed, O::kHungUpBeforeMessage, O::kBlocked, O::kAnsweredByPerson,
              O::kFax, O::kCallWaiting}) {
    O back = O::kUnknown;
    // Every outcome's identifier parses back to the same outcome.
    EXPECT_TRUE(ParseCallOutcomeId(CallOutcomeId(o), &back));
    EXPECT_EQ(back, o);
  }
  EXPECT_STREQ(CallOutcomeName(O::kAnsweredByPerson), "answered by a person");
  // A raw keys field such as "blocked5" is not an outcome identifier and is refused.
  EXPECT_FALSE(ParseCallOutcomeId("blocked5", nullptr));
}

}  // namespace
}  // namespace tarvolin
