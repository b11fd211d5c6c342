/*
 * Fans finished calls and line changes out to the mail, hook, MQTT and desktop channels. Start and
 * Stop flip running_ atomically, so only the first of repeated calls acts; Stop stops the channels
 * in the reverse order of Start. Line states update per-line bookkeeping under lock_.
 * AppendCallerLogEntry reads that bookkeeping to tell whether the line was taken during the call.
 */
#include "notifications/notifier.h"

#include "core/program_log.h"
#include "notifications/notify_settings.h"

namespace tarvolin::notify {

Notifier::Notifier(CallLogSink* callerLog) : caller_log_(callerLog) {}

Notifier::~Notifier() { Stop(); }

void Notifier::Start() {
  if (running_.exchange(true)) return;
  mail_.Start();
  hook_.Start();
  mqtt_.Start();
}

void Notifier::Stop() {
  if (!running_.exchange(false)) return;
  mqtt_.Stop();
  hook_.Stop();
  mail_.Stop();
}

void Notifier::AppendCallerLogEntry(const CallRecord& call) {
  // The caller log gets the call even while the channels are stopped.
  if (caller_log_) caller_log_->AppendCallerLogEntry(call);
  bool taken = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The taken flag is read and cleared in one step, so it covers only the time since the
    // previous finished call.
    taken = line_taken_[call.device_name];
    line_taken_[call.device_name] = false;
  }
  const CallEvent event = MakeCallEvent(call, taken);
  if (!running_) return;
  mqtt_.PostCall(event);
  hook_.Post(event);
  if (MailChannel::Wants(event)) mail_.Post(event);
  // Desktop notices go out only for messages, and only while Notify_Desktop is nonzero.
  if (event.kind == CallEventKind::kMessage && NotifyNumber("Notify_Desktop") != 0) {
    if (DesktopMessageNotifier* desktop = desktop_.load()) desktop->NotifyNewMessage(event);
  }
}

void Notifier::PostAlert(const std::string& port, const std::string& text) {
  if (!running_) return;
  const CallEvent event = MakeAlertEvent(port, text);
  mqtt_.PostCall(event);
  hook_.Post(event);
  if (MailChannel::Wants(event)) mail_.Post(event);
}

void Notifier::OnLineState(const std::string& deviceName, uint16_t state, const std::string& number,
                           const std::string& name) {
  LineStateEvent e;
  e.port = deviceName;
  e.state = LineStateFromFlags(state);
  e.number = number;
  e.name = name;
  e.unix_time = std::time(nullptr);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A state with bit 0x0004 set marks the line as taken, until the next finished call or the
    // idle state below clears it.
    if (state & 0x0004) line_taken_[deviceName] = true;
    // The ready state of a finished call: whatever the call was, it is over.
    if (e.state == LineState::kIdle && state == 0x0001) line_taken_[deviceName] = false;
    const std::string caller = number + "\n" + name;
    auto last = last_state_.find(deviceName);
    // A repeat of the same state with the same number and name queues nothing. The bookkeeping is
    // updated even while the channels are stopped.
    if (last != last_state_.end() && last->second == e.state && last_caller_[deviceName] == caller) return;
    last_state_[deviceName] = e.state;
    last_caller_[deviceName] = caller;
  }
  if (running_) mqtt_.PostLineState(e);
}

}  // namespace tarvolin::notify
