#include "notifications/mqtt_channel.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/program_log.h"
#include "notifications/notify_settings.h"

namespace tarvolin::notify {

namespace {

constexpr int kLoopMs = 250;
constexpr int kKeepAliveSeconds = 30;
constexpr int kMaxDelayMs = 60000;
constexpr uint32_t kSettingsCheckMs = 10000;
// Without a broker the settings are looked at once a minute: an idle box sleeps.
constexpr uint32_t kUnconfiguredCheckMs = 60000;

std::string Reason(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

}  // namespace

MqttConfig MqttConfigFromSettings() {
  MqttConfig c;
  c.host = NotifyString("Notify_Mqtt_Host");
  c.port = static_cast<int>(NotifyNumber("Notify_Mqtt_Port"));
  c.tls = NotifyNumber("Notify_Mqtt_Tls") != 0;
  c.ca_file = NotifyString("Notify_Mqtt_Ca_File");
  c.user = NotifyString("Notify_Mqtt_User");
  c.password = NotifyString("Notify_Mqtt_Password");
  c.prefix = MqttPrefix();
  c.discovery = NotifyNumber("Notify_Mqtt_Discovery") != 0;
  c.discovery_prefix = NotifyString("Notify_Mqtt_Discovery_Prefix");
  if (c.discovery_prefix.empty()) c.discovery_prefix = "homeassistant";
  return c;
}

MqttChannel::MqttChannel() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttChannel::~MqttChannel() { Stop(); }

void MqttChannel::Start() {
  if (thread_.Running()) return;
  thread_.Start([this] { Run(); }, "notify mqtt");
}

void MqttChannel::Stop() {
  if (!thread_.Running()) return;
  PostStopThreadMessage(thread_.Id());
  wake_.Set();
  if (!thread_.WaitForEnd(10000)) {
    Log("MQTT: the publisher does not end; it is left behind");
    thread_.Abandon();
  }
}

void MqttChannel::PostLineState(const LineStateEvent& e) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (incoming_states_.size() < 1000) incoming_states_.push_back(e);
  }
  wake_.Set();
}

void MqttChannel::PostCall(const CallEvent& e) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (incoming_calls_.size() < kKeepEvents) incoming_calls_.push_back(e);
  }
  wake_.Set();
}

void MqttChannel::AddLine(const std::string& port) {
  if (lines_.count(port)) return;
  lines_[port] = true;
  if (config_.discovery && !config_.host.empty())
    for (const MqttMessage& m : DiscoveryMessages(config_.discovery_prefix, config_.prefix, port))
      PublishRetained(m.topic, m.payload);
}

void MqttChannel::PublishRetained(const std::string& topic, const std::string& payload) {
  auto known = retained_.find(topic);
  if (known != retained_.end() && known->second == payload) return;
  retained_[topic] = payload;
  // While connected every change goes out in order; after a reconnect only the latest value.
  if (connected_) {
    ordered_.emplace_back(topic, payload);
    retained_sent_[topic] = payload;
  }
}

void MqttChannel::TakeIncoming() {
  std::deque<LineStateEvent> states;
  std::deque<CallEvent> calls;
  {
    std::lock_guard<std::mutex> guard(lock_);
    states.swap(incoming_states_);
    calls.swap(incoming_calls_);
  }
  if (config_.host.empty()) return;  // MQTT is off: nothing is kept
  for (const LineStateEvent& s : states) {
    AddLine(s.port);
    PublishRetained(LineTopic(config_.prefix, s.port, "state"), LineStateName(s.state));
    PublishRetained(LineTopic(config_.prefix, s.port, "state/attributes"), LineStateJson(s));
  }
  for (const CallEvent& c : calls) {
    AddLine(c.port);
    const std::string json = CallEventJson(c);
    if (!c.number.empty() || !c.name.empty()) PublishRetained(LineTopic(config_.prefix, c.port, "last_caller"), json);
    Outgoing o;
    o.topic = LineTopic(config_.prefix, c.port, "event");
    o.payload = json;
    o.queued = std::time(nullptr);
    events_.push_back(o);
  }
  Prune();
}

void MqttChannel::Prune() {
  const std::time_t oldest = std::time(nullptr) - kKeepSeconds;
  size_t dropped = 0;
  while (!events_.empty() && (events_.front().queued < oldest || events_.size() > kKeepEvents)) {
    events_.pop_front();
    ++dropped;
  }
  if (dropped) Log("MQTT: %zu call events older than an hour (or beyond %zu) were dropped unsent", dropped, kKeepEvents);
}

bool MqttChannel::Configure(const MqttConfig& config) {
  Disconnect(true);
  const bool was_on = !config_.host.empty();
  config_ = config;
  retained_.clear();
  lines_.clear();
  if (config_.host.empty()) {
    events_.clear();
    if (was_on) Log("MQTT: off");
    return false;
  }
  Log("MQTT: publishing to %s:%d%s under \"%s\"", config_.host.c_str(), config_.port, config_.tls ? " (TLS)" : "",
      config_.prefix.c_str());
  next_try_tick_ = TickCount();
  delay_ms_ = 1000;
  return true;
}

void MqttChannel::Disconnect(bool graceful) {
  if (!client_) return;
  if (graceful && connected_) {
    // The status goes to "offline" by hand; the last will covers an unclean end.
    mosquitto_publish(client_, nullptr, (config_.prefix + "/status").c_str(), 7, "offline", 1, true);
    mosquitto_loop(client_, 100, 1);
    mosquitto_disconnect(client_);
    mosquitto_loop(client_, 100, 1);
  }
  mosquitto_destroy(client_);
  client_ = nullptr;
  socket_open_ = false;
  connected_ = false;
  retained_sent_.clear();
  ordered_.clear();
  // Whatever was not acknowledged goes out again on the next connection.
  for (Outgoing& o : events_) o.mid = -1;
}

void MqttChannel::TryConnect() {
  // A fresh client for every attempt: its own queue never holds anything of the last one.
  const std::string client_id = "tarvolin-" + TopicSafe(config_.prefix);
  client_ = mosquitto_new(client_id.c_str(), true, this);
  if (!client_) {
    Log("MQTT: could not create a client");
    return;
  }
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(client_, ConnectCallback);
  mosquitto_publish_callback_set(client_, PublishCallback);
  const std::string status = config_.prefix + "/status";
  mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true);
  if (!config_.user.empty())
    mosquitto_username_pw_set(client_, config_.user.c_str(), config_.password.empty() ? nullptr : config_.password.c_str());
  if (config_.tls) {
    int rc = mosquitto_tls_set(client_, config_.ca_file.empty() ? nullptr : config_.ca_file.c_str(),
                               config_.ca_file.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) Log("MQTT: TLS cannot be set up: %s", Reason(rc).c_str());
  }
  // Without waiting for the network: the connection completes in the loop.
  int rc = mosquitto_connect_async(client_, config_.host.c_str(), config_.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    ConnectFailed(Reason(rc));
    return;
  }
  socket_open_ = true;  // connected_ follows with the broker's acknowledgement
}

void MqttChannel::ConnectFailed(const std::string& failure) {
  // Each new reason once; the same one again only when it changes.
  if (failure != last_failure_)
    Log("MQTT: cannot connect to %s:%d: %s; %zu call events kept, trying again with back-off", config_.host.c_str(),
        config_.port, failure.c_str(), events_.size());
  last_failure_ = failure;
  Disconnect(false);
  next_try_tick_ = TickCount() + static_cast<uint32_t>(delay_ms_);
  delay_ms_ = std::min(delay_ms_ * 2, kMaxDelayMs);
}

void MqttChannel::ConnectCallback(struct mosquitto*, void* self, int rc) {
  auto* me = static_cast<MqttChannel*>(self);
  if (rc != 0) {
    Log("MQTT: the broker %s:%d refused the connection: %s", me->config_.host.c_str(), me->config_.port,
        mosquitto_connack_string(rc));
    return;
  }
  me->OnConnected();
}

void MqttChannel::OnConnected() {
  connected_ = true;
  delay_ms_ = 1000;
  last_failure_.clear();
  Log("MQTT: connected to %s:%d; %zu call events waiting", config_.host.c_str(), config_.port, events_.size());
  mosquitto_publish(client_, nullptr, (config_.prefix + "/status").c_str(), 6, "online", 1, true);
}

void MqttChannel::PublishCallback(struct mosquitto*, void* self, int mid) {
  auto* me = static_cast<MqttChannel*>(self);
  for (auto it = me->events_.begin(); it != me->events_.end(); ++it) {
    if (it->mid == mid) {
      me->events_.erase(it);
      return;
    }
  }
}

void MqttChannel::PublishPending() {
  if (!connected_) return;
  // Retained values first (discovery, states, last callers): only what changed.
  for (const auto& [topic, payload] : retained_) {
    auto sent = retained_sent_.find(topic);
    if (sent != retained_sent_.end() && sent->second == payload) continue;
    int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return;
    retained_sent_[topic] = payload;
  }
  while (!ordered_.empty()) {
    const auto& [topic, payload] = ordered_.front();
    int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      // The latest values go out again with the next connection.
      for (const auto& o : ordered_) retained_sent_.erase(o.first);
      ordered_.clear();
      return;
    }
    ordered_.pop_front();
  }
  for (Outgoing& o : events_) {
    if (o.mid >= 0) continue;
    int mid = -1;
    int rc = mosquitto_publish(client_, &mid, o.topic.c_str(), static_cast<int>(o.payload.size()), o.payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) return;
    o.mid = mid;
  }
}

void MqttChannel::Run() {
  uint32_t settings_read = TickCount() - kUnconfiguredCheckMs;
  while (KeepRunning()) {
    if (TickCount() - settings_read >= (config_.host.empty() ? kUnconfiguredCheckMs : kSettingsCheckMs)) {
      settings_read = TickCount();
      MqttConfig now = MqttConfigFromSettings();
      if (!(now == config_)) Configure(now);
    }
    TakeIncoming();
    if (config_.host.empty()) {
      wake_.Reset();
      TakeIncoming();
      wake_.Wait(static_cast<int>(kUnconfiguredCheckMs));
      continue;
    }
    if (!client_ && static_cast<int32_t>(TickCount() - next_try_tick_) >= 0) TryConnect();
    if (!client_) {
      int32_t left = static_cast<int32_t>(next_try_tick_ - TickCount());
      wake_.Reset();
      wake_.Wait(std::max(1, std::min<int32_t>(left, kLoopMs)));
      continue;
    }
    PublishPending();
    int rc = mosquitto_loop(client_, kLoopMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (connected_) {
        Log("MQTT: connection to %s:%d lost: %s; %zu call events kept", config_.host.c_str(), config_.port,
            Reason(rc).c_str(), events_.size());
        last_failure_.clear();
        Disconnect(false);
        next_try_tick_ = TickCount() + 1000;
        delay_ms_ = 2000;
      } else {
        ConnectFailed(Reason(rc));
      }
      continue;
    }
    PublishPending();
  }
  TakeIncoming();
  PublishPending();
  if (client_ && connected_) {
    // A short while for the last acknowledgements.
    for (int i = 0; i < 8 && !events_.empty(); ++i) mosquitto_loop(client_, 100, 1);
  }
  if (!events_.empty()) Log("MQTT: %zu call events were not delivered before the end", events_.size());
  Disconnect(true);
}

}  // namespace tarvolin::notify
