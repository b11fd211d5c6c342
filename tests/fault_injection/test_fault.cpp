/*
 * Faults the test program on purpose so that its crash handling can be tested. TarvolinTestFault
 * turns a kind name into a null write, an abort, a division by zero or a runaway recursion.
 * RunTestFaultIfAsked reads TARVOLIN_TEST_FAULT and sets the fatal handler's test switches for
 * "handler" and "segv-linger", which then fault as "segv". It faults at once on the calling thread
 * for "segv-main", else on a worker thread once the log shows the engine started.
 */
#include "fault_injection/test_fault.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/program_log.h"
#include "platform/fatal_signals.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

// Keeps a recursion from being turned into a loop or dropped.
volatile int keep_recursing = 1;

// Each call holds a 256-byte frame, and the addition after the call stops it from becoming a tail
// call, so while keep_recursing is nonzero the stack grows until it overflows.
__attribute__((noinline)) int TarvolinTestRecurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (!keep_recursing) return frame[0];
  return TarvolinTestRecurse(depth + 1) + frame[0];
}

// Scans every program log line for " started;" and stops at the first match.
bool EngineStarted() {
  for (const std::string& line : ProgramLogLines())
    if (line.find(" started;") != std::string::npos) return true;
  return false;
}

}  // namespace

// The address and undefined-behaviour checks are off here, so the null write and the division
// reach the processor as real faults.
__attribute__((noinline, no_sanitize("address", "undefined"))) void TarvolinTestFault(const char* kind) {
  const std::string k = kind;
  if (k == "segv") {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (k == "abort") {
    std::abort();
  } else if (k == "fpe") {
    // A real division instruction: 1 / x alone would be folded into a comparison.
    volatile int dividend = 7;
    volatile int zero = 0;
    volatile int quotient = dividend / zero;
    (void)quotient;
  } else if (k == "overflow") {
    TarvolinTestRecurse(0);
  }
}

void RunReporterTestFaultIfAsked() {
  const char* value = std::getenv("TARVOLIN_TEST_FAULT");
  if (value && std::strcmp(value, "reporter") == 0) TarvolinTestFault("segv");
}

void RunTestFaultIfAsked(int argc, char** argv) {
  const char* value = std::getenv("TARVOLIN_TEST_FAULT");
  if (!value || !*value) return;
  std::string kind = value;
  if (kind == "handler") {
    SetFaultInFatalHandlerForTesting();
    kind = "segv";
  } else if (kind == "reporter") {
    kind = "segv";
  } else if (kind == "segv-linger") {
    SetLingerInFatalHandlerForTesting(2000);
    kind = "segv";
  }
  // Joins the arguments after the program name with single spaces, e.g. {"tarvolin", "/srv"} gives
  // "/srv".
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  const std::string announce = "TarvolinTestFault: " + kind + "; command line: " + command_line + "\n";
  if (kind == "segv-main") {
    std::fputs(announce.c_str(), stderr);
    TarvolinTestFault("segv");
    return;
  }
  // The static thread object is allocated once and never freed, so it outlives this call.
  static WorkerThread* thread = new WorkerThread();
  thread->Start([kind, announce] {
    // After start-up: the engine runs and holds the instance lock.
    for (int waited = 0; waited < 60000 && !EngineStarted(); waited += 20) SleepMs(20);
    std::fputs(announce.c_str(), stderr);
    TarvolinTestFault(kind.c_str());
  });
}

}  // namespace tarvolin
