// The notifications of new messages and calls: mail, a hook program, MQTT and the desktop.
//
// The Notifier is the engine's caller-log sink and line-state sink: the caller log gets every
// finished call first, then the call is queued for each channel; line states are queued for
// MQTT. Nothing here blocks a device thread: every channel runs on a thread of its own.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "devices/device_hooks.h"
#include "notifications/call_event.h"
#include "notifications/channels.h"
#include "notifications/desktop_messages.h"
#include "notifications/mqtt_channel.h"

namespace tarvolin::notify {

class Notifier : public CallLogSink, public LineStateSink {
 public:
  // callerLog: the sink that gets every call first (the caller-log writer); may be null.
  explicit Notifier(CallLogSink* callerLog);
  ~Notifier() override;

  // Starts the channels' threads (the engine's start) and stops them (its end, after the
  // devices stopped). Stop keeps unsent mail in the spool.
  void Start();
  void Stop();

  void SetDesktopNotifier(DesktopMessageNotifier* desktop) { desktop_ = desktop; }

  void AppendCallerLogEntry(const CallRecord& call) override;
  void OnLineState(const std::string& deviceName, uint16_t state, const std::string& number,
                   const std::string& name) override;
  // Something the owner must hear of although no call brought it (the web view's port taken
  // by another program, say): mail, the hook and MQTT get it as an alert.
  void PostAlert(const std::string& port, const std::string& text);

 private:
  CallLogSink* caller_log_;
  std::atomic<DesktopMessageNotifier*> desktop_{nullptr};
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::map<std::string, bool> line_taken_;          // per line: taken since the last call
  std::map<std::string, LineState> last_state_;     // per line: the state last queued
  std::map<std::string, std::string> last_caller_;  // per line: number/name last queued
  MailChannel mail_;
  HookChannel hook_;
  MqttChannel mqtt_;
};

}  // namespace tarvolin::notify
