/*
 * Checks how phone numbers are rewritten from a table of "pattern=output" entries. In each pattern
 * an x stands for one digit and other characters must match as written; the matching digits fill
 * the x positions of the output. Input that no pattern matches comes back unchanged. The last test
 * checks FormatPhoneNumber itself: with no config file, it writes the default table there, and
 * after ResetPhoneNumberFormats it uses a table the user wrote.
 */
#include "devices/phone_number_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/settings_store.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

TEST(PhoneNumbers, DefaultTable) {
  // Copies the built-in array into the vector form that ApplyPhoneNumberFormats takes.
  std::vector<std::string> table(std::begin(kDefaultPhoneNumberFormats),
                                 std::end(kDefaultPhoneNumberFormats));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0123456789", "(012) 345 67 89"},
      {"12AB", "12AB"},
      {"123", "123"},
      {"+12345678901", "+12345678901"},
      {"1234", "12 34"},
      {"5551234", "555 12 34"},
      {"12345678901", "1 (234) 567 89 01"},
      {"123456789012", "+123 (45) 678 90 12"},
      {"12345678901234", "1234 (567) 890 12 34"},
      {"123456789012345", "123456789012345"},
      {"", ""},
  };
  // The input is streamed with a failure so that the case that broke is named.
  for (const auto& c : cases) EXPECT_EQ(ApplyPhoneNumberFormats(c.in, table), c.out) << c.in;
}

TEST(PhoneNumbers, PatternsWithFixedCharactersAndShortFormats) {
  std::vector<std::string> table = {"+7xxx=8 xxx", "xx=", "xxx=x-x"};
  // "+7" must match as written and each x takes the next digit, so "+7123" fills "8 xxx" as "8
  // 123".
  EXPECT_EQ(ApplyPhoneNumberFormats("+7123", table), "8 123");
  // An empty output side turns a matching two-digit number into an empty string.
  EXPECT_EQ(ApplyPhoneNumberFormats("12", table), "");
  EXPECT_EQ(ApplyPhoneNumberFormats("123", table), "1-2");
  // "+8" does not match "+7", and the five characters match neither other pattern, so the input is
  // returned as it stands.
  EXPECT_EQ(ApplyPhoneNumberFormats("+8123", table), "+8123");
}

TEST(PhoneNumbers, TheFormatFileIsWrittenWithTheDefaultTableAndReadBack) {
  TempHome home;
  std::string cfg = GetProgramDirectory("tarvolin.cfg");
  std::string saved;
  // Keeps any existing config to put back at the end, then removes it so the formatting call has
  // to write the default table.
  bool had = ReadWholeFile(cfg, &saved);
  RemoveFile(cfg);
  std::string number = "0123456789";
  FormatPhoneNumber(number);
  EXPECT_EQ(number, "(012) 345 67 89");
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cfg, &text));
  EXPECT_NE(text.find("[Phone_Number_Format]\r\nxxxx=xx xx\r\n"), std::string::npos);
  // A user's own table is used as it stands.
  WriteTestFile(cfg, "[Phone_Number_Format]\r\nxxx=x.x.x\r\n");
  // Clears the table read earlier, so the next call reads the file just written.
  ResetPhoneNumberFormats();
  number = "123";
  FormatPhoneNumber(number);
  EXPECT_EQ(number, "1.2.3");
  // Puts back the user's config, or leaves none if there was none before.
  if (had) {
    WriteTestFile(cfg, saved);
  } else {
    RemoveFile(cfg);
  }
}

}  // namespace
}  // namespace tarvolin
