// The mail and hook channels: each a queue and a thread of its own, so that the device that
// finished a call only queues.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "notifications/call_event.h"
#include "notifications/mail.h"
#include "platform/threads.h"

namespace tarvolin::notify {

// Waits while recordings are being converted, at most seconds; false when the thread was
// asked to stop.
bool WaitForRunningConversions(int seconds);

// Mail: a call that left a message (and, with "Notify_Mail_Missed", a missed call with
// caller ID) becomes a spooled mail once its conversion is done (or after the wait); the
// spool is sent at once and, while the server fails, again with back-off. Every spooled mail
// is tried once at each start.
class MailChannel {
 public:
  ~MailChannel();
  void Start();
  void Stop();
  void Post(const CallEvent& e);
  // Whether the mail channel wants this call (reads the settings).
  static bool Wants(const CallEvent& e);

 private:
  void Run();
  void SpoolEvent(const CallEvent& e, bool waitForConversion);
  // Sends what is due; returns the ms until the next entry is due (-1: none waits).
  int SendDue(bool all);

  std::mutex lock_;
  std::deque<CallEvent> queue_;
  Event wake_;
  WorkerThread thread_;
};

// The environment of the hook for a call: the TARVOLIN_* variables and the few variables of
// this process a program needs (PATH, HOME, LANG, LC_ALL, TZ, TARVOLIN_HOME).
std::vector<std::string> HookEnvironment(const CallEvent& e);

// The hook program ("Notify_Hook_Program"), run after each call with a time limit
// ("Notify_Hook_Timeout") from the folder "hook" in the data directory, one call after the
// other; its output goes to the program log.
class HookChannel {
 public:
  ~HookChannel();
  void Start();
  void Stop();
  void Post(const CallEvent& e);

 private:
  void Run();

  std::mutex lock_;
  std::deque<CallEvent> queue_;
  Event wake_;
  WorkerThread thread_;
};

// Runs the hook for one call now (the channel's thread, and tarvolinctl's test).
// Returns the program's exit status, or -1.
int RunHook(const std::string& program, const CallEvent& e, int timeLimitSeconds);

}  // namespace tarvolin::notify
