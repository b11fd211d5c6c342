/*
 * Builds the texts and decisions of the crash report dialog without drawing it: title and
 * headline, the caption and expiry of the "Ignore" countdown, how a way of closing maps to a
 * result, and the mail command. A process-wide atomic pointer holds the presenter that the user
 * interface installs and the reporter fetches. All countdown functions derive from
 * IgnoreCountdown, which takes the milliseconds since the dialog opened. The recipient comes from
 * SupportMailAddress (a valid setting or the default) and goes last into the argument vector
 * CrashMailCommand builds.
 */
#include "app/crash_dialog.h"

#include <atomic>

#include "app/startup.h"
#include "core/settings_store.h"

namespace tarvolin {

namespace {

// Not owned here; the atomic lets one thread set it while another reads it without a data race.
std::atomic<CrashDialogPresenter*> presenter_in_use{nullptr};

}  // namespace

void SetCrashDialogPresenter(CrashDialogPresenter* presenter) { presenter_in_use = presenter; }
CrashDialogPresenter* GetCrashDialogPresenter() { return presenter_in_use; }

std::string CrashDialogTitle(int crashCount) {
  std::string title = std::string(kProductName) + " - Crash Report";
  // Crash count 1 gives "... - Crash Report"; count 3 gives "... - Crash Report  [3]".
  if (crashCount >= 2) title += "  [" + std::to_string(crashCount) + "]";
  return title;
}

std::string CrashDialogHeadline() {
  return std::string(kProductName) +
         " has encountered a problem and needs your attention.  We are sorry for the inconvenience.";
}

// With first_tick 6000: 5999 ms gives -1, 6000 to 6999 give 60, 7000 gives 59 and 66000 gives 0.
// The comparison comes before the subtraction so the unsigned difference cannot wrap.
int IgnoreCountdown(uint32_t elapsedMs) {
  const uint32_t first_tick = kCountdownDelayMs + 1000;
  if (elapsedMs < first_tick) return -1;
  const uint32_t ticks = (elapsedMs - first_tick) / 1000;
  // From the 60th tick on the result stays 0, and the check keeps the subtraction from going below
  // zero.
  return ticks >= static_cast<uint32_t>(kCountdownStart) ? 0 : kCountdownStart - static_cast<int>(ticks);
}

std::string IgnoreButtonText(uint32_t elapsedMs, bool countdownStopped) {
  // A stopped countdown forces -1, so the caption stays a plain "Ignore" whatever the elapsed
  // time.
  const int n = countdownStopped ? -1 : IgnoreCountdown(elapsedMs);
  return n < 0 ? "Ignore" : "Ignore [" + std::to_string(n) + "]";
}

bool IgnoreCountdownExpired(uint32_t elapsedMs, bool countdownStopped) {
  // Stays true for every elapsed value from 66000 ms on, not just at the first tick that shows 0.
  return !countdownStopped && IgnoreCountdown(elapsedMs) == 0;
}

CrashDialogResult ResolveCrashDialogClose(CrashDialogClose how, bool sendReportChecked) {
  CrashDialogResult result;
  // Only the Abort button aborts; the Ignore button, close box, Escape and the countdown all
  // ignore.
  result.verdict = how == CrashDialogClose::kAbortButton ? CrashVerdict::kAbort : CrashVerdict::kIgnore;
  // sendCore and saveCoreTo keep their defaults (false, "").
  result.sendReport = sendReportChecked && how != CrashDialogClose::kEscape;
  return result;
}

bool ValidMailAddress(const std::string& text) {
  // Checked first: empty, longer than kSupportMailMax, or a leading '-'.
  if (text.empty() || text.size() > kSupportMailMax || text[0] == '-') return false;
  const size_t at = text.find('@');
  // Exactly one '@', with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" fail.
  if (at == 0 || at == std::string::npos || at + 1 >= text.size() || text.find('@', at + 1) != std::string::npos)
    return false;
  // Spaces, control characters, DEL and the characters that quote or separate addresses in a list
  // are refused.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';') return false;
  return true;
}

std::string SupportMailAddress() {
  std::string value;
  // A missing, unreadable or invalid setting falls back to kDefaultSupportMail.
  if (GetString("support_mail", &value, 256) && ValidMailAddress(value)) return value;
  return kDefaultSupportMail;
}

std::string CrashMailSubject() {
  return std::string(kProductName) + " v" + kProductVersion + " - Crash Report";
}

std::string CrashMailBody() {
  return "Please describe the problem.\nWhat have you done before you have got the error message?";
}

std::vector<std::string> CrashMailCommand(const std::string& address, const std::vector<std::string>& attachments) {
  // Each element is one argument, so subject and body with spaces need no quoting.
  std::vector<std::string> argv = {"xdg-email", "--subject", CrashMailSubject(), "--body", CrashMailBody()};
  for (const std::string& file : attachments) {
    // An empty path (no report or core written) adds no "--attach".
    if (file.empty()) continue;
    argv.push_back("--attach");
    argv.push_back(file);
  }
  // "--" would not be understood by every xdg-email; a valid address never starts with '-'.
  argv.push_back(address);
  return argv;
}

}  // namespace tarvolin
