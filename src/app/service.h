// Running as a system service: installing and removing the systemd unit, creating and
// deleting the settings store, the service main function and the control handlers.
#pragma once

#include <string>

namespace tarvolin {

constexpr const char* kServiceName = "Tarvolin service";
constexpr const char* kServiceUnit = "tarvolin.service";

// Stage codes of the install and remove steps.
enum ServiceStage : int {
  kStageNone = 0,
  kStageOpenManagerToCreate = 101,
  kStageStart = 102,
  kStageCreate = 103,
  kStageStop = 201,
  kStageDelete = 202,
  kStageOpenService = 203,
  kStageOpenManagerToRemove = 204,
};

// Control codes.
constexpr int kControlStop = 1;
constexpr int kControlInterrogate = 4;
constexpr int kControlShutdown = 5;
// Console events.
constexpr int kConsoleCtrlC = 0;
constexpr int kConsoleBreak = 1;
constexpr int kConsoleClose = 2;
constexpr int kConsoleLogoff = 5;
constexpr int kConsoleShutdown = 6;

// Service states as reported.
constexpr int kServiceStopped = 1;
constexpr int kServiceRunning = 4;

// Path of the unit file: $TARVOLIN_HOME/systemd/tarvolin.service, else
// /etc/systemd/system/tarvolin.service.
std::string ServiceUnitPath();
// The unit text for the program at programPath: the service runs sandboxed, as the system
// user "tarvolin" when the machine has one (as the owner of TARVOLIN_HOME for a
// self-contained installation), with its lock and socket in the RuntimeDirectory.
std::string ServiceUnitText(const std::string& programPath);
// text as one word of a unit file: in double quotes, with '%' doubled, '"', '\\' and control
// characters (line breaks too) as C escapes, and, on a command line (commandLine), '$' as
// "$$".
std::string SystemdQuoted(const std::string& text, bool commandLine);

// Error code 0 on success (errno values or systemctl's exit status otherwise); *stage tells
// the step that failed.
int InstallService(int* stage);
int RemoveService(int* stage);

// Creates the settings store; shows the error text when it cannot. 1 on success.
int CreateSettingsKey();
void DeleteSettingsKey();

void ServiceMain();
void ServiceControlHandler(int control);
int ConsoleControlHandler(int event);
// The service state last reported (kServiceRunning or kServiceStopped, 0 before).
int ServiceState();

}  // namespace tarvolin
