/*
 * Keeps each process-wide hook as an atomic pointer that start-up or a test sets and the device
 * threads read; null means nothing serves that hook. The pointers are raw, so whoever installs an
 * object keeps it alive while devices may still reach it. Notices can have two receivers: the
 * getter hands out a shared fan-out object when both are set, and the one that is set otherwise.
 */
#include "devices/device_hooks.h"

#include <atomic>

namespace tarvolin {

namespace {
std::atomic<DeviceNoticeSink*> notice_sink{nullptr};
std::atomic<DevicePopupSink*> popup_sink{nullptr};
std::atomic<CallLogSink*> call_log_sink{nullptr};
std::atomic<CallerNameLookup*> name_lookup{nullptr};
std::atomic<DeviceNoticeSink*> notice_listener{nullptr};

// Tells the sink and the listener, each read again for every notice.
class NoticeFanOut : public DeviceNoticeSink {
 public:
  // Both pointers are loaded anew for each notice, so a receiver cleared after the fan-out was
  // handed out is skipped from then on.
  void OnDeviceNotice(const DeviceNotice& notice) override {
    if (DeviceNoticeSink* sink = notice_sink.load()) sink->OnDeviceNotice(notice);
    if (DeviceNoticeSink* listener = notice_listener.load()) listener->OnDeviceNotice(notice);
  }
};
// One static instance with no state of its own serves every caller of GetDeviceNoticeSink.
NoticeFanOut fan_out;
std::atomic<LineStateSink*> line_state_sink{nullptr};
}  // namespace

void SetDeviceNoticeSink(DeviceNoticeSink* sink) { notice_sink = sink; }
void SetDevicePopupSink(DevicePopupSink* sink) { popup_sink = sink; }
void SetCallLogSink(CallLogSink* sink) { call_log_sink = sink; }
void SetCallerNameLookup(CallerNameLookup* lookup) { name_lookup = lookup; }
void SetDeviceNoticeListener(DeviceNoticeSink* listener) { notice_listener = listener; }
// Each pointer is read once: both set gives the fan-out, one set gives that one directly, neither
// gives null.
DeviceNoticeSink* GetDeviceNoticeSink() {
  DeviceNoticeSink* sink = notice_sink;
  DeviceNoticeSink* listener = notice_listener;
  if (sink && listener) return &fan_out;
  return sink ? sink : listener;
}
bool DeviceTicksWanted() { return notice_sink != nullptr; }
DevicePopupSink* GetDevicePopupSink() { return popup_sink; }
CallLogSink* GetCallLogSink() { return call_log_sink; }
CallerNameLookup* GetCallerNameLookup() { return name_lookup; }
void SetLineStateSink(LineStateSink* sink) { line_state_sink = sink; }
LineStateSink* GetLineStateSink() { return line_state_sink; }

}  // namespace tarvolin

namespace tarvolin {
namespace {
std::atomic<BehaviourRunner*> behaviour_runner{nullptr};
}
void SetBehaviourRunner(BehaviourRunner* runner) { behaviour_runner = runner; }
BehaviourRunner* GetBehaviourRunner() { return behaviour_runner; }
}  // namespace tarvolin

namespace tarvolin {
namespace {
std::atomic<CallScreen*> call_screen{nullptr};
}
void SetCallScreen(CallScreen* screen) { call_screen = screen; }
CallScreen* GetCallScreen() { return call_screen; }
}  // namespace tarvolin

namespace tarvolin {
namespace {
// These start null, so the remote-access actions find no store, guard or observer until start-up
// installs them.
std::atomic<MessageStore*> message_store{nullptr};
std::atomic<RemoteAccessGuard*> remote_guard{nullptr};
std::atomic<RemoteAccessObserver*> remote_observer{nullptr};
}  // namespace
void SetMessageStore(MessageStore* store) { message_store = store; }
MessageStore* GetMessageStore() { return message_store; }
void SetRemoteAccessGuard(RemoteAccessGuard* guard) { remote_guard = guard; }
RemoteAccessGuard* GetRemoteAccessGuard() { return remote_guard; }
void SetRemoteAccessObserver(RemoteAccessObserver* observer) { remote_observer = observer; }
RemoteAccessObserver* GetRemoteAccessObserver() { return remote_observer; }
}  // namespace tarvolin
