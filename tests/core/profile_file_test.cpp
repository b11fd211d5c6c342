/*
 * Tests reading and writing of initialisation-style profile files at and past the size limit, and
 * reading of a file that does not exist. Each size case writes a fresh file and reopens the
 * program log, so only that case's log lines count. It then checks the raw read, the string,
 * integer and section reads, the log line and a write against whether the file may be read.
 */
#include "core/profile_file.h"

#include <gtest/gtest.h>

#include "core/program_log.h"
#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// An initialisation text of exactly size bytes: an [Options] section and comment padding.
std::string ProfileTextOfSize(size_t size) {
  // This fixed header is 40 bytes, so size must be at least 40 or the padding length below wraps
  // around.
  std::string text = "[Options]\r\nCodec=GSM\r\nSample_Rate=8000\r\n";
  const std::string filler = ";" + std::string(1021, 'x') + "\r\n";  // 1024 bytes a line
  while (text.size() + filler.size() <= size) text += filler;
  // Pads with spaces to the exact size: for 2100, two filler lines make 2088 bytes and 12 spaces
  // follow.
  text += std::string(size - text.size(), ' ');
  return text;
}

TEST(ProfileFile, ReadsUpToTheSizeLimitAndRefusesLargerFiles) {
  TempHome home(false);
  struct Case {
    size_t size;
    bool read;
  } cases[] = {
      {kProfileFileLimit, true},
      {kProfileFileLimit + 1, false},
      {3 * kProfileFileLimit, false},
  };
  for (const Case& c : cases) {
    const std::string path = home.File("big.mdm");
    const std::string text = ProfileTextOfSize(c.size);
    ASSERT_EQ(text.size(), c.size);
    WriteTestFile(path, text);
    CloseProgramLog();
    OpenProgramLog(false);
    std::string got;
    EXPECT_EQ(ReadProfileFile(path, &got),
              c.read ? ProfileFileRead::kRead : ProfileFileRead::kTooLarge) << c.size;
    // A refused file leaves the output string empty.
    EXPECT_EQ(got.size(), c.read ? c.size : 0u) << c.size;
    EXPECT_EQ(ReadProfileString(path, "Options", "Codec", "none", 31), c.read ? "GSM" : "none")
        << c.size;
    EXPECT_EQ(ReadProfileInt(path, "Options", "Sample_Rate", -1), c.read ? 8000 : -1) << c.size;
    EXPECT_EQ(ReadProfileSection(path, "Options").empty(), !c.read) << c.size;
    bool logged = false;
    for (const std::string& line : ProgramLogLines())
      if (line.find(path) != std::string::npos && line.find("not read") != std::string::npos)
        logged = true;
    EXPECT_EQ(logged, !c.read) << c.size;
    // A file too large to read is not rewritten from a partial reading either.
    EXPECT_EQ(WriteProfileString(path, "Options", "Codec", "ULAW"), c.read) << c.size;
    // Replacing GSM with ULAW adds one byte, so a file that was written no longer has its old
    // size, while a refused one keeps it.
    EXPECT_EQ(FileSize(path) == static_cast<long long>(c.size), !c.read) << c.size;
  }
  CloseProgramLog();
}

TEST(ProfileFile, MissingFileIsNotAnErrorLine) {
  TempHome home(false);
  CloseProgramLog();
  OpenProgramLog(false);
  // Starts non-empty to show that a missing file clears the result.
  std::string text = "x";
  EXPECT_EQ(ReadProfileFile(home.File("none.cfg"), &text), ProfileFileRead::kMissing);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ReadProfileString(home.File("none.cfg"), "Options", "Codec", "def", 31), "def");
  EXPECT_TRUE(ProgramLogLines().empty());
  CloseProgramLog();
}

}  // namespace
}  // namespace tarvolin
