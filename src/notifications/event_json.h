// The MQTT payloads: a call's event, a line's caller, and the Home Assistant discovery
// configurations, built with nlohmann::json (caller text is escaped by it).
#pragma once

#include <string>
#include <vector>

#include "notifications/call_event.h"

namespace tarvolin::notify {

// {"event_type": "message", "port": "COM1", "time": "...", "number": ..., "name": ...,
//  "answered": true, "length": 17, "recording": "<first path>", "recordings": [...],
//  "keys": "12", "blocked": false, "outcome": "message"}
// outcome: "message", "missed", "hungup", "blocked", "person", "fax", "waiting" (or "unknown").
std::string CallEventJson(const CallEvent& e);

// The retained attributes of a line: {"state": "ringing", "number": ..., "name": ..., "since": ...}
std::string LineStateJson(const LineStateEvent& e);

// One message to publish.
struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// Topics below the prefix: <prefix>/status, <prefix>/<port>/state, .../state/attributes,
// .../last_caller, .../event.
std::string LineTopic(const std::string& prefix, const std::string& port, const char* leaf);

// A name usable in a topic level and an object id: letters, digits, '_' and '-' only.
std::string TopicSafe(const std::string& text);

// The discovery configurations of one line: a state sensor, a last-caller sensor and a call
// event entity, grouped as one device per line, each retained at
// <discoveryPrefix>/<component>/<node>/<object>/config.
std::vector<MqttMessage> DiscoveryMessages(const std::string& discoveryPrefix, const std::string& prefix,
                                           const std::string& port);

}  // namespace tarvolin::notify
