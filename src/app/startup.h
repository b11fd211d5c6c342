// The program's entry: process-wide flags, the mode chosen from the command line, the
// engine start and stop shared by the desktop and service runs, and the autorun entry.
#pragma once

#include <atomic>
#include <string>

#include "platform/instance.h"

namespace tarvolin {

constexpr const char* kProductName = "Tarvolin";
constexpr const char* kProductVersion = "1.3";
constexpr const char* kHomePageUrl = "https://tarvolin.org/";

// Process-wide values.
extern std::atomic<int> QuitRequested;
extern std::atomic<int> AlreadyRunning;
extern std::atomic<int> RunningAsService;

enum class StartMode { kInstall, kUninstall, kDesktop, kService, kHomePage, kHandOver };

// The mode of the first switch of the list that the command line contains anywhere,
// without regard to case: "/install", "/uninstall", "/run", "/srv", "/HOMEURL"; else a
// hand-over to a running instance.
StartMode ChooseMode(const std::string& commandLine);

// The whole program: reads the arguments (without the program name) as the command line,
// runs one mode and ends. Returns 0, or 1 when a run could not be started because its
// single-instance lock cannot be trusted or another engine uses its data directory (so that
// systemd restarts the service).
int RunTarvolin(int argc, char** argv);

// Starts the engine holding dataLock on the data directory for it; false (logged, nothing
// started) when another engine keeps that folder, after waiting a while for it to end when
// waitForDataDirectory is set.
bool StartEngine(DataDirectoryLock* dataLock, bool waitForDataDirectory);
void StopEngine();

// Parts that run from the engine's start until its end, after the devices stopped (the
// notifications); installed by main, null when there are none.
class EngineParts {
 public:
  virtual ~EngineParts() = default;
  virtual void StartParts() = 0;
  virtual void StopParts() = 0;
};
void SetEngineParts(EngineParts* parts);
// The desktop run of the process holding lock; only the holder listens for other starts (a
// start that could not use the lock file at all runs without the hand-over socket). false
// when the engine could not start because another engine uses the data directory.
bool RunDesktop(const InstanceLock& lock);

// Waits until QuitRequested is 1, starting port scans 10 s after it begins and every 60 s
// (both TARVOLIN_SCAN_SECONDS when it is set). This is the run loop of a run without windows.
void RunTrayLoop();
// Wakes the run loop: the tray window's Exit command.
void PostTrayExit();

// Writes (on = 1) or deletes (on = 0) the autostart entry; 1 on success, 0 on failure.
int SetAutorun(int on);
// The autostart files tried in order: the system-wide one, then the user's.
std::string SystemAutostartPath();
std::string UserAutostartPath();
// The text of the autostart entry for this program (its Exec value escaped).
std::string AutostartText();

}  // namespace tarvolin
