// SIGINT, SIGTERM and SIGHUP as a readable descriptor, for single-threaded tools whose
// event loop should end cleanly on them.
#pragma once

namespace tarvolin {

// Blocks SIGINT, SIGTERM and SIGHUP for the calling thread (call it before any other
// thread starts, so all threads inherit the mask) and returns a descriptor that becomes
// readable when one of them arrives; -1 on failure. SIGPIPE is ignored as well, so a
// vanished reader shows up as a write error instead of ending the process.
int OpenTerminationSignals();

// Takes one pending signal from the descriptor: its number, or 0 when none is pending.
int ReadTerminationSignal(int fd);

}  // namespace tarvolin
