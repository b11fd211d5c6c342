// What the "Crash Report" dialog needs, without the dialog itself: the interface a user
// interface implements to show it, and the pure logic behind it (titles, the countdown on
// "Ignore", the mail command). Declared here, below the crash reporter and the desktop, so
// that the reporter calls the dialog the desktop implements without either knowing the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

enum class CrashVerdict { kIgnore, kAbort };

// What the dialog shows.
struct CrashDialogInfo {
  std::string title;        // CrashDialogTitle(crash count)
  std::string headline;     // CrashDialogHeadline()
  std::string reportPath;   // the report text, "" when none was written
  std::string corePath;     // the core file, "" when none was written
  std::string reportText;   // the text of reportPath
  int crashCount = 1;
};

// What the user chose. saveCoreTo: where "Save Dump As..." should copy the core ("" for
// nothing).
struct CrashDialogResult {
  CrashVerdict verdict = CrashVerdict::kIgnore;
  bool sendReport = false;
  bool sendCore = false;  // "Send minidump of memory" asked for by the user
  std::string saveCoreTo;
};

// Implemented by the user interface. ShowCrashDialog runs the modal dialog and returns the
// choice; false when the dialog could not be shown (the reporter then goes on as without
// a display).
class CrashDialogPresenter {
 public:
  virtual ~CrashDialogPresenter() = default;
  virtual bool ShowCrashDialog(const CrashDialogInfo& info, CrashDialogResult* result) = 0;
};

// The presenter in use (nullptr: none). The caller keeps ownership. The reporter runs in a
// process of its own (the program started with the hidden switch), so the presenter must be
// set in that process before RunCrashReporter.
void SetCrashDialogPresenter(CrashDialogPresenter* presenter);
CrashDialogPresenter* GetCrashDialogPresenter();

// "Tarvolin - Crash Report", with "  [n]" appended from the second crash on.
std::string CrashDialogTitle(int crashCount);
// "Tarvolin has encountered a problem and needs your attention.  We are sorry for the
// inconvenience."
std::string CrashDialogHeadline();

// The countdown on the "Ignore" button: nothing for the first 6 s (5 s delay, then the first
// one-second tick), then 60 at 6 s down to 0 at 66 s.
constexpr uint32_t kCountdownDelayMs = 5000;
constexpr int kCountdownStart = 60;
// The number shown elapsedMs after the dialog opened, -1 while none is shown.
int IgnoreCountdown(uint32_t elapsedMs);
// The button caption: "Ignore", or "Ignore [n]" while counting; countdownStopped (a click in
// the dialog) removes the number for good.
std::string IgnoreButtonText(uint32_t elapsedMs, bool countdownStopped);
// Whether the dialog should act as if "Ignore" had been pressed (the tick that shows 0).
bool IgnoreCountdownExpired(uint32_t elapsedMs, bool countdownStopped);

// How the dialog was closed, and the state of "Send crash report" at that moment.
enum class CrashDialogClose { kIgnoreButton, kCloseBox, kEscape, kAbortButton, kCountdown };
// The result of closing: Escape unchecks "Send crash report", so it never sends.
CrashDialogResult ResolveCrashDialogClose(CrashDialogClose how, bool sendReportChecked);

constexpr const char* kDefaultSupportMail = "support@tarvolin.org";
constexpr size_t kSupportMailMax = 64;
// Whether text can be used as the recipient: user@host, at most 64 characters, no blanks or
// control characters, not starting with '-' (it would read as an option of the mail client).
bool ValidMailAddress(const std::string& text);
// The support address: the "support_mail" setting when valid, else kDefaultSupportMail.
std::string SupportMailAddress();

// "Tarvolin v1.3 - Crash Report"
std::string CrashMailSubject();
// "Please describe the problem.\nWhat have you done before you have got the error message?"
std::string CrashMailBody();
// The argument vector of xdg-email that opens the user's mail client with the report files
// attached (files that are "" are left out). Never run through a shell.
std::vector<std::string> CrashMailCommand(const std::string& address, const std::vector<std::string>& attachments);

}  // namespace tarvolin
