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

// The hidden test switch: with TARVOLIN_TEST_FAULT set, the program faults on purpose in
// TarvolinTestFault once the engine has started:
//   segv, abort, fpe, overflow   that fault on a worker thread
//   segv-main                    SIGSEGV on the main thread at once
//   handler                      SIGSEGV, and a second fault inside the signal handler
//   reporter                     SIGSEGV, and the reporter faults too
//   segv-linger                  SIGSEGV, and the process dies 2 s after its report
// Nothing happens when the variable is not set.
void RunTestFaultIfAsked(int argc, char** argv);
// Faults on purpose: "segv", "abort", "fpe" or "overflow". Returns for any other kind.
void TarvolinTestFault(const char* kind);

}  // namespace tarvolin
