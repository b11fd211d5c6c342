/*
 * Installs and removes the fatal-signal handler. The handler gets the program's path and a
 * reporter command line of the hidden switch, then "--" and the program's own arguments.
 */
#include "crash/crash_handler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fatal_signals.h"
#include "platform/paths.h"

namespace tarvolin {

bool IsCrashReportCommand(int argc, char** argv) {
  return argc >= 2 && argv[1] && std::strcmp(argv[1], kCrashReportSwitch) == 0;
}

void InstallCrashHandler(int argc, char** argv) {
  std::vector<std::string> trailing = {"--"};
  for (int i = 1; i < argc; ++i) trailing.emplace_back(argv[i]);
  std::string program = ProgramPath();
  // Falls back to argv[0] when the program's path is unknown.
  if (program.empty() && argc > 0) program = argv[0];
  if (!InstallFatalSignalHandler(program, {kCrashReportSwitch}, trailing))
    std::fprintf(stderr, "Tarvolin: the crash handler could not be installed.\n");
}

void RemoveCrashHandler() { RemoveFatalSignalHandler(); }

}  // namespace tarvolin
