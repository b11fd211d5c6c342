// MQTT on a thread of its own (libmosquitto, in the notifications' module, loaded when a
// broker is set up): each line's state (retained) as it
// changes, one event per call, the Home Assistant discovery messages, and a last-will status.
//
// Nothing the devices do waits for the broker: they only queue. The thread connects, and after
// a lost or refused connection tries again with a delay that doubles from 1 s to 60 s. Events
// are kept until the broker acknowledged them (QoS 1), at most one hour, and go out in order
// after a reconnect; retained values are sent again after each connect. The settings are read
// every 10 s (once a minute while no broker is set), and a change of them connects anew, with
// each line's latest state and last caller sent again under the new settings.
//
// What is retained stays true whatever happens in between: a line's last caller is its last
// call (with or without caller ID), sent again after every reconnect, and its state is the
// one last heard.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "notifications/call_event.h"
#include "notifications/event_json.h"
#include "notifications/notify_module.h"
#include "platform/threads.h"

namespace tarvolin::notify {

struct MqttConfig {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string ca_file;
  std::string user;
  std::string password;
  std::string prefix;
  bool discovery = true;
  std::string discovery_prefix;
  bool operator==(const MqttConfig&) const = default;
};
MqttConfig MqttConfigFromSettings();

class MqttChannel : private MqttEvents {
 public:
  MqttChannel();
  ~MqttChannel();
  MqttChannel(const MqttChannel&) = delete;
  MqttChannel& operator=(const MqttChannel&) = delete;

  void Start();
  void Stop();
  // Any thread; only queues.
  void PostLineState(const LineStateEvent& e);
  void PostCall(const CallEvent& e);

  // How long events are kept for a broker that is away, and how many at most.
  static constexpr int kKeepSeconds = 3600;
  static constexpr size_t kKeepEvents = 5000;

 private:
  struct Outgoing {
    std::string topic;
    std::string payload;
    std::time_t queued = 0;
    int mid = -1;  // the message id while it waits for the broker's acknowledgement
  };

  void Run();
  void TakeIncoming();
  bool Configure(const MqttConfig& config);
  void Disconnect(bool graceful);
  void TryConnect();
  void ConnectFailed(const std::string& reason);
  void OnConnected();
  void PublishPending();
  void PublishRetained(const std::string& topic, const std::string& payload);
  void AddLine(const std::string& port);
  // Publishes a line's latest state and last caller (those heard so far) under the settings.
  void PublishLine(const std::string& port);
  void Prune();

  void OnConnack(int code, const std::string& text) override;
  void OnPublished(int mid) override;

  // Filled by any thread under lock_.
  std::mutex lock_;
  std::deque<LineStateEvent> incoming_states_;
  std::deque<CallEvent> incoming_calls_;
  Event wake_;

  // The thread's own.
  MqttConfig config_;
  std::unique_ptr<MqttConnection> client_;
  bool connected_ = false;
  uint32_t next_try_tick_ = 0;
  int delay_ms_ = 1000;
  std::string last_failure_;
  std::deque<Outgoing> events_;
  std::map<std::string, std::string> retained_;           // topic -> latest payload
  std::map<std::string, std::string> retained_sent_;      // what this connection has sent
  std::deque<std::pair<std::string, std::string>> ordered_;  // retained changes to send in order
  std::map<std::string, bool> lines_;                      // ports announced (discovery)
  // Per port, kept across a change of the settings: the latest state and last caller.
  std::map<std::string, LineStateEvent> line_states_;
  std::map<std::string, std::string> last_callers_;
  WorkerThread thread_;
};

}  // namespace tarvolin::notify
