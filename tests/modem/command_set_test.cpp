/*
 * Tests the command-set helpers, which all work without a port. EncodeCommand turns a command text
 * into the bytes written to the modem, and SplitCommandLine divides a "command = reply" line.
 * SectionFromText takes the cleaned lines of one bracketed section from a command-set file's text,
 * and ReadSection does the same for a file on disk, logging files that are missing or too large.
 * ParseScoringLine reads the weight in front of an identifier line.
 */
#include "modem/command_set.h"

#include <gtest/gtest.h>

#include "core/profile_file.h"
#include "modem_test_support.h"

namespace tarvolin {
namespace {

using test::LogHas;

// Blanks, tabs and line ends are dropped and \r is appended. {vbs} and {vsr} are replaced
// regardless of case, and an unknown codec gives 0 bits. Inside <...> numbers are decimal; H
// switches to hexadecimal and B to binary, the last letter winning and case ignored. Blanks
// between digits are skipped, and only the low 8 bits are kept (300 - 256 = 44, a comma). A
// character that is no digit of the current base, or a missing '>', leaves the text as written. An
// empty <> gives byte 0.
TEST(EncodeCommandTest, BytesOfCommandTexts) {
  struct Case {
    const char* command;
    int rate;
    const char* codec;
    std::string bytes;
  } cases[] = {
      {"AT+VSM={vbs},{vsr}", 7200, "Rockwell4", "AT+VSM=4,7200\r"},
      {"AT S0 = 0", 8000, "", "ATS0=0\r"},
      {"AT\tZ \r\n", 8000, "", "ATZ\r"},
      {"<16><33>", 8000, "", std::string("\x10\x21\r")},
      {"<16><3>", 8000, "", std::string("\x10\x03\r")},
      {"<H1G>", 8000, "", "<H1G>\r"},             // G ends a hexadecimal number without '>'
      {"<h1f>", 8000, "", "\x1f\r"},
      {"<HFF>", 8000, "", "\xff\r"},
      {"<B101>", 8000, "", "\x05\r"},
      {"<b102>", 8000, "", "<b102>\r"},           // 2 is no binary digit
      {"<HB11>", 8000, "", "\x03\r"},            // H then B selects base 2
      {"<300>", 8000, "", ",\r"},                // low 8 bits of 300 = 44
      {"<1 6>", 8000, "", std::string("\x10\r")},  // blanks between digits are skipped
      {"<>", 8000, "", std::string("\0\r", 2)},
      {"<12A>", 8000, "", "<12A>\r"},
      {"<16", 8000, "", "<16\r"},
      {"a<b", 8000, "", "a<b\r"},
      {"{VSR}/{VbS}", 8000, "Zyxel3N", "8000/30\r"},
      {"{vbs}", 8000, "GSM", "0\r"},
      {"{vbs}", 8000, "16bit", "16\r"},
      {"{vbs}", 8000, "nothing", "0\r"},
      {"{vsx}", 8000, "", "{vsx}\r"},
      {"", 8000, "", "\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeCommand(c.command, c.rate, c.codec), c.bytes) << c.command;
  }
}

// CountDleBytes looks only at the first 256 bytes, so a DLE placed after 300 'A's is not counted.
TEST(EncodeCommandTest, DleBytesAreCountedInTheFirst256) {
  EXPECT_EQ(CountDleBytes(EncodeCommand("<16><33>", 0, "")), 1);
  EXPECT_EQ(CountDleBytes(EncodeCommand("AT+VTX", 0, "")), 0);
  std::string long_command(300, 'A');
  long_command += "<16>";
  EXPECT_EQ(CountDleBytes(EncodeCommand(long_command, 0, "")), 0);
}

// Blanks around both parts are trimmed. The split fails when there is no '=' or either side is
// empty. "AT+VTX=CONNECT" also splits, so a command whose own '=' comes last needs a trailing " =
// reply".
TEST(SplitCommandLineTest, SplitsAtTheLastEqualsSign) {
  struct Case {
    const char* line;
    bool ok;
    const char* command;
    const char* reply;
  } cases[] = {
      {"ATZ = OK", true, "ATZ", "OK"},
      {"AT S0 = 0 = OK", true, "AT S0 = 0", "OK"},
      {"AT+VSM={vbs},{vsr} = OK", true, "AT+VSM={vbs},{vsr}", "OK"},
      {"AT+VTX=CONNECT", true, "AT+VTX", "CONNECT"},
      {"  <16><33>   =   OK  ", true, "<16><33>", "OK"},
      {"ATZ", false, "", ""},
      {"ATZ =", false, "", ""},
      {"ATZ = OK =", false, "", ""},
      {"= OK", false, "", ""},
      {" \t = OK", false, "", ""},
  };
  for (const Case& c : cases) {
    CommandLine parts;
    ASSERT_EQ(SplitCommandLine(c.line, &parts), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(parts.command, c.command) << c.line;
    EXPECT_EQ(parts.reply, c.reply) << c.line;
  }
}

// Each part is cut to its first 127 characters.
TEST(SplitCommandLineTest, PartsKeepAtMost127Characters) {
  CommandLine parts;
  ASSERT_TRUE(SplitCommandLine(std::string(200, 'C') + "=" + std::string(150, 'R'), &parts));
  EXPECT_EQ(parts.command, std::string(127, 'C'));
  EXPECT_EQ(parts.reply, std::string(127, 'R'));
}

// The section name matches regardless of case. Each line is trimmed and the blanks around its
// final separator become single spaces. A line starting with ';' is kept, because there is no
// comment syntax.
TEST(SectionFromTextTest, LinesAreCleanedAndEmptyLinesDropped) {
  const std::string text =
      "[About]\r\nfree text = here\r\n\r\n"
      "[Initialize]\r\n\r\n  ATZ \t=   OK  \r\n\r\n\tAT+FCLASS=8\t= OK\r\n; not a comment\r\n"
      "[Dial]\r\nATD = OK\r\n";
  auto lines = SectionFromText(text, "initialize");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"ATZ = OK", "AT+FCLASS=8 = OK", "; not a comment"}));
}

// A section that is present but empty gives an empty vector, while an absent one gives nullopt. A
// header at the very end of the text, with no line break, still counts.
TEST(SectionFromTextTest, AbsentAndEmptySectionsDiffer) {
  const std::string text = "[Dial]\r\n[Hangup]\r\nATH = OK\r\n[Playback]";
  auto dial = SectionFromText(text, "Dial");
  ASSERT_TRUE(dial.has_value());
  EXPECT_TRUE(dial->empty());
  auto hangup = SectionFromText(text, "Hangup");
  ASSERT_TRUE(hangup.has_value());
  EXPECT_EQ(*hangup, std::vector<std::string>{"ATH = OK"});
  auto playback = SectionFromText(text, "Playback");
  ASSERT_TRUE(playback.has_value());
  EXPECT_TRUE(playback->empty());
  EXPECT_FALSE(SectionFromText(text, "Record").has_value());
}

// A header counts only where a line begins; the same text inside prose is no header.
TEST(SectionFromTextTest, HeadersCountOnlyAtTheStartOfALine) {
  // Blanks and tabs before '[' are allowed, and plain \n line ends work. Any other character
  // before the bracket makes the line prose.
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> dial;
  } cases[] = {
      {"[About]\r\nUse [Dial] = VCON for this modem.\r\n[Dial]\r\nATD = OK\r\n",
       std::vector<std::string>{"ATD = OK"}},
      {"[About]\r\nThe [Dial] section is missing here.\r\n[Hangup]\r\nATH = OK\r\n", std::nullopt},
      {"  \t[dial]\r\nATD = OK\r\n", std::vector<std::string>{"ATD = OK"}},
      {"[Dial]\nATD = OK", std::vector<std::string>{"ATD = OK"}},
      {"x[Dial]\r\nATD = OK\r\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SectionFromText(c.text, "Dial"), c.dial) << c.text;
}

TEST(SectionFromTextTest, BodyEndsOnlyAtALineBeginningWithABracket) {
  // Lines that contain brackets but do not start with '[' stay in the body.
  const std::string text = "[Modem]\nRING=9\n x [y] = 3\nA[B]=4\n[DLE]\n0x62=10";
  auto modem = SectionFromText(text, "Modem");
  ASSERT_TRUE(modem.has_value());
  EXPECT_EQ(*modem, (std::vector<std::string>{"RING=9", "x [y] = 3", "A[B]=4"}));
}

TEST(SectionFromTextTest, TheFirstHeaderCounts) {
  const std::string text = "[Hangup]\nATH = OK\n[Hangup]\nATH0 = OK\n";
  // Only the first [Hangup] is read; the second is ignored.
  EXPECT_EQ(*SectionFromText(text, "HANGUP"), std::vector<std::string>{"ATH = OK"});
}

TEST(ReadSectionTest, MissingFileIsLogged) {
  test::TempHome home;
  // A missing file gives nullopt and logs its full path.
  EXPECT_FALSE(ReadSection("Initialize", home.Dir() + "/none.mdm").has_value());
  EXPECT_TRUE(LogHas("File not found: \"" + home.Dir() + "/none.mdm\""));
}

TEST(ParseScoringLineTest, WeightAndCommandLine) {
  struct Case {
    const char* line;
    int weight;
    bool has_command;
    const char* rest;
  } cases[] = {
      {"10 = ATI3 = ROCKWELL", 10, true, "ATI3 = ROCKWELL"},
      {"1=AT+FCLASS=0 = OK", 1, true, "AT+FCLASS=0 = OK"},
      {"0 = ATZ = OK", 0, true, "ATZ = OK"},
      {"x10 = ATZ = OK", 0, false, ""},
      {"5 ATZ = OK", 5, false, ""},
      {"", 0, false, ""},
  };
  for (const Case& c : cases) {
    // The weight is the leading integer; text that does not start with a digit gives 0. A command
    // line follows only when '=' comes right after the weight and its blanks, so "5 ATZ = OK"
    // keeps 5 but has no command.
    ScoringLine s = ParseScoringLine(c.line);
    EXPECT_EQ(s.weight, c.weight) << c.line;
    EXPECT_EQ(s.has_command, c.has_command) << c.line;
    EXPECT_EQ(s.command_line, c.rest) << c.line;
  }
}

}  // namespace
}  // namespace tarvolin

namespace tarvolin {
namespace {

TEST(ReadSectionTest, OversizedCommandSetIsRefused) {
  test::TempHome home;
  const std::string path = home.Dir() + "/huge.mdm";
  ::tarvolin::testing::WriteTestFile(path, "[Initialize]\r\nATZ = OK\r\n" +
                                               std::string(kProfileFileLimit, ';'));
  EXPECT_FALSE(ReadSection("Initialize", path).has_value());
  EXPECT_TRUE(LogHas("is larger than"));
  EXPECT_FALSE(LogHas("File not found"));
}

}  // namespace
}  // namespace tarvolin
