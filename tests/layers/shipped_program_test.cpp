// What ships: the program links no Qt (the desktop is a module loaded at run time), and
// neither the program nor its desktop module carries a test switch. The test program
// tarvolin-test and its module are built with the hooks: they show that each check finds
// what it looks for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/child_process.h"

namespace tarvolin {
namespace {

using testing::ProgramBinary;

// Every shared library the loader maps for the file, the libraries those need included
// (ldd), one "name => path" line each.
std::string LoadedLibraries(const std::string& file) {
  std::string output;
  EXPECT_EQ(RunProgram({"ldd", file}, &output), 0) << output;
  return output;
}

// The libraries the file itself names (readelf -d), one NEEDED line each.
std::string NeededLibraries(const std::string& file) {
  std::string output;
  EXPECT_EQ(RunProgram({"readelf", "-d", "-W", file}, &output), 0) << output;
  return output;
}

std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The names by which an environment variable or a symbol would start a test hook.
const std::vector<std::string>& TestSwitches() {
  static const std::vector<std::string> names = {"TARVOLIN_TEST_FAULT", "TARVOLIN_SCREENSHOT_DIR",
                                                 "TarvolinTestFault", "ScreenshotTaker"};
  return names;
}

TEST(ShippedProgram, LinksTheToolkitAndTheNetworkLibrariesOnlyThroughItsModules) {
  const std::string program = ProgramBinary("tarvolin");
  const std::string needed = NeededLibraries(program);
  ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
  const std::string loaded = LoadedLibraries(program);
  ASSERT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
  struct Case {
    const char* library;  // a fragment of the library's file name
    const char* module;   // the module that links it
  } cases[] = {
      {"libQt6Widgets", "tarvolin-desktop.so"}, {"libcpp-httplib", "tarvolin-web.so"},
      {"libssl", "tarvolin-web.so"},            {"libcurl", "tarvolin-notify.so"},
      {"libmosquitto", "tarvolin-notify.so"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needed.find(c.library), std::string::npos) << c.library << "\n" << needed;
    EXPECT_EQ(loaded.find(c.library), std::string::npos) << c.library << "\n" << loaded;
    EXPECT_NE(LoadedLibraries(ProgramBinary(c.module)).find(c.library), std::string::npos) << c.module;
  }
  // Nor does anything else load OpenSSL's libcrypto into the program; libsndfile and the codec
  // libraries it brings are loaded only while a sound file is converted or written.
  for (const char* library : {"libcrypto", "libsndfile", "libFLAC", "libvorbisenc", "libmpg123", "libopus"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << "\n" << loaded;
}

TEST(ShippedProgram, TheModulesCarryNoEngine) {
  // The engine's functions are the program's: a module only refers to them.
  for (const char* module : {"tarvolin-desktop.so", "tarvolin-web.so"}) {
    std::string symbols;
    ASSERT_EQ(RunProgram({"nm", "-D", "--defined-only", ProgramBinary(module)}, &symbols), 0) << module;
    for (const char* engine : {"_ZN8tarvolin3LogEPKcz", "_ZN8tarvolin14OpenProgramLogEb", "_ZN8tarvolin8GetDwordEPKcj"})
      EXPECT_EQ(symbols.find(engine), std::string::npos) << module << ": " << engine;
  }
  std::string symbols;
  ASSERT_EQ(RunProgram({"nm", "-D", "--defined-only", ProgramBinary("tarvolin-desktop.so")}, &symbols), 0);
  EXPECT_NE(symbols.find("tarvolin_desktop_module"), std::string::npos);
  ASSERT_EQ(RunProgram({"nm", "-D", "--defined-only", ProgramBinary("tarvolin-web.so")}, &symbols), 0);
  EXPECT_NE(symbols.find("tarvolin_web_module"), std::string::npos);
  std::string exported;
  ASSERT_EQ(RunProgram({"nm", "-D", "--defined-only", ProgramBinary("tarvolin")}, &exported), 0);
  EXPECT_NE(exported.find("_ZN8tarvolin14OpenProgramLogEb"), std::string::npos);
}

TEST(ShippedProgram, HasNoTestSwitches) {
  struct Case {
    const char* file;
    bool hooks;
  } cases[] = {
      {"tarvolin", false},
      {"tarvolin-desktop.so", false},
      {"tarvolin-web.so", false},
      {"tarvolin-test", true},
      {"tarvolin-desktop-test.so", true},
  };
  for (const Case& c : cases) {
    const std::string bytes = Bytes(ProgramBinary(c.file));
    ASSERT_GT(bytes.size(), 10000u) << c.file;
    int found = 0;
    for (const std::string& name : TestSwitches()) {
      const bool in = bytes.find(name) != std::string::npos;
      found += in;
      if (!c.hooks) {
        EXPECT_FALSE(in) << c.file << " contains " << name;
      }
    }
    if (c.hooks) {
      EXPECT_GE(found, 2) << c.file;
    }
  }
}

}  // namespace
}  // namespace tarvolin
