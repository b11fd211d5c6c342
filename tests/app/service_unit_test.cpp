// The unit and autostart files that /install writes: values escaped, the service sandboxed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/service.h"
#include "app/startup.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

TEST(ServiceUnit, ValuesAreEscapedAsSystemdReadsThem) {
  struct Case {
    const char* text;
    bool command_line;
    const char* expected;
  } cases[] = {
      {"/opt/tarvolin/bin/tarvolin", true, "\"/opt/tarvolin/bin/tarvolin\""},
      {"/a b/c", true, "\"/a b/c\""},
      {"/x\"y", true, "\"/x\\\"y\""},
      {"/x\\y", true, "\"/x\\\\y\""},
      {"/100%/t", true, "\"/100%%/t\""},
      {"/$HOME/t", true, "\"/$$HOME/t\""},
      {"TARVOLIN_HOME=/$HOME", false, "\"TARVOLIN_HOME=/$HOME\""},
      {"/a\nExecStartPre=/bin/sh", true, "\"/a\\nExecStartPre=/bin/sh\""},
      {"/a\r\tb\x01", false, "\"/a\\r\\tb\\x01\""},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemdQuoted(c.text, c.command_line), c.expected) << c.text;
}

TEST(ServiceUnit, NoValueBreaksItsLine) {
  testing::TempHome home(false);
  const std::string program = "/opt/evil\nUser=root\n%h\"$X/tarvolin";
  const std::string unit = ServiceUnitText(program);
  // Each line of the unit starts with a key of our own.
  size_t start = 0;
  while (start < unit.size()) {
    size_t end = unit.find('\n', start);
    const std::string line = unit.substr(start, end - start);
    EXPECT_NE(line.rfind("User=root", 0), 0u) << line;
    start = end + 1;
  }
  EXPECT_NE(unit.find("UMask=0027"), std::string::npos);
  EXPECT_NE(unit.find("NoNewPrivileges=yes"), std::string::npos);
  EXPECT_NE(unit.find("RuntimeDirectory=tarvolin"), std::string::npos);
}

TEST(ServiceUnit, AutostartExecIsQuotedAndEscaped) {
  testing::TempHome home(false);
  setenv("TARVOLIN_HOME", (home.path() + "/a\"b$c%d\\e\nf").c_str(), 1);
  const std::string text = AutostartText();
  unsetenv("TARVOLIN_HOME");
  const size_t exec = text.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  const std::string line = text.substr(exec + 1, text.find('\n', exec + 1) - exec - 1);
  EXPECT_NE(line.find("a\\\\\"b\\\\$c%%d\\\\\\\\e\\nf"), std::string::npos) << line;
  // Nothing follows the entry's own keys on a line of its own.
  EXPECT_EQ(text.find("\nf"), std::string::npos);
}

// systemd's own judgement of the sandbox, when the tool is here.
TEST(ServiceUnit, SystemdRatesTheSandboxAtMostTwo) {
  if (RunProgram({"systemd-analyze", "--version"}) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  testing::TempHome home(false);
  for (const std::string& unit_text :
       {ServiceUnitText("/usr/bin/tarvolin"),
        [] {
          std::string text;
          ReadWholeFile(std::string(TARVOLIN_SOURCE_DIR) + "/debian/tarvolin.service", &text);
          return text;
        }()}) {
    ASSERT_FALSE(unit_text.empty());
    const std::string path = home.path() + "/tarvolin.service";
    ASSERT_TRUE(WriteWholeFile(path, unit_text, 0644));
    std::string out;
    RunProgram({"systemd-analyze", "security", "--offline=true", "--no-pager", path}, &out);
    const size_t at = out.find("Overall exposure level for tarvolin.service: ");
    ASSERT_NE(at, std::string::npos) << out;
    const double exposure = std::atof(out.c_str() + at + std::string("Overall exposure level for tarvolin.service: ").size());
    std::printf("systemd-analyze security: %.1f\n", exposure);
    EXPECT_LE(exposure, 2.0) << out;
  }
}

// The packaged units as systemd judges them: the service, and the socket that holds the
// web view's port (which runs no program, but its settings bind what a drop-in may add).
TEST(ServiceUnit, SystemdRatesThePackagedUnitsAtMostOnePointSix) {
  if (RunProgram({"systemd-analyze", "--version"}) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  for (const std::string unit : {"tarvolin.service", "tarvolin.socket"}) {
    SCOPED_TRACE(unit);
    std::string out;
    RunProgram({"systemd-analyze", "security", "--offline=true", "--no-pager",
                std::string(TARVOLIN_SOURCE_DIR) + "/debian/" + unit},
               &out);
    const std::string mark = "Overall exposure level for " + unit + ": ";
    const size_t at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out;
    const double exposure = std::atof(out.c_str() + at + mark.size());
    std::printf("systemd-analyze security %s: %.1f\n", unit.c_str(), exposure);
    EXPECT_LE(exposure, 1.6) << out;
  }
}

}  // namespace
}  // namespace tarvolin
