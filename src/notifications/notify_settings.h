// The settings of the notifications (mail, hook program, MQTT, desktop), read where they are
// used, every time, like every other setting. A channel is on when its key setting is set:
// mail with a server URL and a recipient, the hook with a program, MQTT with a broker host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_store.h"

namespace tarvolin::notify {

struct NotifySettingDefinition {
  const char* name;
  SettingType type;
  uint32_t number_default;
  const char* text_default;  // "" when none (the MQTT prefix default is computed)
  bool secret;               // never printed, logged or shown
  const char* meaning;       // one line for the README and tarvolinctl
};

// Every notification setting, in the order of the README.
const std::vector<NotifySettingDefinition>& NotifySettingsTable();
const NotifySettingDefinition* FindNotifySetting(const std::string& name);

// Whether a setting's value must never be shown (passwords: every name ending in
// "_Password", of this table or any other).
bool IsSecretSetting(const std::string& name);
// What tarvolinctl and windows show instead of a secret.
constexpr const char* kSecretMask = "********";

// The reader of a setting of the table, with its default.
std::string NotifyString(const char* name);
uint32_t NotifyNumber(const char* name);

// The MQTT topic prefix: "Notify_Mqtt_Prefix", else "tarvolin/<host name>"; never ends in '/'.
std::string MqttPrefix();

// Recipients of "Notify_Mail_To": addresses separated by ',', ';' or blanks.
std::vector<std::string> SplitAddresses(const std::string& text);

}  // namespace tarvolin::notify
