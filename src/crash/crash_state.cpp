/*
 * Keeps the reporter's crash count and restart times in a small text file in the private folder,
 * formatted and parsed line by line. The restart functions apply a sliding window to the stored
 * times, and Load and Save wrap the parse and format steps around whole-file reads and writes.
 */
#include "crash/crash_state.h"

#include <sstream>

#include "platform/paths.h"

namespace tarvolin {

std::string FormatCrashState(const CrashState& state) {
  std::string text = "crashes " + std::to_string(state.crashCount) + "\n";
  for (int64_t t : state.restartTimes) text += "restart " + std::to_string(t) + "\n";
  return text;
}

CrashState ParseCrashState(const std::string& text) {
  CrashState state;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    long long value = 0;
    std::string rest;
    // Only a key followed by exactly one number is read; a line with more words, or without a
    // number, is skipped.
    if (!(words >> key >> value) || (words >> rest)) continue;
    // A count outside 0 to 999999 is ignored, so the state keeps its earlier or default value.
    if (key == "crashes" && value >= 0 && value < 1000000) {
      state.crashCount = static_cast<int>(value);
    } else if (key == "restart") {
      state.restartTimes.push_back(value);
    }
  }
  return state;
}

// With now 1000 and a 600-second window, a restart at 400 falls out and one at 401 counts.
int RecentRestarts(const CrashState& state, int64_t now) {
  int n = 0;
  for (int64_t t : state.restartTimes)
    if (t > now - kRestartWindowSeconds) ++n;
  return n;
}

bool RestartAllowed(const CrashState& state, int64_t now) { return RecentRestarts(state, now) < kRestartLimit; }

// Prunes with the same test as RecentRestarts, then appends now last.
void RecordRestart(CrashState* state, int64_t now) {
  std::vector<int64_t> kept;
  for (int64_t t : state->restartTimes)
    if (t > now - kRestartWindowSeconds) kept.push_back(t);
  kept.push_back(now);
  state->restartTimes = std::move(kept);
}

CrashState LoadCrashState(const std::string& folder) {
  std::string text;
  // A missing or unreadable file gives the default state: no crashes and no restarts.
  if (!ReadWholeFile(folder + kCrashStateName, &text)) return {};
  return ParseCrashState(text);
}

bool SaveCrashState(const std::string& folder, const CrashState& state) {
  return WriteWholeFile(folder + kCrashStateName, FormatCrashState(state), 0600);
}

}  // namespace tarvolin
