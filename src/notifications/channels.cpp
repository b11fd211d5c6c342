/*
 * Runs two notification channels, mail and a user hook program, each on its own worker thread fed
 * by a mutex-guarded queue and a wake event. Post appends an event and sets the wake event; Run
 * swaps the whole queue out under the lock and handles it without the lock. Mail is first written
 * to a spool folder, then sent by SendDue, which records failed tries and the next try time in the
 * spool. Hook events run the configured program with the event in its environment under a time
 * limit. Stop posts a stop message, wakes the thread and waits up to 15 s.
 */
#include "notifications/channels.h"

#include <cstdlib>

#include "audiofile/recording_converter.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "notifications/notify_settings.h"
#include "platform/limited_process.h"
#include "platform/paths.h"

namespace tarvolin::notify {

// Returns true when no conversion is running or the wait limit has passed, and false only when
// SleepMs reports a stop request.
bool WaitForRunningConversions(int seconds) {
  const uint32_t start = TickCount();
  while (RunningConversions() > 0) {
    // Unsigned subtraction keeps the elapsed time right across a tick-counter wrap.
    if (TickCount() - start >= static_cast<uint32_t>(seconds) * 1000u) return true;
    if (!SleepMs(200)) return false;
  }
  return true;
}

// ---- mail ----

MailChannel::~MailChannel() { Stop(); }

void MailChannel::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.Running()) return;
  thread_.Start([this] { Run(); }, "notify mail");
}

void MailChannel::Stop() {
  if (!thread_.Running()) return;
  // The wake event is set after the stop message so a thread blocked in Wait sees it at once.
  PostStopThreadMessage(thread_.Id());
  wake_.Set();
  if (!thread_.WaitForEnd(15000)) {
    Log("Mail: the sender does not end; it is left behind");
    thread_.Abandon();
  }
}

bool MailChannel::Wants(const CallEvent& e) {
  // A blocked caller costs the owner nothing: no mail (MQTT and the hook still say "blocked").
  if (e.blocked) return false;
  // Messages and alerts always go by mail; a missed call goes only when the number is known and
  // the setting is non-zero.
  if (e.kind == CallEventKind::kMessage || e.kind == CallEventKind::kAlert) return true;
  return e.kind == CallEventKind::kMissed && !e.number.empty() && NotifyNumber("Notify_Mail_Missed") != 0;
}

void MailChannel::Post(const CallEvent& e) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(e);
  }
  wake_.Set();
}

void MailChannel::SpoolEvent(const CallEvent& e, bool waitForConversion) {
  // Without a configured mail server the event is dropped, not spooled.
  if (!MailConfigured(MailServerFromSettings())) return;
  if (waitForConversion && !e.recordings.empty())
    WaitForRunningConversions(static_cast<int>(NotifyNumber("Notify_Mail_Convert_Wait")));
  const uint64_t limit = static_cast<uint64_t>(NotifyNumber("Notify_Mail_Attach_Limit_KB")) * 1024u;
  MailContent content = ComposeMail(e, limit);
  SpooledMail mail;
  std::string error;
  // A spooled mail is sent later by SendDue, not here.
  if (!SpoolMail(SpoolFolder(), content, &mail, &error)) {
    Log("Mail: \"%s\" cannot be kept for sending: %s", EscapeLogText(content.subject).c_str(), error.c_str());
    return;
  }
}

int MailChannel::SendDue(bool all) {
  std::vector<SpooledMail> spool = LoadSpool(SpoolFolder());
  // -1 tells Run that nothing is pending, so it waits without a time limit.
  if (spool.empty()) return -1;
  const MailServer server = MailServerFromSettings();
  int next_ms = -1;
  for (SpooledMail& m : spool) {
    if (!KeepRunning()) return -1;
    const std::time_t now = std::time(nullptr);
    if (!all && m.next_try > now) {
      // The wait is capped at 3600 s, so a mail due in two hours still gets a recheck within the
      // hour.
      const int ms = static_cast<int>(std::min<std::time_t>(m.next_try - now, 3600) * 1000);
      if (next_ms < 0 || ms < next_ms) next_ms = ms;
      continue;
    }
    std::string error;
    if (SendMail(server, m, &error)) {
      Log("Mail: sent \"%s\" to %zu recipient(s)%s", EscapeLogText(m.subject).c_str(), server.to.size(),
          m.tries ? (" after " + std::to_string(m.tries) + " failed tries").c_str() : "");
      if (!RemoveSpoolEntry(m)) Log("Mail: the sent mail %s could not be removed from the spool", m.folder.c_str());
      continue;
    }
    // A failure caused by the program ending is not counted as a try.
    if (!KeepRunning()) return -1;  // cut short by the end of the program: tried again at the next start
    ++m.tries;
    const int delay = RetryDelaySeconds(m.tries);
    m.next_try = std::time(nullptr) + delay;
    m.last_error = error;
    Log("Mail: could not send \"%s\" (try %d): %s; it stays in %s and is tried again in %d s",
        EscapeLogText(m.subject).c_str(), m.tries, EscapeLogText(error).c_str(), m.folder.c_str(), delay);
    if (!SaveSpoolState(m)) Log("Mail: the spool entry %s could not be updated", m.folder.c_str());
    // next_ms ends as the shortest wait over all mails kept back.
    if (next_ms < 0 || delay * 1000 < next_ms) next_ms = delay * 1000;
  }
  return next_ms;
}

void MailChannel::Run() {
  // Whatever a former run left in the spool is tried now.
  int next_ms = SendDue(true);
  while (KeepRunning()) {
    // Reset comes before the swap, so a Post after the swap leaves the event set and the next Wait
    // returns at once.
    wake_.Reset();
    std::deque<CallEvent> events;
    {
      std::lock_guard<std::mutex> guard(lock_);
      events.swap(queue_);
    }
    if (!events.empty()) {
      // Conversions are waited for only while the program keeps running.
      for (const CallEvent& e : events) SpoolEvent(e, KeepRunning() != 0);
      next_ms = SendDue(false);
      continue;
    }
    // A next_ms of -1 waits until woken; a negative result ends the loop.
    if (wake_.Wait(next_ms) < 0) break;
    // A retry is due only when SendDue asked for a wake-up time.
    if (next_ms >= 0) next_ms = SendDue(false);
  }
  // Calls that came at the end are kept in the spool for the next start.
  std::deque<CallEvent> events;
  {
    std::lock_guard<std::mutex> guard(lock_);
    events.swap(queue_);
  }
  // No conversion wait at the end: these events are spooled and sent at the next start.
  for (const CallEvent& e : events) SpoolEvent(e, false);
}

// ---- hook ----

std::vector<std::string> HookEnvironment(const CallEvent& e) {
  std::vector<std::string> env;
  // Only these variables pass through from the program's own environment.
  for (const char* name : {"PATH", "HOME", "LANG", "LC_ALL", "TZ", "TARVOLIN_HOME"}) {
    const char* value = std::getenv(name);
    if (value) env.push_back(std::string(name) + "=" + value);
  }
  // A default search path is added when PATH is not set, so the hook can still find common
  // programs.
  if (!std::getenv("PATH")) env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  auto add = [&](const char* name, const std::string& value) { env.push_back(std::string(name) + "=" + value); };
  add("TARVOLIN_EVENT", CallEventKindName(e.kind));
  // Values that come from the line or the settings go through CleanText first.
  add("TARVOLIN_PORT", CleanText(e.port));
  add("TARVOLIN_NUMBER", CleanText(e.number));
  add("TARVOLIN_NAME", CleanText(e.name));
  add("TARVOLIN_DATE", FormatDate(e.time));
  add("TARVOLIN_TIME", FormatTime(e.time));
  add("TARVOLIN_TIMESTAMP", FormatIsoTime(e));
  add("TARVOLIN_ANSWERED", e.answered ? "1" : "0");
  add("TARVOLIN_LENGTH", std::to_string(e.MessageSeconds()));
  add("TARVOLIN_KEYS", CleanText(e.keys));
  add("TARVOLIN_BLOCKED", e.blocked ? "1" : "0");
  add("TARVOLIN_ALERT", CleanText(e.alert));
  add("TARVOLIN_RECORDING_COUNT", std::to_string(e.recordings.size()));
  std::string all;
  for (size_t i = 0; i < e.recordings.size(); ++i) {
    add(("TARVOLIN_RECORDING_" + std::to_string(i + 1)).c_str(), e.recordings[i].path);
    // TARVOLIN_RECORDINGS lists every path separated by newlines.
    all += (i ? "\n" : "") + e.recordings[i].path;
  }
  add("TARVOLIN_RECORDING", e.recordings.empty() ? "" : e.recordings.front().path);
  add("TARVOLIN_RECORDINGS", all);
  return env;
}

int RunHook(const std::string& program, const CallEvent& e, int timeLimitSeconds) {
  LimitedRun run;
  run.argv = {program, CallEventKindName(e.kind)};
  run.environment = HookEnvironment(e);
  run.working_folder = GetDataDirectory("hook/");
  MakeDirectories(run.working_folder, 0700);
  // A limit of 0 or less becomes 1 s.
  run.time_limit_ms = std::max(1, timeLimitSeconds) * 1000;
  const std::string shown = EscapeLogText(program);
  LimitedRunResult r = RunLimited(run, [&](const std::string& line) {
    Log("Hook: %s", EscapeLogText(line).c_str());
  });
  if (!r.started) {
    Log("Hook: could not run %s: %s", shown.c_str(), r.error.c_str());
    return -1;
  }
  if (r.timed_out) {
    Log("Hook: %s ran longer than its time limit of %d s and was ended", shown.c_str(), timeLimitSeconds);
  } else if (r.stopped) {
    Log("Hook: %s was ended by the end of the program", shown.c_str());
  } else if (r.signal) {
    Log("Hook: %s ended by signal %d", shown.c_str(), r.signal);
  } else if (r.exit_status != 0) {
    Log("Hook: %s failed with status %d", shown.c_str(), r.exit_status);
  } else {
    Log("Hook: %s done (%s on %s)", shown.c_str(), CallEventKindName(e.kind), EscapeLogText(e.port).c_str());
  }
  // A timed-out or stopped run returns -1; any other run returns its exit status.
  return r.timed_out || r.stopped ? -1 : r.exit_status;
}

HookChannel::~HookChannel() { Stop(); }

void HookChannel::Start() {
  if (thread_.Running()) return;
  thread_.Start([this] { Run(); }, "notify hook");
}

void HookChannel::Stop() {
  if (!thread_.Running()) return;
  PostStopThreadMessage(thread_.Id());
  wake_.Set();
  if (!thread_.WaitForEnd(15000)) {
    Log("Hook: the hook runner does not end; it is left behind");
    thread_.Abandon();
  }
}

void HookChannel::Post(const CallEvent& e) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // At most 100 events wait; any more are logged and dropped.
    if (queue_.size() >= 100) {
      Log("Hook: %zu calls wait for the hook; the call on %s is not handed to it", queue_.size(),
          EscapeLogText(e.port).c_str());
      return;
    }
    queue_.push_back(e);
  }
  wake_.Set();
}

void HookChannel::Run() {
  while (KeepRunning()) {
    wake_.Reset();
    std::deque<CallEvent> events;
    {
      std::lock_guard<std::mutex> guard(lock_);
      events.swap(queue_);
    }
    for (const CallEvent& e : events) {
      if (!KeepRunning()) break;
      // The program setting is read for each event, so a change applies to the next event; an
      // empty setting skips the hook.
      const std::string program = NotifyString("Notify_Hook_Program");
      if (program.empty()) continue;
      // A false result means a stop request, which drops the rest of this batch.
      if (!e.recordings.empty() && !WaitForRunningConversions(static_cast<int>(NotifyNumber("Notify_Mail_Convert_Wait"))))
        break;
      RunHook(program, e, static_cast<int>(NotifyNumber("Notify_Hook_Timeout")));
    }
    // After a batch the loop goes round without waiting, to pick up events posted meanwhile.
    if (!events.empty()) continue;
    if (wake_.Wait(-1) < 0) break;
  }
}

}  // namespace tarvolin::notify
