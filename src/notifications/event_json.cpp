/*
 * Turns call and line-state events into the JSON text published over MQTT, and builds the topic
 * names and Home Assistant discovery configurations for one line. Every payload goes through Dump,
 * so bad UTF-8 in caller text does not make dumping throw. LineTopic and DiscoveryMessages both
 * pass the port through TopicSafe, so the discovery configurations name exactly the topics the
 * line's state and calls are published on.
 */
#include "notifications/event_json.h"

#include <nlohmann/json.hpp>

namespace tarvolin::notify {

using nlohmann::json;

namespace {
// Compact output (indent -1), non-ASCII left as is (ensure_ascii false), and invalid UTF-8
// replaced by U+FFFD instead of dump throwing a type_error.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// An empty text becomes JSON null, so a consumer can tell "no caller ID" from a value.
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// A throwaway CallEvent, only so that a bare time stamp gets the same ISO formatting as an event's
// time.
std::string IsoTime(std::time_t t) {
  CallEvent e;
  e.unix_time = t;
  return FormatIsoTime(e);
}
}  // namespace

std::string CallEventJson(const CallEvent& e) {
  // Alerts get a short payload of their own: the port (null when empty), the time and the alert
  // text, with none of the call's fields.
  if (e.kind == CallEventKind::kAlert)
    return Dump(json{{"event_type", CallEventKindName(e.kind)}, {"port", TextOrNull(e.port)}, {"time", FormatIsoTime(e)},
                     {"text", e.alert}});
  // The full list of recordings; "recording" below repeats only the first path, and is null when
  // there is none.
  json recordings = json::array();
  for (const Recording& r : e.recordings) recordings.push_back({{"path", r.path}, {"seconds", r.seconds}});
  // Unlike the alert payload, the port goes out as it is here, even when empty.
  json j = {
      {"event_type", CallEventKindName(e.kind)},
      {"port", e.port},
      {"time", FormatIsoTime(e)},
      {"number", TextOrNull(e.number)},
      {"name", TextOrNull(e.name)},
      {"answered", e.answered},
      {"length", e.MessageSeconds()},
      {"recording", e.recordings.empty() ? json(nullptr) : json(e.recordings.front().path)},
      {"recordings", recordings},
      {"keys", e.keys},
      {"blocked", e.blocked},
  };
  return Dump(j);
}

std::string LineStateJson(const LineStateEvent& e) {
  json j = {{"state", LineStateName(e.state)},
            {"number", TextOrNull(e.number)},
            {"name", TextOrNull(e.name)},
            {"since", IsoTime(e.unix_time)}};
  return Dump(j);
}

std::string LineTopic(const std::string& prefix, const std::string& port, const char* leaf) {
  // Only the port is made topic-safe; the prefix is used as given and may hold several levels, so
  // prefix "tarvolin/home", port "COM1" and leaf "state" give "tarvolin/home/COM1/state".
  return prefix + "/" + TopicSafe(port) + "/" + leaf;
}

std::string TopicSafe(const std::string& text) {
  std::string out;
  // Each byte outside [A-Za-z0-9_-] becomes one '_', so "COM 1/x" gives "COM_1_x" and a two-byte
  // UTF-8 letter gives "__".
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  // An empty text gives "_", so a topic level or object id is never empty.
  return out.empty() ? "_" : out;
}

std::vector<MqttMessage> DiscoveryMessages(const std::string& discoveryPrefix, const std::string& prefix,
                                           const std::string& port) {
  const std::string node = TopicSafe(prefix);
  const std::string line = TopicSafe(port);
  // The device identifier and the base of each unique_id: prefix "tarvolin" and port "COM1" give
  // "tarvolin_COM1".
  const std::string id = node + "_" + line;
  const json device = {{"identifiers", json::array({id})},
                       {"name", "Tarvolin " + prefix.substr(prefix.find_last_of('/') + 1) + " " + port},
                       {"manufacturer", "Tarvolin"},
                       {"model", "Voice modem line"}};
  // All three entities take their availability from <prefix>/status.
  const json availability = {{"topic", prefix + "/status"}};
  std::vector<MqttMessage> out;
  json state = {{"name", "State"},
                {"unique_id", id + "_state"},
                {"object_id", id + "_state"},
                {"state_topic", LineTopic(prefix, port, "state")},
                {"json_attributes_topic", LineTopic(prefix, port, "state/attributes")},
                {"icon", "mdi:phone-classic"},
                {"availability", json::array({availability})},
                {"device", device}};
  // Retained, so the broker hands the configuration to Home Assistant whenever it subscribes
  // later.
  out.push_back({discoveryPrefix + "/sensor/" + node + "/" + line + "_state/config", Dump(state), true});
  // Shows the caller's name when the payload has one, else the number; the attributes come from
  // the same last_caller topic, so the whole payload becomes the sensor's attributes.
  json caller = {{"name", "Last caller"},
                 {"unique_id", id + "_last_caller"},
                 {"object_id", id + "_last_caller"},
                 {"state_topic", LineTopic(prefix, port, "last_caller")},
                 {"value_template", "{{ value_json.name if value_json.name else value_json.number }}"},
                 {"json_attributes_topic", LineTopic(prefix, port, "last_caller")},
                 {"icon", "mdi:phone-incoming"},
                 {"availability", json::array({availability})},
                 {"device", device}};
  out.push_back({discoveryPrefix + "/sensor/" + node + "/" + line + "_last_caller/config", Dump(caller), true});
  json event = {{"name", "Call"},
                {"unique_id", id + "_call"},
                {"object_id", id + "_call"},
                {"state_topic", LineTopic(prefix, port, "event")},
                {"event_types", json::array({"message", "missed", "call"})},
                {"icon", "mdi:phone-message"},
                {"availability", json::array({availability})},
                {"device", device}};
  out.push_back({discoveryPrefix + "/event/" + node + "/" + line + "_call/config", Dump(event), true});
  return out;
}

}  // namespace tarvolin::notify
