// Runs a virtual modem on a pseudo-terminal: moves bytes between the terminal and the
// modem engine, plays the timeline, writes the transcript, until asked to stop.
//
// The loop sleeps in one poll over the terminal, the stop descriptor and the optional
// command input, with the time-out of the next due action, so an idle modem uses no CPU.
// While no program holds the port (after one closed it), the terminal is checked every
// 100 ms for the next program to open it.
#pragma once

#include <functional>
#include <string>

#include "vmodem_call.h"
#include "vmodem_engine.h"
#include "vmodem_personality.h"
#include "vmodem_timeline.h"

namespace tarvolin::vmodem {

struct RunnerOptions {
  const Personality* personality = nullptr;
  Timeline timeline;
  std::string link_path;  // symbolic link to the slave; empty: none
  std::string log_path;   // transcript file; empty: none
  int command_fd = -1;    // timeline lines typed while running (standard input), or -1
  EngineOptions engine;   // quirks; the timeline's settings are added
  CallDefaults calls;     // what a "call" action takes unless it says otherwise
  uint32_t split_seed = 0;  // not 0: replies go out in pieces of random size (seeded), each
                            // written on its own after a short pause
  // The line's clock runs this many times faster than real time (timeline, voice data,
  // playback pacing): long scripted calls take less time.
  double speed = 1.0;
  // Called once the terminal (and link) exist, with the slave path.
  std::function<void(const std::string&)> on_ready;
};

// Runs until stopFd becomes readable. Returns 0 after a clean end; 1 with the reason in
// *error when the terminal, link or transcript cannot be set up.
int RunVirtualModem(const RunnerOptions& options, int stopFd, std::string* error);

}  // namespace tarvolin::vmodem
