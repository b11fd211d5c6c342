// The desktop: windows and the tray icon. The engine knows it only through this interface;
// without an installed desktop, or without a display, the program runs headless.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolin {

class DesktopUi {
 public:
  virtual ~DesktopUi() = default;
  // True when windows can be shown here (a display, or a platform that needs none).
  virtual bool CanRun() = 0;
  // Runs the windows and the tray icon on the calling (main) thread until QuitRequested is
  // set. The tray timer starts the port scans (FirstPortScanDelayMs, PortScanRepeatMs).
  virtual void RunDesktopLoop() = 0;
  // Any thread: QuitRequested was set; the loop should end soon.
  virtual void WakeDesktopLoop() = 0;
  // Any thread: a window command (300 to 306) asked for by another start of the program.
  virtual void PostWindowCommand(int command) = 0;
};

// Installed by main before RunTarvolin; null runs every mode without windows.
void SetDesktopUi(DesktopUi* ui);
DesktopUi* GetDesktopUi();
// True while RunDesktopLoop runs.
bool DesktopRunning();

// A desktop run about to hand the lines to the service marks it, so that the service's
// start waits for this run to end instead of handing over to it.
bool MarkSwitchToService();
std::string ServiceSwitchMarkPath();

// The port-scan timing: the first scan of the tray's timer after start-up, then its repeat,
// which is also the port watch's retry interval for a port whose device file is there but
// could not be opened (TARVOLIN_SCAN_SECONDS replaces both).
uint32_t FirstPortScanDelayMs();
uint32_t PortScanRepeatMs();

}  // namespace tarvolin
