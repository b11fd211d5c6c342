// Faults on purpose, for the tests of the crash handling. Only the test program
// (tarvolin-test) links this; the shipped program has no such switch.
//
// With TARVOLIN_TEST_FAULT set, the test program faults in TarvolinTestFault once the
// engine has started:
//   segv, abort, fpe, overflow   that fault on a worker thread
//   segv-main                    SIGSEGV on the main thread at once
//   handler                      SIGSEGV, and a second fault inside the signal handler
//   reporter                     SIGSEGV, and the reporter faults too
//   segv-linger                  SIGSEGV, and the process dies 2 s after its report
// Nothing happens when the variable is not set.
#pragma once

namespace tarvolin {

// Called by main once the crash handler is installed.
void RunTestFaultIfAsked(int argc, char** argv);
// Called by the reporter process first: faults when the variable says "reporter".
void RunReporterTestFaultIfAsked();
// Faults on purpose: "segv", "abort", "fpe" or "overflow". Returns for any other kind.
void TarvolinTestFault(const char* kind);

}  // namespace tarvolin
