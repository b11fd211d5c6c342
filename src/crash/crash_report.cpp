/*
 * Turns the facts of a fatal signal into the crash report text. ParseFaultFacts reads the
 * reporter's six command-line words, and ParseProcessMaps folds a memory map into one span per
 * mapped file. FormatCrashReport writes the fault, processor, system, module and stack sections
 * from a CrashReportInfo, using the signal and module helpers above it. Each formatted piece
 * passes through Piece, which bounds its length.
 */
#include "crash/crash_report.h"

#include <signal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace tarvolin {

namespace {

// Formats one piece of the report, at most 1024 characters.
std::string Piece(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Piece(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return "";
  // On a longer result vsnprintf returns the full length, so the piece is cut to 1023 characters,
  // the buffer size less its terminator.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

bool ParseLong(const std::string& word, int base, long long* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(word.c_str(), &end, base);
  // The whole word must be a number in base, so "12x" and "" are refused. A value out of range is
  // refused too, since strtoll marks it with ERANGE.
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

bool ParseFaultFacts(const std::vector<std::string>& words, FaultFacts* facts) {
  // Words in order: pid, tid, signal, code, address, access. Any words after the sixth are
  // ignored.
  if (words.size() < 6) return false;
  long long pid, tid, sig, code, access;
  if (!ParseLong(words[0], 10, &pid) || !ParseLong(words[1], 10, &tid) || !ParseLong(words[2], 10, &sig) ||
      !ParseLong(words[3], 10, &code) || !ParseLong(words[5], 10, &access))
    return false;
  // Code and access may be negative; signals are limited to 1 to 64.
  if (pid <= 0 || tid <= 0 || sig <= 0 || sig > 64) return false;
  const std::string& address = words[4];
  // The address must be "0x" followed by at least one hex digit, e.g. "0x7f3a10".
  if (address.size() < 3 || address.compare(0, 2, "0x") != 0) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long a = std::strtoull(address.c_str() + 2, &end, 16);
  if (errno != 0 || *end != '\0') return false;
  // facts is written only after every check has passed, so a refused line leaves it as it was.
  facts->pid = static_cast<int>(pid);
  facts->tid = static_cast<int>(tid);
  facts->signal = static_cast<int>(sig);
  facts->code = static_cast<int>(code);
  facts->address = a;
  facts->access = static_cast<int>(access);
  return true;
}

std::vector<ModuleRecord> ParseProcessMaps(const std::string& mapsText) {
  std::vector<ModuleRecord> modules;
  std::map<std::string, size_t> index;
  std::istringstream in(mapsText);
  std::string line;
  while (std::getline(in, line)) {
    // start-end perms offset dev inode path
    unsigned long long start = 0, end = 0;
    int consumed = 0;
    // %n records how far the five skipped fields and the blanks after them reach. A line that
    // stops before %n is reached leaves consumed at 0 and is skipped.
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &consumed) < 2 || consumed == 0)
      continue;
    std::string path = line.substr(static_cast<size_t>(consumed));
    while (!path.empty() && (path.back() == ' ' || path.back() == '\r')) path.pop_back();
    // Only absolute paths count, so anonymous mappings and entries such as [heap] or [stack] drop
    // out, as do empty ranges.
    if (path.empty() || path[0] != '/' || end <= start) continue;
    auto found = index.find(path);
    if (found == index.end()) {
      index[path] = modules.size();
      modules.push_back({path, start, end - start});
      continue;
    }
    // Later mappings of the same file widen its record to run from the lowest start to the highest
    // end, gaps included: 0x1000-0x2000 and 0x3000-0x4000 give base 0x1000, size 0x3000.
    ModuleRecord& m = modules[found->second];
    const uint64_t top = std::max<uint64_t>(m.base + m.size, end);
    m.base = std::min<uint64_t>(m.base, start);
    m.size = top - m.base;
  }
  return modules;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "SIG" + std::to_string(signal);
  }
}

std::string SignalCodeName(int signal, int code) {
  // Non-positive codes are sender codes such as SI_USER, the same for every signal. Positive codes
  // are defined per signal, hence the table of pairs.
  if (code <= 0) {
    switch (code) {
      case SI_USER: return "SI_USER";
      case SI_QUEUE: return "SI_QUEUE";
      case SI_TIMER: return "SI_TIMER";
      case SI_MESGQ: return "SI_MESGQ";
      case SI_ASYNCIO: return "SI_ASYNCIO";
      case SI_SIGIO: return "SI_SIGIO";
      case SI_TKILL: return "SI_TKILL";
      default: return "";
    }
  }
  struct Name {
    int signal;
    int code;
    const char* name;
  };
  static const Name names[] = {
      {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
      {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},     {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
      {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},     {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
      {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},     {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
      {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},     {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
      {SIGILL, ILL_PRVREG, "ILL_PRVREG"},     {SIGILL, ILL_COPROC, "ILL_COPROC"},
      {SIGILL, ILL_BADSTK, "ILL_BADSTK"},     {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
      {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},     {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
      {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},     {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
      {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},     {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
      {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
  };
  for (const Name& n : names)
    if (n.signal == signal && n.code == code) return n.name;
  return "";
}

std::string SignalDescription(int signal, int code) {
  const std::string code_name = SignalCodeName(signal, code);
  // For example, SIGSEGV with SEGV_MAPERR gives "SIGSEGV (SEGV_MAPERR)", while an unknown code
  // leaves just the signal name.
  return code_name.empty() ? SignalName(signal) : SignalName(signal) + " (" + code_name + ")";
}

bool IsIntel32(const std::string& machine) {
  return machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686";
}

std::string ProcessorName(const std::string& machine) {
  if (IsIntel32(machine)) return "INTEL";
  if (machine == "x86_64") return "0x9";
  // arm64 is matched here, before the general arm prefix below.
  if (machine == "aarch64" || machine == "arm64") return "0xC";
  if (machine.rfind("arm", 0) == 0) return "ARM";
  if (machine.rfind("mips", 0) == 0) return "MIPS";
  if (machine == "alpha") return "ALPHA";
  if (machine.rfind("ppc", 0) == 0 || machine.rfind("powerpc", 0) == 0) return "PPC";
  if (machine.rfind("sh", 0) == 0) return "SHX";
  if (machine == "ia64") return "IA64";
  return "UNKNOWN";
}

std::string ProcessorLevelName(int family) {
  switch (family) {
    case 3: return "Intel 30386";
    case 4: return "Intel 80486";
    case 5: return "Intel Pentium";
    case 6: return "Intel Pentium Pro";
    default: return std::to_string(family);
  }
}

void ParseKernelRelease(const std::string& release, unsigned* major, unsigned* minor, unsigned* patch) {
  unsigned parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3 && at < release.size(); ++i) {
    if (release[at] < '0' || release[at] > '9') break;
    unsigned value = 0;
    // Digits stop being added once value reaches 100000000, which keeps it from overflowing. The
    // leftover digit then ends parsing, because it is not a dot.
    while (at < release.size() && release[at] >= '0' && release[at] <= '9' && value < 100000000)
      value = value * 10 + static_cast<unsigned>(release[at++] - '0');
    parts[i] = value;
    // Parsing stops at the first character after a number that is not a dot: "6.8.0-45-generic"
    // gives 6, 8, 0, and "5.15" gives 5, 15, 0.
    if (at >= release.size() || release[at] != '.') break;
    ++at;
  }
  *major = parts[0];
  *minor = parts[1];
  *patch = parts[2];
}

const ModuleRecord* ModuleOfAddress(const std::vector<ModuleRecord>& modules, uint64_t address) {
  for (const ModuleRecord& m : modules)
    if (m.base <= address && address < m.base + m.size) return &m;
  return nullptr;
}

std::string FormatCrashReport(const CrashReportInfo& info) {
  const FaultFacts& f = info.facts;
  std::string text;
  // Skipped for address 0 and for an address outside every module.
  if (const ModuleRecord* module = f.address ? ModuleOfAddress(info.modules, f.address) : nullptr)
    text += Piece("Execption In Module: %s\n", module->path.c_str());
  text += Piece("Application: %s\n", info.application.c_str());
  text += Piece("Exception Code: 0x%X\nException Description: ", static_cast<unsigned>(f.signal));
  text += SignalDescription(f.signal, f.code);
  text += Piece("\nException Address: 0x%08" PRIX64 "\n", f.address);
  text += Piece("Exception Flags: 0x%X\n", static_cast<unsigned>(f.code));
  int parameter = 0;
  // A negative access means there is none, and then the address alone, if nonzero, becomes
  // parameter 0. With access 1 and address 0x10, the lines are [0] 0x00000001 and [1] 0x00000010.
  if (f.access >= 0) text += Piece("Exception Information [%d]: 0x%08X\n", parameter++, static_cast<unsigned>(f.access));
  if (f.access >= 0 || f.address) text += Piece("Exception Information [%d]: 0x%08" PRIX64 "\n", parameter++, f.address);
  text += "\nProcessor: " + ProcessorName(info.machine);
  // The level line appears only for 32-bit Intel machines.
  if (IsIntel32(info.machine)) text += "\nProcessor Level: " + ProcessorLevelName(info.cpuFamily);
  text += Piece("\nNumber Of Processors: %d", info.processors);
  unsigned major = 0, minor = 0, patch = 0;
  ParseKernelRelease(info.release, &major, &minor, &patch);
  const std::string os = info.system.empty() ? info.release : info.system + " " + info.release;
  text += Piece("\nOperating System: %u.%u buind %u \"%s\"\n\n", major, minor, patch, os.c_str());
  text += "\n-- Modules --\n";
  for (const ModuleRecord& m : info.modules) {
    text += Piece("\nFullPath: %s", m.path.c_str());
    text += Piece("\nBaseAddress: 0x%08" PRIX64, m.base);
    text += Piece("\nImageSize: 0x%08" PRIX64, m.size);
    text += "\nFileVersion: 0.0.0.0";
    text += "\nProductVersion: 0.0.0.0\n";
  }
  text += "\n-- Stacks --\n";
  // Without a debugger, the stack section holds only the fixed line, and neither the core path nor
  // the note is shown.
  if (!info.debuggerFound) {
    text += "No stack trace and no core file: gdb was not found.\n";
  } else {
    text += info.stacks;
    // Makes the core line start on a line of its own.
    if (!info.stacks.empty() && info.stacks.back() != '\n') text += "\n";
    if (!info.corePath.empty()) {
      text += "Core file: " + info.corePath + "\n";
    } else {
      text += "No core file was written.";
      text += info.coreNote.empty() ? "\n" : " Why: " + info.coreNote + "\n";
    }
  }
  return text;
}

}  // namespace tarvolin
