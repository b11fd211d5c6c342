/*
 * Tests the in-memory program log: the time-gap prefix on each line, trimming, escaping of control
 * bytes and broken UTF-8, the line and size limits, the folding of repeated lines and the journal
 * output on standard error. The fixture closes and reopens the log around each test, so every test
 * starts with an empty store. AppendLogLineAt takes its tick count from the test, which lets the
 * gaps be chosen exactly.
 */
#include "core/program_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tarvolin {
namespace {

class ProgramLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }
};

// Gaps below 100000 ms are shown in milliseconds, right-aligned in five places; longer ones as
// minutes and seconds: 125000 ms is 2 min 5 s, " 2.05", and 7200000 ms is 120 min, "120.00".
TEST_F(ProgramLogTest, PrefixesGiveTheTimeSinceThePreviousLine) {
  struct Case {
    uint32_t gap;
    const char* prefix;
  } cases[] = {
      {0, "    0  "},
      {250, "  250  "},
      {99999, "99999  "},
      {125000, " 2.05  "},
      {7200000, "120.00  "},
  };
  uint32_t now = 1000;
  AppendLogLineAt("first", now);
  for (const auto& c : cases) {
    now += c.gap;
    AppendLogLineAt("line", now);
    EXPECT_EQ(ProgramLogLines().back(), std::string(c.prefix) + "line") << c.gap;
  }
  EXPECT_EQ(ProgramLogLines().front(), "    0  first");
}

TEST_F(ProgramLogTest, ALineThatComesInBehindThePreviousOneShowsNoGap) {
  // Two threads: the second read the clock first but stored its line last.
  AppendLogLineAt("later clock", 5000);
  // 4990 is earlier than 5000; the gap is shown as 0 and not as the wrapped unsigned difference.
  AppendLogLineAt("earlier clock", 4990);
  EXPECT_EQ(ProgramLogLines().back(), "    0  earlier clock");
  // 5250 - 5000 = 250: the later clock value 5000 stays the reference, not the 4990 that was
  // stored last.
  AppendLogLineAt("next", 5250);
  EXPECT_EQ(ProgramLogLines().back(), "  250  next");
  // The tick count wraps after 49 days; a gap across the wrap is still a gap.
  CloseProgramLog();
  // A fresh store, so the next line is its first.
  OpenProgramLog(false);
  AppendLogLineAt("before wrap", 0xFFFFFF00u);
  // Unsigned subtraction across the wrap: 0x100 ticks up to zero plus 0x64 after it, 256 + 100 =
  // 356.
  AppendLogLineAt("after wrap", 0x00000064u);
  EXPECT_EQ(ProgramLogLines().back(), "  356  after wrap");
}

TEST_F(ProgramLogTest, TrailingBlanksAreRemoved) {
  AppendLogLineAt("COM1: ring\r\n \t", 5);
  EXPECT_EQ(ProgramLogLines().back(), "    0  COM1: ring");
  // Trimming never removes the first character, even a blank one.
  EXPECT_EQ(TrimLogMessage(" "), " ");  // the first character stays
}

TEST_F(ProgramLogTest, KeepsTheNewest1001Lines) {
  for (int i = 0; i < 1500; ++i) Log("line %d", i);
  auto lines = ProgramLogLines();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_NE(lines.front().find("line 499"), std::string::npos);
  EXPECT_NE(lines.back().find("line 1499"), std::string::npos);
}

TEST_F(ProgramLogTest, LinesAreDroppedWithoutAStore) {
  CloseProgramLog();
  // Logged while no store is open, so it is lost and not kept for the reopened store.
  Log("lost");
  OpenProgramLog(false);
  EXPECT_TRUE(ProgramLogLines().empty());
}

TEST_F(ProgramLogTest, LongMessagesAreCutAt1024) {
  std::string big(3000, 'x');
  Log("%s", big.c_str());
  // The 3000-byte message keeps 1024 bytes after the seven-character prefix.
  EXPECT_EQ(ProgramLogLines().back().size(), std::string("    0  ").size() + 1024);
}

TEST_F(ProgramLogTest, CopyTextIsFramedAndBounded) {
  AppendLogLineAt("a", 1);
  AppendLogLineAt("b", 2);
  // Lines are joined with CR LF between the header and end markers.
  EXPECT_EQ(ProgramLogCopyText(), "\r\n\r\n---- Log ----\r\n    0  a\r\n    1  b\r\n---- end ----\r\n");
  std::string big(1000, 'y');
  // 1001 lines of over 1000 bytes each are far more than the limit, so the copy must be cut yet
  // stay close to the limit and keep its end marker.
  for (int i = 0; i < 1001; ++i) Log("%d %s", i, big.c_str());
  std::string copy = ProgramLogCopyText();
  EXPECT_LE(copy.size(), kLogCopyLimit);
  EXPECT_GT(copy.size(), kLogCopyLimit - 2000);
  EXPECT_EQ(copy.substr(copy.size() - 15), "---- end ----\r\n");
}

TEST(ProgramLogText, ControlBytesAndBrokenUtf8AreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"COM1: ring", "COM1: ring"},
      {"name \x1b[2J\x1b]0;owned\x07", "name \\x1B[2J\\x1B]0;owned\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\r\nbreak\ttab\x7f", "line\\x0D\\x0Abreak\\x09tab\\x7F"},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\x9E", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x93\x9E"},  // valid UTF-8
      {"\xC3", "\\xC3"},                          // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                 // overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},        // a surrogate
      {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},         // C1 control sequence introducer
      {"\xFF\xFE", "\\xFF\\xFE"},
  };
  // Bytes below space and 0x7F become \xHH in upper-case hex; valid UTF-8 passes unchanged, while
  // cut-short, overlong and surrogate sequences and the encoded C1 control are escaped byte by
  // byte.
  for (const Case& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

TEST_F(ProgramLogTest, StoredLinesAreEscaped) {
  AppendLogLineAt("COM1: cid-name - \"\x1b[31mEVIL\"", 100);
  ASSERT_EQ(ProgramLogLines().size(), 1u);
  // Escaping happens as a line is stored, so the stored text holds the escape instead of the raw
  // byte.
  EXPECT_EQ(ProgramLogLines()[0], "    0  COM1: cid-name - \"\\x1B[31mEVIL\"");
}

TEST_F(ProgramLogTest, ARepeatedLineIsStoredOnceAndCounted) {
  // 25000 copies of one line: the first kLogFreeRepeats + 1 are stored in full, then a count line
  // every 10000 repeats with a running total, and a last count, 24989, when a different line ends
  // the run.
  for (int i = 0; i < 25000; ++i) AppendLogLineAt("COM1: unknown event: \"0x05\"", 100);
  AppendLogLineAt("COM1: ring - \"\"", 100);
  // The two ring lines start a new run of only two, so both are stored in full.
  AppendLogLineAt("COM1: ring - \"\"", 100);
  AppendLogLineAt("done", 100);
  std::vector<std::string> lines = ProgramLogLines();
  std::vector<std::string> expected(kLogFreeRepeats + 1, "    0  COM1: unknown event: \"0x05\"");
  for (const char* more : {"    0  (the line above came 10000 more times)",
                           "    0  (the line above came 20000 more times)",
                           "    0  (the line above came 24989 more times)", "    0  COM1: ring - \"\"",
                           "    0  COM1: ring - \"\"", "    0  done"})
    expected.push_back(more);
  EXPECT_EQ(lines, expected);
}

TEST(ProgramLogText, JournalPriorityFollowsTheWords) {
  struct Case {
    const char* line;
    JournalPriority priority;
  } cases[] = {
      {"COM1: Error - in use by process 12", JournalPriority::kError},
      {"Could not activate device \"COM1\".", JournalPriority::kError},
      {"COM1: initialisation of the modem failed; the port is opened again later", JournalPriority::kError},
      {"COM1: unknown event: \"x\"", JournalPriority::kWarning},
      {"COM1: the modem has gone; the port is opened again when it is back", JournalPriority::kWarning},
      {"COM1: ring - \"\"", JournalPriority::kInfo},
      {"Port scan: enabled ports: COM1", JournalPriority::kInfo},
  };
  // Error and failure wording gives kError, unknown events and a vanished modem kWarning, and
  // ordinary reports kInfo.
  for (const Case& c : cases) EXPECT_EQ(LogLinePriority(c.line), c.priority) << c.line;
}

TEST(Journal, EachLineCarriesItsPriorityForTheJournalStream) {
  struct Case {
    JournalPriority priority;
    std::string message, expected;
  };
  const Case cases[] = {
      {JournalPriority::kError, "COM1: Error - in use by process 12", "<3>COM1: Error - in use by process 12\n"},
      {JournalPriority::kWarning, "COM1: unknown event", "<4>COM1: unknown event\n"},
      {JournalPriority::kInfo, "", "<6>\n"},
      {JournalPriority::kInfo, "first\nsecond", "<6>first\n<6>second\n"},
      {JournalPriority::kError, "ends in a newline\n", "<3>ends in a newline\n"},
  };
  // Each line of a message gets its own prefix, the syslog levels 3, 4 and 6; an empty message
  // still gives one line, and a trailing newline adds no empty line.
  for (const Case& c : cases) EXPECT_EQ(JournalLines(c.priority, c.message), c.expected) << c.message;

  // Written to standard error as it is.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int saved_stderr = dup(STDERR_FILENO);
  // Standard error points at the pipe only for the one write and is restored at once.
  dup2(pipe_ends[1], STDERR_FILENO);
  const bool written = WriteJournal(JournalPriority::kWarning, "COM2: the modem has gone");
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  // With the write end closed, read ends instead of blocking if nothing was written.
  close(pipe_ends[1]);
  char buffer[128] = {};
  const ssize_t n = read(pipe_ends[0], buffer, sizeof(buffer) - 1);
  close(pipe_ends[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "<4>COM2: the modem has gone\n");
}

TEST(Journal, StandardErrorIsTheJournalOnlyWhenItsStreamIsNamed) {
  const char* saved = std::getenv("JOURNAL_STREAM");
  // Copied because setenv below may invalidate the pointer getenv returned.
  std::string keep = saved ? saved : "";
  struct stat st {};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(StderrIsJournal());
  // JOURNAL_STREAM holds the device and inode of the stream; an inode one off, or text that does
  // not parse, must not match standard error.
  setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1)).c_str(), 1);
  EXPECT_FALSE(StderrIsJournal());
  setenv("JOURNAL_STREAM", "garbage", 1);
  EXPECT_FALSE(StderrIsJournal());
  setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
  EXPECT_TRUE(StderrIsJournal());
  // Puts the variable back as it was so later tests see the runner's own setting.
  if (saved) {
    setenv("JOURNAL_STREAM", keep.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
}

}  // namespace
}  // namespace tarvolin
