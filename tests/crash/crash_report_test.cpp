// The report text and the pieces it is made of.
#include "crash/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace tarvolin {
namespace {

constexpr const char* kMaps =
    "55d0c0a00000-55d0c0a20000 r--p 00000000 08:01 131 /opt/tarvolin/bin/tarvolin\n"
    "55d0c0a20000-55d0c0b00000 r-xp 00020000 08:01 131 /opt/tarvolin/bin/tarvolin\n"
    "55d0c0b00000-55d0c0b10000 rw-p 000e0000 08:01 131 /opt/tarvolin/bin/tarvolin\n"
    "55d0c1000000-55d0c1100000 rw-p 00000000 00:00 0   [heap]\n"
    "7f0000000000-7f0000021000 rw-p 00000000 00:00 0 \n"
    "7f1000000000-7f1000028000 r--p 00000000 08:01 200 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f1000028000-7f10001bd000 r-xp 00028000 08:01 200 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f2000000000-7f2000001000 r--p 00000000 08:01 300 /tmp/a file with spaces.so\n"
    "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0   [stack]\n"
    "7ffc00100000-7ffc00102000 r-xp 00000000 00:00 0   [vdso]\n"
    "not a mapping line\n";

// The executable's three mappings form one module that runs from the first mapping's start to the
// last one's end: 0x55d0c0b10000 - 0x55d0c0a00000 = 0x110000. For libc, 0x7f10001bd000 -
// 0x7f1000000000 = 0x1bd000. The heap, stack, vdso, pathless and malformed lines give no module,
// so three remain, in file order.
TEST(CrashReport, EachMappedFileIsOneModuleSpanningAllItsMappings) {
  const std::vector<ModuleRecord> modules = ParseProcessMaps(kMaps);
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0].path, "/opt/tarvolin/bin/tarvolin");
  EXPECT_EQ(modules[0].base, 0x55d0c0a00000u);
  EXPECT_EQ(modules[0].size, 0x110000u);
  EXPECT_EQ(modules[1].path, "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(modules[1].base, 0x7f1000000000u);
  EXPECT_EQ(modules[1].size, 0x1bd000u);
  // The path is the whole rest of the line after the inode field, so the blanks inside it are
  // kept.
  EXPECT_EQ(modules[2].path, "/tmp/a file with spaces.so");
}

// A module's range is half-open, [base, base + size). So 0x55d0c0b0ffff is its last byte and
// 0x55d0c0b10000 falls outside it. 0x7f1000100000 lies in libc's second, executable mapping. Heap
// and zero addresses have no module.
TEST(CrashReport, ModuleOfAddressIsTheOneWhoseRangeHoldsIt) {
  const std::vector<ModuleRecord> modules = ParseProcessMaps(kMaps);
  struct Case {
    uint64_t address;
    const char* module;  // nullptr: none
  } cases[] = {
      {0x55d0c0a00000, "/opt/tarvolin/bin/tarvolin"},
      {0x55d0c0b0ffff, "/opt/tarvolin/bin/tarvolin"},
      {0x55d0c0b10000, nullptr},  // one past the end
      {0x7f1000100000, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
      {0x55d0c1000010, nullptr},  // heap: no file
      {0, nullptr},
  };
  for (const Case& c : cases) {
    const ModuleRecord* m = ModuleOfAddress(modules, c.address);
    if (!c.module) {
      EXPECT_EQ(m, nullptr) << std::hex << c.address;
    } else {
      ASSERT_NE(m, nullptr) << std::hex << c.address;
      EXPECT_EQ(m->path, c.module);
    }
  }
}

// The text is the signal name, then the code's name in parentheses when that code is known for
// that signal. An unknown code leaves the name alone, and an unknown signal gives "SIG" followed
// by its number. SI_USER and SI_TKILL are named under any signal.
TEST(CrashReport, SignalDescriptionNamesTheSignalAndItsCode) {
  struct Case {
    int signal;
    int code;
    const char* text;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, "SIGSEGV (SEGV_MAPERR)"}, {SIGSEGV, SEGV_ACCERR, "SIGSEGV (SEGV_ACCERR)"},
      {SIGBUS, BUS_ADRALN, "SIGBUS (BUS_ADRALN)"},      {SIGFPE, FPE_INTDIV, "SIGFPE (FPE_INTDIV)"},
      {SIGILL, ILL_ILLOPN, "SIGILL (ILL_ILLOPN)"},      {SIGABRT, SI_TKILL, "SIGABRT (SI_TKILL)"},
      {SIGSEGV, SI_USER, "SIGSEGV (SI_USER)"},          {SIGFPE, 99, "SIGFPE"},
      // A code of one signal means something else for another.
      {SIGILL, FPE_INTDIV, "SIGILL (ILL_ILLOPC)"},      {SIGSEGV, 77, "SIGSEGV"},
      {40, 1, "SIG40"},
  };
  // The signal and code go into the failure message so that a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(SignalDescription(c.signal, c.code), c.text) << c.signal << "/" << c.code;
}

// Only i386 and i686 count as 32-bit Intel. An unlisted machine string, or an empty one, gives
// UNKNOWN.
TEST(CrashReport, ProcessorNamesFollowTheArchitectureTable) {
  struct Case {
    const char* machine;
    const char* name;
    bool level;
  } cases[] = {
      {"i686", "INTEL", true},  {"i386", "INTEL", true},   {"x86_64", "0x9", false}, {"aarch64", "0xC", false},
      {"armv7l", "ARM", false}, {"mips64", "MIPS", false}, {"alpha", "ALPHA", false}, {"ppc64le", "PPC", false},
      {"sh4", "SHX", false},    {"ia64", "IA64", false},   {"riscv64", "UNKNOWN", false}, {"", "UNKNOWN", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessorName(c.machine), c.name) << c.machine;
    EXPECT_EQ(IsIntel32(c.machine), c.level) << c.machine;
  }
  // Known levels get a name; any other level comes back as its decimal number.
  EXPECT_EQ(ProcessorLevelName(3), "Intel 30386");
  EXPECT_EQ(ProcessorLevelName(6), "Intel Pentium Pro");
  EXPECT_EQ(ProcessorLevelName(15), "15");
}

// Only the first three numeric parts are taken: the fourth part in the WSL release is dropped, and
// a missing patch or one followed by "+" gives 0.
TEST(CrashReport, KernelReleaseGivesMajorMinorAndPatch) {
  struct Case {
    const char* release;
    unsigned major, minor, patch;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
      {"6.8", 6, 8, 0},            {"4.19.0+", 4, 19, 0},
      {"", 0, 0, 0},               {"weird", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The outputs are seeded with 9 so that the empty and "weird" cases prove all three are
    // written as 0 rather than left untouched.
    unsigned major = 9, minor = 9, patch = 9;
    ParseKernelRelease(c.release, &major, &minor, &patch);
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
    EXPECT_EQ(patch, c.patch) << c.release;
  }
}

// The words are pid, tid, signal, code, address and access, in that order. The code and access may
// be negative, and -1 is accepted for access.
TEST(CrashReport, FaultFactsAreParsedOrRejectedWhole) {
  FaultFacts f;
  ASSERT_TRUE(ParseFaultFacts({"1234", "1240", "11", "1", "0x7f10000000a8", "1"}, &f));
  EXPECT_EQ(f.pid, 1234);
  EXPECT_EQ(f.tid, 1240);
  EXPECT_EQ(f.signal, 11);
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.address, 0x7f10000000a8u);
  EXPECT_EQ(f.access, 1);
  ASSERT_TRUE(ParseFaultFacts({"5", "5", "6", "-6", "0x0", "-1"}, &f));
  EXPECT_EQ(f.code, -6);
  EXPECT_EQ(f.access, -1);

  // If any word is wrong, the whole call fails. That covers a missing word, a pid of 0, a decimal
  // address or one that is not hex, an unknown signal, and a word with a trailing blank.
  const std::vector<std::vector<std::string>> bad = {
      {"1234", "1240", "11", "1", "0x10"},              // one missing
      {"x", "1240", "11", "1", "0x10", "0"},            // pid not a number
      {"0", "1240", "11", "1", "0x10", "0"},            // no such pid
      {"1234", "1240", "11", "1", "16", "0"},           // address without 0x
      {"1234", "1240", "11", "1", "0xzz", "0"},         // address not hex
      {"1234", "1240", "99", "1", "0x10", "0"},         // no such signal
      {"1234", "1240", "11", "1 ", "0x10", "0"},        // trailing blank
  };
  // Every bad row has at least five words, so words[4] is always in range for the message.
  for (const auto& words : bad) EXPECT_FALSE(ParseFaultFacts(words, &f)) << words[0] << " " << words[4];
}

CrashReportInfo SampleInfo() {
  CrashReportInfo info;
  // The address 0x7f1000100010 lies in libc's executable mapping, which is why the full layout
  // names libc as the faulting module.
  info.facts = {1234, 1240, SIGSEGV, SEGV_MAPERR, 0x7f1000100010, 1};
  info.application = "/opt/tarvolin/bin/tarvolin";
  info.machine = "x86_64";
  info.processors = 4;
  info.system = "Linux";
  info.release = "6.1.0-18-amd64";
  info.modules = ParseProcessMaps(kMaps);
  info.stacks = "-- Faulting thread --\n#0  Crash () at crash.cpp:1";
  info.corePath = "/run/user/1000/tarvolin/qolvix.core";
  return info;
}

// Exception Code is the signal in hex (11 is 0xB), and Flags is the code (SEGV_MAPERR, 1).
// Information [0] is the access value and [1] the address. Addresses and image sizes are uppercase
// hex padded to at least eight digits. The system line is built from major.minor, the patch, then
// the system name and full release. Modules keep their parsed order.
TEST(CrashReport, AnAccessViolationGivesTheWholeLayout) {
  const std::string expected =
      "Execption In Module: /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "Application: /opt/tarvolin/bin/tarvolin\n"
      "Exception Code: 0xB\n"
      "Exception Description: SIGSEGV (SEGV_MAPERR)\n"
      "Exception Address: 0x7F1000100010\n"
      "Exception Flags: 0x1\n"
      "Exception Information [0]: 0x00000001\n"
      "Exception Information [1]: 0x7F1000100010\n"
      "\n"
      "Processor: 0x9\n"
      "Number Of Processors: 4\n"
      "Operating System: 6.1 buind 0 \"Linux 6.1.0-18-amd64\"\n"
      "\n"
      "\n"
      "-- Modules --\n"
      "\n"
      "FullPath: /opt/tarvolin/bin/tarvolin\n"
      "BaseAddress: 0x55D0C0A00000\n"
      "ImageSize: 0x00110000\n"
      "FileVersion: 0.0.0.0\n"
      "ProductVersion: 0.0.0.0\n"
      "\n"
      "FullPath: /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "BaseAddress: 0x7F1000000000\n"
      "ImageSize: 0x001BD000\n"
      "FileVersion: 0.0.0.0\n"
      "ProductVersion: 0.0.0.0\n"
      "\n"
      "FullPath: /tmp/a file with spaces.so\n"
      "BaseAddress: 0x7F2000000000\n"
      "ImageSize: 0x00001000\n"
      "FileVersion: 0.0.0.0\n"
      "ProductVersion: 0.0.0.0\n"
      "\n"
      "-- Stacks --\n"
      "-- Faulting thread --\n"
      "#0  Crash () at crash.cpp:1\n"
      "Core file: /run/user/1000/tarvolin/qolvix.core\n";
  EXPECT_EQ(FormatCrashReport(SampleInfo()), expected);
}

// The lines that change with the kind of fault; the rest of the layout is checked above.
TEST(CrashReport, TheFaultLinesFollowTheFacts) {
  // With access -1 there is no [1] line, and a nonzero address moves into [0]. The abort case has
  // address 0 as well, so it gets no Information line at all. Flags print the code as 32 bits, so
  // -6 becomes 0xFFFFFFFA. A zero address has no module and still prints eight zeros.
  struct Case {
    const char* what;
    FaultFacts facts;
    std::string machine;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"read of a null pointer",
       {1, 1, SIGSEGV, SEGV_MAPERR, 0, 0},
       "x86_64",
       {"Exception Address: 0x00000000\n", "Exception Information [0]: 0x00000000\n",
        "Exception Information [1]: 0x00000000\n"},
       {"Execption In Module"}},
      {"abort: no address, no access kind",
       {1, 1, SIGABRT, SI_TKILL, 0, -1},
       "x86_64",
       {"Exception Code: 0x6\nException Description: SIGABRT (SI_TKILL)\n", "Exception Flags: 0xFFFFFFFA\n"},
       {"Exception Information", "Execption In Module"}},
      {"division by zero inside the program",
       {1, 1, SIGFPE, FPE_INTDIV, 0x55d0c0a20010, -1},
       "x86_64",
       {"Execption In Module: /opt/tarvolin/bin/tarvolin\n", "Exception Code: 0x8\n",
        "Exception Information [0]: 0x55D0C0A20010\n"},
       {"Exception Information [1]"}},
      {"32-bit Intel adds the level",
       {1, 1, SIGILL, ILL_ILLOPN, 0x10, -1},
       "i686",
       {"\nProcessor: INTEL\nProcessor Level: Intel Pentium Pro\nNumber Of Processors: 4"},
       {}},
  };
  for (const Case& c : cases) {
    CrashReportInfo info = SampleInfo();
    info.facts = c.facts;
    info.machine = c.machine;
    // cpuFamily 6 is what ProcessorLevelName(6) turns into "Intel Pentium Pro" in the i686 case's
    // Processor Level line.
    info.cpuFamily = 6;
    const std::string text = FormatCrashReport(info);
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.what << ": " << p << "\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.what << ": " << a;
  }
}

// With no debugger and empty stacks, the report says gdb was not found. An empty core path is
// reported as no core file.
TEST(CrashReport, MissingDebuggerOrCoreIsSaid) {
  CrashReportInfo info = SampleInfo();
  info.debuggerFound = false;
  info.stacks.clear();
  info.corePath.clear();
  std::string text = FormatCrashReport(info);
  EXPECT_NE(text.find("gdb was not found"), std::string::npos);

  // Once the debugger is found and stacks are present, the gdb notice goes away, while the empty
  // core path still gives its line.
  info.debuggerFound = true;
  info.stacks = "-- Faulting thread --\n#0 x";
  text = FormatCrashReport(info);
  EXPECT_NE(text.find("No core file was written."), std::string::npos);
  EXPECT_EQ(text.find("gdb was not found"), std::string::npos);
}

}  // namespace
}  // namespace tarvolin
