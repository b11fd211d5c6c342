// The reporter's small state file in the private temporary folder: how many crashes the
// dialog has counted, and when the desktop program was last restarted after one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

constexpr const char* kCrashStateName = "crash-state";
// At most this many restarts within the window; a further crash ends the program for good.
constexpr int kRestartLimit = 3;
constexpr int64_t kRestartWindowSeconds = 600;

struct CrashState {
  int crashCount = 0;                  // crashes reported so far
  std::vector<int64_t> restartTimes;   // seconds since the epoch, oldest first
};

// "crashes <n>\n" and one "restart <seconds>\n" per restart. Unreadable lines are skipped,
// so a damaged file counts as fewer crashes, never as an error.
std::string FormatCrashState(const CrashState& state);
CrashState ParseCrashState(const std::string& text);

// Restarts that lie within the window ending at now (a time in the future counts too: the
// clock may have been set back).
int RecentRestarts(const CrashState& state, int64_t now);
// Whether one more restart is allowed at now.
bool RestartAllowed(const CrashState& state, int64_t now);
// Records a restart at now and drops the ones that fell out of the window.
void RecordRestart(CrashState* state, int64_t now);

// Reads and writes the state file in folder (ending in '/'); a missing file is an empty state.
CrashState LoadCrashState(const std::string& folder);
bool SaveCrashState(const std::string& folder, const CrashState& state);

}  // namespace tarvolin
