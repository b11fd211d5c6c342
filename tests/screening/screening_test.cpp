/*
 * Unit tests of the screening pieces: parsing list lines into a pattern and a comment, matching
 * patterns against numbers, the precedence DecideScreening gives the rules, per-port settings
 * overriding global ones, editing a list file with a backup and reloading it, two concurrent
 * writers, the generated special information tone, and counting blocked calls per day from a
 * caller log. Most tests run a table of inputs with the expected result for each. Tests that need
 * settings or files run inside a TempHome.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/settings_store.h"
#include "platform/paths.h"
#include "screening/call_screening.h"
#include "screening/screen_list.h"
#include "screening/sit_analysis.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

// The cases show how a line is normalised: "+1 (555) 123-4567" becomes the digits 15551234567 and
// p becomes P. A line that is not a valid pattern gives an empty pattern, while a comment-only
// line still keeps its comment.
TEST(ScreenList, LinesAndTheirEntries) {
  struct Case {
    const char* line;
    const char* pattern;
    const char* comment;
  } cases[] = {
      {"5551234", "5551234", ""},
      {"  +1 (555) 123-4567   # the dentist ", "15551234567", "the dentist"},
      {"1900*  # premium lines", "1900*", "premium lines"},
      {"p", "P", ""},
      {"O # no number", "O", "no number"},
      {"# only a comment", "", "only a comment"},
      {"", "", ""},
      {"19*00", "", ""},       // nothing after the star
      {"*", "", ""},           // a star alone would block everyone
      {"call me", "", ""},
      {"555-CALL", "", ""},
  };
  for (const Case& c : cases) {
    const ScreenEntry e = ParseScreenLine(c.line);
    EXPECT_EQ(e.pattern, c.pattern) << c.line;
    EXPECT_EQ(e.comment, c.comment) << c.line;
  }
}

// A leading 1 on either side is ignored when the rest is equal ("5551234" against "15551234" both
// ways), but no other extra prefix is ("1234" against "51234"). A star pattern matches any number
// that starts with its digits, including the bare prefix, but not a shorter number.
TEST(ScreenList, PatternsMatchNumbers) {
  struct Case {
    const char* pattern;
    const char* number;
    bool match;
  } cases[] = {
      {"5551234", "5551234", true},   {"5551234", "15551234", true},  {"15551234", "5551234", true},
      {"5551234", "5551235", false},  {"1234", "51234", false},       {"1234", "1234", true},
      {"1900*", "19005550000", true}, {"1900*", "1900", true},        {"1900*", "2190055", false},
      {"1900*", "190", false},        {"1900*", "P", false},          {"P", "P", true},
      {"P", "O", false},              {"O", "O", true},               {"5551234", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenPatternMatches(c.pattern, c.number), c.match) << c.pattern << " " << c.number;
}

// The three flags after the number follow the order the case names use: permitted, listed, in the
// phone book. Permitted overrides a listing, a listing overrides the phone book, and an empty
// number is never blocked even with every rule on.
TEST(CallScreening, RulesInTheirOrderOfPrecedence) {
  ScreeningRules all;
  all.blockPrivate = all.blockOutOfArea = all.knownOnly = true;
  ScreeningRules none;
  struct Case {
    const char* name;
    CallerFacts caller;
    ScreeningRules rules;
    bool blocked;
  } cases[] = {
      {"listed", {"5551234", false, true, false}, none, true},
      {"listed but permitted", {"5551234", true, true, false}, all, false},
      {"listed and in the phone book", {"5551234", false, true, true}, all, true},
      {"private, rule off", {"P", false, false, false}, none, false},
      {"private, rule on", {"P", false, false, false}, all, true},
      {"private, permitted", {"P", true, false, false}, all, false},
      {"out of area, rule on", {"O", false, false, false}, all, true},
      {"unknown, known only", {"5550000", false, false, false}, all, true},
      {"in the book, known only", {"5550000", false, false, true}, all, false},
      {"unknown, no rule", {"5550000", false, false, false}, none, false},
      {"no caller ID at all", {"", false, false, false}, all, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideScreening(c.caller, c.rules).blocked, c.blocked) << c.name;
}

// COM1 has no port keys, so it takes the global values. The expectations tie screen_action 1 to
// kLeaveRinging and 2 to kBehaviour, and knownOnly stays false when nothing sets it.
TEST(CallScreening, PortSettingsOverrideTheGlobalOnes) {
  testing::TempHome home;
  SetDword("screen_private", 1);
  SetDword("screen_action", 1);
  SetDword("COM2_screen_private", 0);
  SetDword("COM2_screen_action", 2);
  SetString("COM2_screen_behaviour", "polite-refusal");
  const ScreeningRules one = LoadScreeningRules("COM1");
  const ScreeningRules two = LoadScreeningRules("COM2");
  EXPECT_TRUE(one.blockPrivate);
  EXPECT_EQ(one.action, BlockedCallAction::kLeaveRinging);
  EXPECT_FALSE(two.blockPrivate);
  EXPECT_EQ(two.action, BlockedCallAction::kBehaviour);
  EXPECT_EQ(two.behaviour, "polite-refusal");
  EXPECT_FALSE(one.knownOnly);
}

// Add appends "pattern  # comment" and keeps comments, blank lines and invalid lines. The second
// Add of the same pattern writes nothing, so the backup still holds the text from before the first
// edit. Remove with "15550001" removes 5550001 under the leading-1 rule.
TEST(ScreenList, EditsKeepEveryOtherLineAndABackupAndAreReadAgain) {
  testing::TempHome home;
  const std::string path = home.File("blocked.txt");
  testing::WriteTestFile(path, "# robocalls I know\n5550001\n\nnot an entry\n");
  ScreenList list(path);
  EXPECT_TRUE(list.Find("5550001"));
  std::string error;
  ASSERT_TRUE(list.Add("1900*", "premium", &error)) << error;
  ASSERT_TRUE(list.Add("1900*", "twice", &error)) << error;  // present: not added again
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path, &text));
  EXPECT_EQ(text, "# robocalls I know\n5550001\n\nnot an entry\n1900*  # premium\n");
  ASSERT_TRUE(ReadWholeFile(home.File("blocked.bak"), &text));
  EXPECT_EQ(text, "# robocalls I know\n5550001\n\nnot an entry\n");
  EXPECT_TRUE(list.Find("19005551111"));
  bool removed = false;
  ASSERT_TRUE(list.Remove("15550001", &removed, &error)) << error;  // the same number, longer
  EXPECT_TRUE(removed);
  EXPECT_FALSE(list.Find("5550001"));
  // Another writer replaces the file: the list reads it again.
  testing::WriteTestFile(path, "5557777\n");
  EXPECT_TRUE(list.Find("5557777"));
  EXPECT_FALSE(list.Find("19005551111"));
  EXPECT_FALSE(list.Add("bogus", "", &error));
}

// The two ranges, 5550000–5550039 and 5550100–5550139, do not overlap, so all 80 entries must
// survive the concurrent appends.
TEST(ScreenList, TwoWritersLoseNoEntry) {
  testing::TempHome home;
  const std::string path = home.File("blocked.txt");
  auto writer = [&](int first) {
    ScreenList list(path);  // each writer has its own view, as two programs would
    std::string error;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(list.Add(std::to_string(5550000 + first + i), "", &error)) << error;
  };
  std::thread a(writer, 0), b(writer, 100);
  a.join();
  b.join();
  ScreenList list(path);
  EXPECT_EQ(list.Entries().size(), 80u);
}

// The tone is generated at 8000 Hz and analysed at the same rate, with a 10 ms tolerance on each
// segment.
TEST(CallScreening, TheSpecialInformationToneHasItsThreeSegments) {
  const std::vector<double> sit = {913.8, 1370.6, 1776.7};
  const std::vector<testing::ToneRun> runs = testing::TonesOnly(testing::ToneRuns(SpecialInformationTone(8000), 8000, sit));
  ASSERT_EQ(runs.size(), 3u);
  const double expected_ms[] = {274, 274, 380};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].tone, i);
    EXPECT_NEAR(runs[i].ms, expected_ms[i], 10.0) << i;
  }
}

// IsBlockedCall depends on the blocked flag, not on the keys. Of the log's lines, only those whose
// keys field is "blocked" count: 2024-05-01 has two (the "12" line is not blocked) and 2024-05-02
// has one.
TEST(CallScreening, BlockedCallsAreToldAndCountedPerDay) {
  testing::TempHome home;
  CallRecord call;
  EXPECT_FALSE(IsBlockedCall(call));
  call.keys = "123#";
  EXPECT_FALSE(IsBlockedCall(call));
  call.blocked = true;
  EXPECT_TRUE(IsBlockedCall(call));
  const std::string log = home.File("caller.log");
  testing::WriteTestFile(log,
                         "1,2024-05-01,10:00:00,COM1,5551234,,\"\",blocked\r\n"
                         "1,2024-05-01,11:00:00,COM1,5551235,Ann,\"\",12\r\n"
                         "1,2024-05-01,12:00:00,COM1,P,,\"\",blocked\r\n"
                         "1,2024-05-02,09:00:00,COM1,O,,\"\",blocked\r\n");
  const std::map<std::string, int> days = BlockedCallsPerDay(log);
  EXPECT_EQ(days, (std::map<std::string, int>{{"2024-05-01", 2}, {"2024-05-02", 1}}));
}

}  // namespace
}  // namespace tarvolin
