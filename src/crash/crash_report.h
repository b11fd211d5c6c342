// The crash report text: the fault facts a reporter receives, the modules of the faulting
// process, and the text written to "qolvix.txt". Pure functions over values, so the layout can
// be checked without a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

constexpr const char* kReportTextName = "qolvix.txt";
constexpr const char* kReportCoreName = "qolvix.core";

// What the fatal-signal handler tells the reporter.
struct FaultFacts {
  int pid = 0;
  int tid = 0;
  int signal = 0;
  int code = 0;            // si_code
  uint64_t address = 0;    // fault address, 0 when the signal carries none
  int access = -1;         // 0 read, 1 write, 8 instruction fetch, -1 unknown
};

// Parses the six fact words (pid, tid, signal, code, address as 0x-hex, access kind); false
// when one is missing or not a number.
bool ParseFaultFacts(const std::vector<std::string>& words, FaultFacts* facts);

// One mapped file of the faulting process: its lowest address and the span to its highest.
struct ModuleRecord {
  std::string path;
  uint64_t base = 0;
  uint64_t size = 0;
};

// The mapped files of a /proc/<pid>/maps text, each once, in address order of first
// appearance. Anonymous and special mappings ("[stack]", "[vdso]", ...) are left out.
std::vector<ModuleRecord> ParseProcessMaps(const std::string& mapsText);

// "SIGSEGV", "SIGABRT", ...; "SIG<n>" for a number without a name.
std::string SignalName(int signal);
// The name of si_code for the signal: "SEGV_MAPERR", "FPE_INTDIV", "SI_USER", "SI_TKILL", ...;
// "" when unknown.
std::string SignalCodeName(int signal, int code);
// "SIGSEGV (SEGV_MAPERR)", or only the signal name when the code has no name.
std::string SignalDescription(int signal, int code);

// The processor line: "INTEL" for 32-bit x86, "0x9" for x86_64 (its architecture number has
// no name of its own), "0xC" for aarch64, "ARM", "MIPS", "ALPHA", "PPC", "SHX", "IA64", and
// "UNKNOWN" for a machine without a number.
std::string ProcessorName(const std::string& machine);
// Whether the machine counts as architecture 0 (32-bit x86), which adds the level line.
bool IsIntel32(const std::string& machine);
// The processor level line text: "Intel 30386" (3), "Intel 80486" (4), "Intel Pentium" (5),
// "Intel Pentium Pro" (6), else the number.
std::string ProcessorLevelName(int family);

// Major, minor and patch numbers of a kernel release such as "6.1.0-18-amd64" (missing ones 0).
void ParseKernelRelease(const std::string& release, unsigned* major, unsigned* minor, unsigned* patch);

struct CrashReportInfo {
  FaultFacts facts;
  std::string application;      // the program's path
  std::string machine;          // uname machine
  int cpuFamily = -1;
  int processors = 1;
  std::string system;           // "Linux"
  std::string release;          // kernel release
  std::vector<ModuleRecord> modules;
  bool debuggerFound = true;    // whether gdb could be run
  std::string stacks;           // gdb's output: the faulting thread, then every thread
  std::string corePath;         // "" when no core file was written
  std::string coreNote;         // why there is none ("" for no reason given)
};

// The report text, '\n' line ends.
std::string FormatCrashReport(const CrashReportInfo& info);

// The module whose range holds the address, or nullptr.
const ModuleRecord* ModuleOfAddress(const std::vector<ModuleRecord>& modules, uint64_t address);

}  // namespace tarvolin
