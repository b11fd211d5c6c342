/*
 * Tests the reading of behaviour files: finding a named section in the text, splitting each
 * statement line into action, variable and parameter, and reading a file from disk with its
 * failures logged. It also tests the VariableTable that statements write their values into.
 * FindBehaviourSection and ParseBehaviourLine are driven by parameter tables, where each row gives
 * an input and either the expected result or the quoted text of the logged error.
 */
#include "behaviour/behaviour_file.h"

#include <gtest/gtest.h>

#include "behaviour/variable_table.h"
#include "behaviour_test_device.h"
#include "core/program_log.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::BehaviourTestDevice;
using testing::LogHasLine;
using testing::TempHome;
using testing::WriteTestFile;
using Lines = std::vector<std::string>;

struct SectionCase {
  const char* what;
  std::string file;
  const char* section;
  bool found;
  Lines lines;
};

class SectionTest : public ::testing::TestWithParam<SectionCase> {};

// A returned value means the section header was found; an empty vector means the header exists but
// its body has no lines.
TEST_P(SectionTest, FindsAndNormalisesTheSection) {
  const SectionCase& c = GetParam();
  auto lines = FindBehaviourSection(c.file, c.section);
  ASSERT_EQ(lines.has_value(), c.found) << c.what;
  if (c.found) {
    EXPECT_EQ(*lines, c.lines) << c.what;
  }
}

// Headers match regardless of case but must be exact, so "*1" does not match "*12". A body ends at
// a line whose first non-blank character is '['; a '[' later in a line does not end it. CR, LF and
// CRLF each end a line. Blank lines are dropped, and each run of blanks or tabs becomes one space
// with the ends trimmed.
INSTANTIATE_TEST_SUITE_P(
    Sections, SectionTest,
    ::testing::Values(
        SectionCase{"lower-case header", "[incoming_*]\r\npickup={}=\r\n", "Incoming_*", true, {"pickup={}="}},
        SectionCase{"upper-case header", "[INCOMING_*]\npickup={}=\n", "Incoming_*", true, {"pickup={}="}},
        SectionCase{"missing section", "[incoming_*]\npickup={}=\n", "Incoming_*1", false, {}},
        SectionCase{"text before the first header is never read", "hangup={}=\n[incoming_*]\npickup={}=", "Incoming_*",
                    true, {"pickup={}="}},
        SectionCase{"the body ends at the next header",
                    "[incoming_*]\npickup={}=\n[incoming_*1]\nhangup={}=\n", "Incoming_*", true, {"pickup={}="}},
        SectionCase{"the later section", "[incoming_*]\npickup={}=\n\r\n[incoming_*1]\nhangup={}=\n", "incoming_*1",
                    true, {"hangup={}="}},
        SectionCase{"an empty section (next non-blank is '[')", "[incoming_*]\r\n  \t\r\n[incoming_*1]\nhangup={}=",
                    "Incoming_*", true, {}},
        SectionCase{"an empty section at the end of the file", "[incoming_*]\r\n\r\n", "Incoming_*", true, {}},
        SectionCase{"'[' inside a line does not end the body", "[incoming_*]\nplayback_text={}=a [b] c\nstop={}=",
                    "Incoming_*", true, {"playback_text={}=a [b] c", "stop={}="}},
        SectionCase{"blanks and blank lines are normalised",
                    "[incoming_*]\r\n\t\tplayback_text={}=  Hello\t\t  world  \r\n\r\n\r\n   stop={}=\t\r\n",
                    "Incoming_*", true, {"playback_text={}= Hello world", "stop={}="}},
        SectionCase{"CR alone and LF alone end lines", "[incoming_*]\rpickup={}=\rhangup={}=\n\nstop={}=",
                    "Incoming_*", true, {"pickup={}=", "hangup={}=", "stop={}="}},
        SectionCase{"*1 is not *12", "[incoming_*12]\nhangup={}=\n", "Incoming_*1", false, {}}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return "case" + std::to_string(info.index); });

struct ParseCase {
  std::string line;
  bool ok;
  std::string action, variable, parameter;
  std::string error_text;  // quoted in the message when !ok
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {
 protected:
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
  }
  void TearDown() override { CloseProgramLog(); }
  TempHome home;
};

// A statement has the form action={variable}=parameter. Blanks around the action and the variable
// are dropped, while the parameter keeps any '=' and braces it contains. On failure, the logged
// text is quoted from the first character the parser could not accept.
TEST_P(ParseTest, SplitsOrReports) {
  const ParseCase& c = GetParam();
  BehaviourTestDevice device("COM2");
  VariableTable variables;
  BehaviourStatement s;
  // The device supplies the "COM2" prefix of the error line.
  ASSERT_EQ(ParseBehaviourLine(&device, &variables, c.line, &s), c.ok) << c.line;
  if (c.ok) {
    EXPECT_EQ(s.action, c.action);
    EXPECT_EQ(s.variable, c.variable);
    EXPECT_EQ(s.parameter, c.parameter);
  } else {
    EXPECT_TRUE(LogHasLine("COM2: Error in BHV file: \"" + c.error_text + "\" <BHV>")) << c.line;
  }
  // Without a device nothing is expanded and nothing is logged.
  size_t before = ProgramLogLines().size();
  BehaviourStatement plain;
  EXPECT_EQ(ParseBehaviourLine(nullptr, nullptr, c.line, &plain), c.ok);
  EXPECT_EQ(ProgramLogLines().size(), before);
}

// 128 characters is the longest accepted name, for both action and variable; one more letter
// fails, and the error quotes from that letter on.
const std::string kLongName(128, 'a');

// "playback=hello.wav" has no braces, so the error quotes what follows the first '='. A name with
// '-' or ';' is rejected at that character. A missing or unclosed "{...}=" is reported with empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParseTest,
    ::testing::Values(
        ParseCase{"pickup={}=", true, "pickup", "", "", ""},
        ParseCase{"record={msg}=x.wav", true, "record", "msg", "x.wav", ""},
        ParseCase{" playback \t= { v_1 } = hello.wav", true, "playback", "v_1", "hello.wav", ""},
        ParseCase{"={}=", true, "", "", "", ""},
        ParseCase{"set_var={only_once}=", true, "set_var", "only_once", "", ""},
        ParseCase{"playback_text={}=a = {b} = c", true, "playback_text", "", "a = {b} = c", ""},
        ParseCase{kLongName + "={" + kLongName + "}=p", true, kLongName, kLongName, "p", ""},
        ParseCase{"playback=hello.wav", false, "", "", "", "hello.wav"},
        ParseCase{";comment={}=", false, "", "", "", ";comment={}="},
        ParseCase{"pickup", false, "", "", "", ""},
        ParseCase{"pickup={}", false, "", "", "", ""},
        ParseCase{"pickup={x", false, "", "", "", ""},
        ParseCase{"pickup={x-y}=", false, "", "", "", "-y}="},
        ParseCase{"pick-up={}=", false, "", "", "", "-up={}="},
        ParseCase{kLongName + "b={}=", false, "", "", "", "b={}="}));

// A missing file logs the system error line and "File not found". An empty file logs only the
// "File not found" line, one line in all. Neither yields a section.
TEST(ReadSectionTest, AMissingOrEmptyFileIsReportedAndHasNoSection) {
  TempHome home;
  CloseProgramLog();
  OpenProgramLog(false);
  const std::string missing = home.File("none.bhv");
  EXPECT_FALSE(ReadBehaviourSection(missing, "Incoming_*"));
  EXPECT_TRUE(LogHasLine("No such file or directory: " + missing));
  EXPECT_TRUE(LogHasLine("File not found: \"" + missing + "\""));

  const std::string empty = home.File("empty.bhv");
  WriteTestFile(empty, "");
  const size_t before = ProgramLogLines().size();
  EXPECT_FALSE(ReadBehaviourSection(empty, "Incoming_*"));
  ASSERT_EQ(ProgramLogLines().size(), before + 1);
  EXPECT_TRUE(LogHasLine("File not found: \"" + empty + "\""));

  const std::string good = home.File("good.bhv");
  WriteTestFile(good, "[incoming_*]\r\npickup={}=\r\n");
  auto lines = ReadBehaviourSection(good, "Incoming_*");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, Lines{"pickup={}="});
  CloseProgramLog();
}

// A new table holds one empty entry, and the first Set fills it. Names match regardless of case.
// GetInt skips leading blanks, reads an optional sign and digits, and stops at the first other
// character, so "  -42xyz" gives −42. It returns 0 for text with no digits, the fallback only for
// an unknown name, and 2147483647 for a value too large. An empty name is neither stored nor
// found.
TEST(VariableTableTest, SetGetAndNumbers) {
  VariableTable t;
  EXPECT_EQ(t.EntryCount(), 1u);
  EXPECT_EQ(t.Get("a"), nullptr);
  EXPECT_EQ(t.GetInt("a", 7), 7);
  t.Set("Alpha", "1");
  EXPECT_EQ(t.EntryCount(), 1u) << "the first empty entry is taken";
  t.Set("ALPHA", "  -42xyz");
  EXPECT_EQ(t.EntryCount(), 1u);
  ASSERT_NE(t.Get("alpha"), nullptr);
  EXPECT_EQ(*t.Get("alpha"), "  -42xyz");
  EXPECT_EQ(t.GetInt("alpha", 7), -42);
  t.Set("word", "abc");
  EXPECT_EQ(t.GetInt("word", 7), 0);
  t.Set("", "x");
  EXPECT_EQ(t.Get(""), nullptr);
  EXPECT_EQ(t.EntryCount(), 2u);
  // Names are kept to 23 characters; the same long name always finds its one entry.
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz";
  t.Set(long_name, "1");
  t.Set(long_name, "2");
  EXPECT_EQ(t.EntryCount(), 3u);
  ASSERT_NE(t.Get(long_name), nullptr);
  EXPECT_EQ(*t.Get(long_name), "2");
  EXPECT_EQ(t.GetInt("x", 0), 0);
  t.Set("big", "99999999999");
  EXPECT_EQ(t.GetInt("big", 0), 2147483647);
}

}  // namespace
}  // namespace tarvolin
