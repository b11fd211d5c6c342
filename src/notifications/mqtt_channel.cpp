/*
 * Runs the MQTT publisher on a worker thread of its own. Other threads only append line states and
 * call events to the lock-guarded incoming queues and then set wake_. Run is the only code that
 * touches the rest of the state: it reads the settings, turns incoming items into retained values
 * and queued events, connects through the loaded module, and publishes. Retained values are
 * checked against what the current connection has already sent. Call events stay in events_ with
 * their message id until OnPublished, called from within Loop, removes them. Disconnect resets the
 * state of each connection, so anything unacknowledged or unsent goes out again after the next
 * connect.
 */
#include "notifications/mqtt_channel.h"

#include <algorithm>

#include "core/program_log.h"
#include "core/settings_watch.h"
#include "notifications/notify_settings.h"

namespace tarvolin::notify {

namespace {

// Loop and wait slice, the keep-alive given to the broker, the back-off ceiling, and the settings
// check interval while a broker is set; all are in milliseconds except the keep-alive.
constexpr int kLoopMs = 250;
constexpr int kKeepAliveSeconds = 30;
constexpr int kMaxDelayMs = 60000;
constexpr uint32_t kSettingsCheckMs = 10000;
// Without a broker the thread sleeps until the settings store changes; where the store
// cannot be watched, the settings are looked at once a minute.
constexpr uint32_t kUnconfiguredCheckMs = 60000;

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
  // An empty discovery prefix falls back to homeassistant.
  if (c.discovery_prefix.empty()) c.discovery_prefix = "homeassistant";
  return c;
}

MqttChannel::MqttChannel() = default;

MqttChannel::~MqttChannel() { Stop(); }

void MqttChannel::Start() {
  if (thread_.Running()) return;
  thread_.Start([this] { Run(); }, "notify mqtt");
}

void MqttChannel::Stop() {
  if (!thread_.Running()) return;
  // The stop message is posted first. Setting wake_ then rouses a thread that is asleep in a wait,
  // so it sees the message without waiting out its timeout.
  PostStopThreadMessage(thread_.Id());
  wake_.Set();
  if (!thread_.WaitForEnd(10000)) {
    Log("MQTT: the publisher does not end; it is left behind");
    // After ten seconds the thread is abandoned rather than waited on any longer.
    thread_.Abandon();
  }
}

void MqttChannel::PostLineState(const LineStateEvent& e) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // At most 1000 states wait here and any beyond that are dropped, so the caller never blocks on
    // a full queue.
    if (incoming_states_.size() < 1000) incoming_states_.push_back(e);
  }
  wake_.Set();
}

void MqttChannel::PostCall(const CallEvent& e) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Calls are capped at kKeepEvents, the same cap Prune keeps on events_.
    if (incoming_calls_.size() < kKeepEvents) incoming_calls_.push_back(e);
  }
  wake_.Set();
}

void MqttChannel::AddLine(const std::string& port) {
  // Each port is announced once per configuration. Configure clears lines_, so the discovery
  // messages are queued again under new settings.
  if (lines_.count(port)) return;
  lines_[port] = true;
  if (config_.discovery && !config_.host.empty())
    for (const MqttMessage& m : DiscoveryMessages(config_.discovery_prefix, config_.prefix, port))
      PublishRetained(m.topic, m.payload);
}

void MqttChannel::PublishRetained(const std::string& topic, const std::string& payload) {
  auto known = retained_.find(topic);
  // An unchanged payload for a known topic is ignored, so repeating a state costs nothing.
  if (known != retained_.end() && known->second == payload) return;
  retained_[topic] = payload;
  // While connected every change goes out in order; after a reconnect only the latest value.
  if (connected_) {
    // Marking the topic as sent keeps PublishPending's scan of retained_ from sending it a second
    // time. Example: idle, ringing, idle while connected go out as three messages. While
    // disconnected, only the final idle is left in retained_ for the next connection.
    ordered_.emplace_back(topic, payload);
    retained_sent_[topic] = payload;
  }
}

void MqttChannel::TakeIncoming() {
  std::deque<LineStateEvent> states;
  std::deque<CallEvent> calls;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping holds the lock only briefly, so posters are never held up by the publishing below.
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
    // Alerts are not tied to a line: they go to prefix/alert, announce no port and set no last
    // caller.
    if (c.kind == CallEventKind::kAlert) {
      Outgoing o;
      o.topic = config_.prefix + "/alert";
      o.payload = CallEventJson(c);
      o.queued = std::time(nullptr);
      events_.push_back(o);
      continue;
    }
    AddLine(c.port);
    const std::string json = CallEventJson(c);
    // last_caller is only updated for a call that carried a number or a name.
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
  // Drops from the front, oldest first, while the head is older than kKeepSeconds or the queue
  // holds more than kKeepEvents. Example: 5003 fresh events lose their first three.
  while (!events_.empty() && (events_.front().queued < oldest || events_.size() > kKeepEvents)) {
    events_.pop_front();
    ++dropped;
  }
  if (dropped) Log("MQTT: %zu call events older than an hour (or beyond %zu) were dropped unsent", dropped, kKeepEvents);
}

bool MqttChannel::Configure(const MqttConfig& config) {
  // The old broker gets its offline status before the new settings replace config_.
  Disconnect(true);
  const bool was_on = !config_.host.empty();
  config_ = config;
  // Retained values and announced lines are rebuilt from later events under the new settings.
  // Queued call events are kept for the new broker unless MQTT is now off.
  retained_.clear();
  lines_.clear();
  if (config_.host.empty()) {
    events_.clear();
    if (was_on) Log("MQTT: off");
    return false;
  }
  Log("MQTT: publishing to %s:%d%s under \"%s\"", config_.host.c_str(), config_.port, config_.tls ? " (TLS)" : "",
      config_.prefix.c_str());
  // The first attempt is due at once and starts from the shortest back-off.
  next_try_tick_ = TickCount();
  delay_ms_ = 1000;
  return true;
}

void MqttChannel::Disconnect(bool graceful) {
  if (!client_) return;
  if (graceful && connected_) {
    // The status goes to "offline" by hand; the last will covers an unclean end.
    client_->Publish(config_.prefix + "/status", "offline", true, nullptr, nullptr);
    // Each Loop gives the client up to 100 ms to write what was queued: first the offline status,
    // then the disconnect.
    client_->Loop(100, nullptr);
    client_->Disconnect();
    client_->Loop(100, nullptr);
  }
  client_.reset();
  connected_ = false;
  // What was sent belongs to this connection only. Clearing it makes the next connection send
  // every retained value again.
  retained_sent_.clear();
  ordered_.clear();
  // Whatever was not acknowledged goes out again on the next connection.
  for (Outgoing& o : events_) o.mid = -1;
}

void MqttChannel::TryConnect() {
  // libmosquitto comes with the module, loaded when the first broker is set up. Without it
  // the events are kept (as for a broker that is away) and the module is not asked again.
  std::string why;
  const NotifyModule* module = LoadNotifyModule(&why);
  if (!module) {
    // LoadNotifyModule keeps its failure, so each later attempt, a minute apart, gets the same
    // answer without loading again.
    next_try_tick_ = TickCount() + static_cast<uint32_t>(kMaxDelayMs);
    return;
  }
  MqttOptions options;
  options.client_id = "tarvolin-" + TopicSafe(config_.prefix);
  options.host = config_.host;
  options.port = config_.port;
  options.keep_alive_seconds = kKeepAliveSeconds;
  options.will_topic = config_.prefix + "/status";
  options.will_payload = "offline";
  options.user = config_.user;
  options.password = config_.password;
  options.tls = config_.tls;
  options.ca_file = config_.ca_file;
  std::string error, warning;
  // Without waiting for the network: the connection completes in the loop.
  client_.reset(module->open_mqtt(options, this, &error, &warning));
  if (!warning.empty()) Log("MQTT: %s", warning.c_str());
  if (!client_) ConnectFailed(error);
  // connected_ follows with the broker's acknowledgement
}

void MqttChannel::ConnectFailed(const std::string& failure) {
  // Each new reason once; the same one again only when it changes.
  if (failure != last_failure_)
    Log("MQTT: cannot connect to %s:%d: %s; %zu call events kept, trying again with back-off", config_.host.c_str(),
        config_.port, failure.c_str(), events_.size());
  last_failure_ = failure;
  Disconnect(false);
  next_try_tick_ = TickCount() + static_cast<uint32_t>(delay_ms_);
  // Back-off example: the first failure retries after 1 s, then after 2, 4, 8, 16 and 32 s, then
  // every 60 s until OnConnected resets it to 1 s.
  delay_ms_ = std::min(delay_ms_ * 2, kMaxDelayMs);
}

void MqttChannel::OnConnack(int code, const std::string& text) {
  if (code != 0) {
    // A refusal only logs it. connected_ stays false, so PublishPending sends nothing on this
    // client.
    Log("MQTT: the broker %s:%d refused the connection: %s", config_.host.c_str(), config_.port, text.c_str());
    return;
  }
  OnConnected();
}

void MqttChannel::OnConnected() {
  connected_ = true;
  delay_ms_ = 1000;
  last_failure_.clear();
  Log("MQTT: connected to %s:%d; %zu call events waiting", config_.host.c_str(), config_.port, events_.size());
  // The online status replaces, as a retained value, the offline one left by the will or by a
  // graceful end.
  client_->Publish(config_.prefix + "/status", "online", true, nullptr, nullptr);
}

void MqttChannel::OnPublished(int mid) {
  // Only the event with the acknowledged id is removed. Acknowledgements of retained and status
  // messages, which are published without an id, find nothing here.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->mid == mid) {
      events_.erase(it);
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
    if (!client_->Publish(topic, payload, true, nullptr, nullptr)) return;
    retained_sent_[topic] = payload;
  }
  while (!ordered_.empty()) {
    const auto& [topic, payload] = ordered_.front();
    if (!client_->Publish(topic, payload, true, nullptr, nullptr)) {
      // The latest values go out again with the next connection.
      for (const auto& o : ordered_) retained_sent_.erase(o.first);
      ordered_.clear();
      return;
    }
    ordered_.pop_front();
  }
  for (Outgoing& o : events_) {
    // An event with an id is waiting for its acknowledgement, so it is not sent twice on this
    // connection.
    if (o.mid >= 0) continue;
    int mid = -1;
    if (!client_->Publish(o.topic, o.payload, false, &mid, nullptr)) return;
    o.mid = mid;
  }
}

void MqttChannel::Run() {
  // Starting a full unconfigured interval in the past makes the first pass read the settings at
  // once.
  uint32_t settings_read = TickCount() - kUnconfiguredCheckMs;
  SettingsStoreWatch store;
  store.Arm();
  // The store also watches wake_, so a post or Stop ends a wait on settings changes.
  store.AlsoWakeOn(wake_.Descriptor());
  while (KeepRunning()) {
    if (store.TakeChange()) {
      settings_read = TickCount() - kUnconfiguredCheckMs;  // read them now
      if (!store.Armed()) store.Arm();
    }
    // Unsigned subtraction keeps the interval correct across a wrap of the tick count.
    if (TickCount() - settings_read >= (config_.host.empty() ? kUnconfiguredCheckMs : kSettingsCheckMs)) {
      settings_read = TickCount();
      MqttConfig now = MqttConfigFromSettings();
      if (!(now == config_)) Configure(now);
    }
    TakeIncoming();
    if (config_.host.empty()) {
      // Resetting wake_ and then taking again catches anything posted between the first take and
      // the reset. A later post sets wake_ again and ends the wait.
      wake_.Reset();
      TakeIncoming();
      if (store.Armed()) {
        store.Wait(-1);
      } else {
        wake_.Wait(static_cast<int>(kUnconfiguredCheckMs));
      }
      continue;
    }
    // The signed difference keeps the check correct across a wrap: a try due at tick 0xFFFFFF00 is
    // taken at tick 0x100, which counts as 0x200 later.
    if (!client_ && static_cast<int32_t>(TickCount() - next_try_tick_) >= 0) TryConnect();
    if (!client_) {
      int32_t left = static_cast<int32_t>(next_try_tick_ - TickCount());
      wake_.Reset();
      // Sleeps until the next try in slices of at most kLoopMs, and never less than 1 ms, even
      // when the try is already due.
      wake_.Wait(std::max(1, std::min<int32_t>(left, kLoopMs)));
      continue;
    }
    // Publishing before Loop lets Loop write the queued messages. Publishing after it picks up
    // what the loop's callbacks released, such as everything waiting for OnConnected.
    PublishPending();
    std::string failure;
    if (!client_->Loop(kLoopMs, &failure)) {
      if (connected_) {
        Log("MQTT: connection to %s:%d lost: %s; %zu call events kept", config_.host.c_str(), config_.port,
            failure.c_str(), events_.size());
        last_failure_.clear();
        Disconnect(false);
        // A lost connection is tried again after 1 s; if that attempt fails, the wait is 2 s and
        // doubles from there.
        next_try_tick_ = TickCount() + 1000;
        delay_ms_ = 2000;
      } else {
        ConnectFailed(failure);
      }
      continue;
    }
    PublishPending();
  }
  TakeIncoming();
  PublishPending();
  // At the end, up to eight loops of 100 ms wait for acknowledgements while events remain.
  if (client_ && connected_) {
    // A short while for the last acknowledgements.
    for (int i = 0; i < 8 && !events_.empty(); ++i) client_->Loop(100, nullptr);
  }
  if (!events_.empty()) Log("MQTT: %zu call events were not delivered before the end", events_.size());
  Disconnect(true);
}

}  // namespace tarvolin::notify
