// tarvolinctl log, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/settings_store.h"
#include "records/caller_log.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;

// Runs tarvolinctl log as a child process with its output sent to the file at out. It gives the
// exit status, or -1 when the child cannot be started or the wait fails.
int RunCtlLog(const std::string& out) {
  ChildProcess p;
  int status = -1;
  if (!p.Start({ProgramBinary("tarvolinctl"), "log"}, out) || !p.Wait(10000, &status)) return -1;
  return status;
}

TEST(CtlLog, PrintsTheCallerLogWithControlCharactersShownSafely) {
  TempHome home;
  const std::string out = home.File("out.txt");
  // With no caller log yet, the command exits with status 1 and says so.
  EXPECT_EQ(RunCtlLog(out), 1);
  EXPECT_NE(ReadText(out).find("no caller log"), std::string::npos) << ReadText(out);

  CallRecord call;
  call.time = CallTime{2007, 1, 5, 12, 10, 20, 30, 0};
  call.device_name = "COM3";
  call.caller_number = "5551234";
  // The literal is split after \x9b so that the 1 is not read as one more hex digit of that
  // escape.
  call.caller_name = "Smith, John\x1b[2J\r\n\x9b" "1m";
  call.recordings = "31|/rec/a.wav";
  call.keys = "12#";
  std::string error;
  ASSERT_TRUE(AppendCallerLogLine(GetDataDirectory(kCallerLogFileName), call, &error)) << error;
  const std::string printed = home.File("printed.txt");
  // The writer made the name printable; a line written raw by something else is shown
  // escaped by the printer itself.
  {
    std::FILE* f = std::fopen(GetDataDirectory(kCallerLogFileName).c_str(), "ab");
    ASSERT_NE(f, nullptr);
    // Appended directly, not through the writer, so its control bytes reach the file as they are.
    std::fputs("1,2007-01-13,08:00:00,COM3,5550000,Raw\x1b[2J\x9b" "1m,\"\",fax\r\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(RunCtlLog(printed), 0);
  // Control bytes that went through the writer come back as ?, and raw ones as \x escapes. The raw
  // record's keys and recordings columns print empty.
  EXPECT_EQ(ReadText(printed),
            "2007-01-12\t10:20:30\tin\tCOM3\t5551234\tSmith, John?[2J???1m\t12#\t31|/rec/a.wav\tmessage\n"
            "2007-01-13\t08:00:00\tin\tCOM3\t5550000\tRaw\\x1b[2J\\x9b1m\t\t\tfax\n");
}

}  // namespace
}  // namespace tarvolin
