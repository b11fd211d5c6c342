/*
 * Tests template expansion. ExpandTemplateAt fills brace names from a given CallTime, the device
 * and a VariableTable. ExpandTemplate also stamps the device's call time the first time it runs
 * and reuses that time after. The cases cover names matched without regard to case or surrounding
 * blanks, unknown or overlong braces left as written, and variables taking precedence over
 * built-in names while their values are not expanded again. Month names, folder names without a
 * trailing separator, and LineSafeText are also covered: LineSafeText keeps separators and ".."
 * from caller-supplied values so paths built from them stay in their folder.
 */
#include "behaviour/name_template.h"

#include <gtest/gtest.h>

#include "behaviour/variable_table.h"
#include "behaviour_test_device.h"
#include "core/settings_store.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::BehaviourTestDevice;
using testing::TempHome;

// A fixed time makes the expected strings independent of the clock, e.g. hour 9 gives "09" and
// second 7 gives "07".
CallTime March3rd2007At0905() {
  CallTime t;
  t.year = 2007;
  t.month = 3;
  t.day = 3;
  t.hour = 9;
  t.minute = 5;
  t.second = 7;
  return t;
}

struct TemplateCase {
  std::string text;
  std::string expected;
};

class TemplateTest : public ::testing::TestWithParam<TemplateCase> {
 protected:
  TempHome home;
};

TEST_P(TemplateTest, Expands) {
  BehaviourTestDevice device("COM3");
  device.SetCallerId("1234567", "Ann Smith");
  // These four key presses feed the {DTMF} and {DTMF_RAW} cases, where the raw form keeps them as
  // "1#23".
  device.OnKey('1');
  device.OnKey('#');
  device.OnKey('2');
  device.OnKey('3');
  VariableTable variables;
  // This value holds a brace name so the {greeting} case can show it comes back as "hello {Year}",
  // not as the year.
  variables.Set("greeting", "hello {Year}");
  // A variable named like a built-in wins: {Month} gives "my month" here, while the months test
  // without variables gives "March".
  variables.Set("Month", "my month");
  variables.Set("two words", "joined");
  EXPECT_EQ(ExpandTemplateAt(&device, &variables, GetParam().text, March3rd2007At0905()), GetParam().expected);
}

// Braces around 511 and around 512 characters; neither names anything, and both are expected back
// unchanged.
const std::string kLongBraces = "{" + std::string(511, 'x') + "}";
const std::string kTooLongBraces = "{" + std::string(512, 'x') + "}";

// In "{{Year}}" the outer brace is copied through and the inner name expanded, giving "{2007}".
// Inner runs of blanks or tabs match the single space in "two words". The caller number 1234567 is
// formatted as "123 45 67".
INSTANTIATE_TEST_SUITE_P(
    Names, TemplateTest,
    ::testing::Values(
        TemplateCase{"{Year}-{Month2}-{Day2} {Hour}.{Minute}", "2007-03-03 09.05"},
        TemplateCase{"{Day}|{Month3}|{Year2}|{Second}", "3|mar|07|07"},
        TemplateCase{"{ year }|{YEAR}|{\tyear\r\n}", "2007|2007|2007"},
        TemplateCase{"{Nothing}|{}|{ }|{|}", "{Nothing}|{}|{ }|{|}"},
        TemplateCase{"a { b", "a { b"},
        TemplateCase{"{{Year}}", "{2007}"},
        TemplateCase{"{Month}", "my month"},
        TemplateCase{"{greeting}", "hello {Year}"},
        TemplateCase{"{two   words}|{ two\twords }", "joined|joined"},
        TemplateCase{"{Device_Name}", "COM3"},
        TemplateCase{"{DTMF}|{DTMF_RAW}", "*23|1#23"},
        TemplateCase{"{Phone_Number}|{Phone_Number_Fmt}|{Phone_Name}", "1234567|123 45 67|Ann Smith"},
        TemplateCase{kLongBraces, kLongBraces},
        TemplateCase{kTooLongBraces, kTooLongBraces}));

TEST(TemplateMonthsTest, EveryMonthHasItsNames) {
  const char* long_names[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
  const char* short_names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Null device and variables still expand time names; e.g. month 3 gives "March mar 03", and only
  // months below 10 get a leading zero.
  for (int m = 1; m <= 12; ++m) {
    CallTime t = March3rd2007At0905();
    t.month = static_cast<uint16_t>(m);
    EXPECT_EQ(ExpandTemplateAt(nullptr, nullptr, "{Month} {Month3} {Month2}", t),
              std::string(long_names[m - 1]) + " " + short_names[m - 1] + " " + (m < 10 ? "0" : "") +
                  std::to_string(m));
  }
}

TEST(TemplateFoldersTest, DirAndProgramDirHaveNoTrailingSeparator) {
  TempHome home;
  // {Dir} is GetDataDirectory without its trailing '/', which under TempHome is the home's "data"
  // folder.
  const std::string dir = ExpandTemplate(nullptr, nullptr, "{Dir}");
  EXPECT_EQ(dir + "/", GetDataDirectory());
  EXPECT_EQ(dir, home.path() + "/data");
  const std::string program = ExpandTemplate(nullptr, nullptr, "{Program_Dir}");
  EXPECT_EQ(program + "/", GetProgramDirectory());
  EXPECT_NE(program.back(), '/');
}

TEST(TemplateCallTimeTest, TheCallTimeIsStampedOnceAndKept) {
  TempHome home;
  BehaviourTestDevice device;
  // A year of 0 means no call time has been stamped yet.
  EXPECT_EQ(device.GetCallTime().year, 0);
  const std::string first = ExpandTemplate(&device, nullptr, "{Year}{Month2}{Day2}{Hour}{Minute}{Second}");
  const CallTime stamped = device.GetCallTime();
  EXPECT_NE(stamped.year, 0);
  EXPECT_EQ(first, ExpandTemplateAt(&device, nullptr, "{Year}{Month2}{Day2}{Hour}{Minute}{Second}", stamped));
  // Expanding again gives the same text even if the clock has moved, because the stamped time is
  // reused.
  EXPECT_EQ(ExpandTemplate(&device, nullptr, "{Year}{Month2}{Day2}{Hour}{Minute}{Second}"), first);
}

// Values from the telephone line cannot move a path out of its folder.
class HostileCallerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileCallerTest, NoSeparatorOrDotDotSurvives) {
  TempHome home;
  BehaviourTestDevice device;
  device.SetCallerId(GetParam().c_str(), GetParam().c_str());
  for (const char* name : {"{Phone_Name}", "{Phone_Number}", "{Phone_Number_Fmt}"}) {
    // Joined to the template's own dots and separators as well.
    for (const std::string& around : {std::string("x"), std::string(".")}) {
      // Each name is wrapped in "x" or "." on both sides, e.g. ".{Phone_Name}." with the caller
      // name "..", and still no ".." may appear.
      const std::string value = ExpandTemplate(&device, nullptr, around + name + around);
      EXPECT_EQ(value.find('/'), std::string::npos) << value;
      EXPECT_EQ(value.find('\\'), std::string::npos) << value;
      EXPECT_EQ(value.find(".."), std::string::npos) << value;
    }
  }
  // A long run of dots followed by separators must also lose every '/' and "..".
  const std::string long_value = LineSafeText(GetParam() + std::string(500, '.') + "/..\\..");
  EXPECT_EQ(long_value.find('/'), std::string::npos);
  EXPECT_EQ(long_value.find(".."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileCallerTest,
                         ::testing::Values("../../etc/passwd", "..", ".", "a/b", "a\\b", "/", "....//....//",
                                           "..\\..\\windows", "x.", ".x", "Dr. No"));

TEST(LineSafeTextTest, OrdinaryNamesStayReadable) {
  EXPECT_EQ(LineSafeText("Dr. Ann Smith"), "Dr. Ann Smith");
  EXPECT_EQ(LineSafeText("0123456789*#"), "0123456789*#");
  // A trailing dot becomes '_' while inner single dots stay, so a name joined to a following "."
  // cannot form "..".
  EXPECT_EQ(LineSafeText("J.R."), "J.R_");
  EXPECT_EQ(LineSafeText("AC/DC"), "AC_DC");
  // What the caller log could not give back as the file's name: control characters and '?'.
  EXPECT_EQ(LineSafeText("a\nb?c\x1b[2J\x7f"), "a_b_c_[2J_");
}

}  // namespace
}  // namespace tarvolin
