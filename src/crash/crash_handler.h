// The crash handler of the tarvolin program: installed first thing in main, it hands a fatal
// signal on any thread to a reporter, which is the program itself started with a hidden
// switch:  tarvolin --crash-report <pid> <tid> <signal> <code> <address> <access> -- <args>
#pragma once

namespace tarvolin {

constexpr const char* kCrashReportSwitch = "--crash-report";

// Whether the command line asks for the reporter (its first argument is the hidden switch).
bool IsCrashReportCommand(int argc, char** argv);

// Installs the fatal-signal handler with the program's own command line for the reporter.
void InstallCrashHandler(int argc, char** argv);
// Puts the previous signal actions back (the very end of main).
void RemoveCrashHandler();

// The reporter: writes the report text and the core file, shows the dialog when a display
// and a presenter exist, and restarts the desktop program. Returns 0 for "Ignore", 1 for
// "Abort the program", 2 for a command line it cannot use.
int RunCrashReporter(int argc, char** argv);

}  // namespace tarvolin
