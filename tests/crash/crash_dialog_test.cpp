// The logic behind the crash dialog: countdown, titles, closing and the mail command.
#include "app/crash_dialog.h"

#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

// Traces the countdown: the caption stays plain "Ignore" through 5999 ms, shows 60 at 6000 ms and
// drops by one each full second, so 35000 ms gives 60 - (35000 - 6000) / 1000 = 31; it reaches 0
// at 66000 ms, the first moment the countdown counts as expired.
TEST(CrashDialog, IgnoreCountsDownFromSixtyAfterFiveSecondsAndIgnoresAtZero) {
  struct Case {
    uint32_t elapsedMs;
    const char* caption;
    bool expired;
  } cases[] = {
      {0, "Ignore", false},          {4999, "Ignore", false},       {5000, "Ignore", false},
      {5999, "Ignore", false},       {6000, "Ignore [60]", false},  {6999, "Ignore [60]", false},
      {7000, "Ignore [59]", false},  {35000, "Ignore [31]", false}, {64999, "Ignore [2]", false},
      {65000, "Ignore [1]", false},  {65999, "Ignore [1]", false},  {66000, "Ignore [0]", true},
      {90000, "Ignore [0]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IgnoreButtonText(c.elapsedMs, false), c.caption) << c.elapsedMs;
    // The second argument says whether the user has clicked; false here means the dialog still
    // runs its countdown.
    EXPECT_EQ(IgnoreCountdownExpired(c.elapsedMs, false), c.expired) << c.elapsedMs;
    // A click stops the countdown for good: no number, never an automatic "Ignore".
    EXPECT_EQ(IgnoreButtonText(c.elapsedMs, true), "Ignore") << c.elapsedMs;
    EXPECT_FALSE(IgnoreCountdownExpired(c.elapsedMs, true)) << c.elapsedMs;
  }
}

// Walks every whole second from 6000 to 66000 ms, 61 steps in all, so the countdown has no skipped
// or repeated number between 60 and 0.
TEST(CrashDialog, EverySecondShowsTheNextNumber) {
  int expected = 60;
  for (uint32_t ms = 6000; ms <= 66000; ms += 1000, --expected) EXPECT_EQ(IgnoreCountdown(ms), expected) << ms;
}

// A first crash has no count in the title; from the second on, the count follows after two spaces
// in brackets.
TEST(CrashDialog, TitleCarriesTheCountFromTheSecondCrash) {
  EXPECT_EQ(CrashDialogTitle(1), "Tarvolin - Crash Report");
  EXPECT_EQ(CrashDialogTitle(2), "Tarvolin - Crash Report  [2]");
  EXPECT_EQ(CrashDialogTitle(17), "Tarvolin - Crash Report  [17]");
  EXPECT_EQ(CrashDialogHeadline(),
            "Tarvolin has encountered a problem and needs your attention.  We are sorry for the inconvenience.");
}

// With the box checked, the close box and the countdown mail like the Ignore button; Escape
// ignores without mail either way; Abort alone yields the abort verdict, and it mails only when
// checked.
TEST(CrashDialog, ClosingDecidesVerdictAndMail) {
  struct Case {
    CrashDialogClose how;
    bool checked;
    CrashVerdict verdict;
    bool send;
  } cases[] = {
      {CrashDialogClose::kIgnoreButton, true, CrashVerdict::kIgnore, true},
      {CrashDialogClose::kIgnoreButton, false, CrashVerdict::kIgnore, false},
      {CrashDialogClose::kCloseBox, true, CrashVerdict::kIgnore, true},
      {CrashDialogClose::kCountdown, true, CrashVerdict::kIgnore, true},
      {CrashDialogClose::kEscape, true, CrashVerdict::kIgnore, false},  // Escape never mails
      {CrashDialogClose::kEscape, false, CrashVerdict::kIgnore, false},
      {CrashDialogClose::kAbortButton, true, CrashVerdict::kAbort, true},
      {CrashDialogClose::kAbortButton, false, CrashVerdict::kAbort, false},
  };
  for (const Case& c : cases) {
    const CrashDialogResult r = ResolveCrashDialogClose(c.how, c.checked);
    EXPECT_EQ(r.verdict, c.verdict) << static_cast<int>(c.how);
    EXPECT_EQ(r.sendReport, c.send) << static_cast<int>(c.how) << " " << c.checked;
  }
}

// The report path with shell characters must come back as one element, unchanged, because the
// command is an argument vector, not a shell line; the core is attached before the report, and the
// recipient is last.
TEST(CrashDialog, MailIsAnArgumentVectorWithBothFilesAttached) {
  const std::vector<std::string> argv =
      CrashMailCommand("help@example.org", {"/run/t/qolvix.core", "/run/t/qolvix.txt; rm -rf ~"});
  const std::vector<std::string> expected = {
      "xdg-email", "--subject", "Tarvolin v1.3 - Crash Report", "--body",
      "Please describe the problem.\nWhat have you done before you have got the error message?",
      "--attach", "/run/t/qolvix.core", "--attach", "/run/t/qolvix.txt; rm -rf ~", "help@example.org"};
  EXPECT_EQ(argv, expected);
  // A file that was not written is not attached.
  const std::vector<std::string> text_only = CrashMailCommand("help@example.org", {"", "/run/t/qolvix.txt"});
  // An empty path stands for a file that was not written, so it gets no --attach of its own.
  EXPECT_EQ(std::count(text_only.begin(), text_only.end(), std::string("--attach")), 1);
}

// The two length cases bound the address at 64 characters: 54 + 10 passes, 55 + 10 fails.
TEST(CrashDialog, OnlyPlainAddressesAreUsedAsRecipient) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"support@tarvolin.org", true},
      {"a@b", true},
      {"", false},
      {"no-at-sign.example.org", false},
      {"@example.org", false},
      {"user@", false},
      {"two@at@signs", false},
      {"--utf8@example.org", false},  // would read as an option
      {"user @example.org", false},
      {"user@example.org\n", false},
      {"\"Name\" <user@example.org>", false},
      {std::string(55, 'a') + "@example.o", false},  // 65 characters
      {std::string(54, 'a') + "@example.o", true},   // 64 characters
  };
  for (const Case& c : cases) EXPECT_EQ(ValidMailAddress(c.text), c.valid) << c.text;
}

// TempHome starts with a fresh store, so the default is returned before anything is set; an
// invalid later value falls back to the default, not to the previous valid address.
TEST(CrashDialog, SupportAddressComesFromTheSettingWhenValid) {
  testing::TempHome home;
  EXPECT_EQ(SupportMailAddress(), kDefaultSupportMail);
  SetString("support_mail", "crashes@example.net");
  EXPECT_EQ(SupportMailAddress(), "crashes@example.net");
  SetString("support_mail", "-oProxyCommand=x@y");
  EXPECT_EQ(SupportMailAddress(), kDefaultSupportMail);
}

}  // namespace
}  // namespace tarvolin
