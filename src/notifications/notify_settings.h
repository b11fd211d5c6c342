// The settings of the notifications (mail, hook program, MQTT, desktop), read where they are
// used, every time, like every other setting. A channel is on when its key setting is set:
// mail with a server URL and a recipient, the hook with a program, MQTT with a broker host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_store.h"

namespace tarvolin::notify {

// Who may change a setting.
enum class SettingAccess {
  kWebEditable,  // also the web view's users
  kBoxOnly,      // only on the box (tarvolinctl, the Settings window): it names a program to run
                 // or a file to read, or lets a password travel unprotected
};

struct NotifySettingDefinition {
  const char* name;          // the canonical spelling, under which the value is written
  SettingType type;
  uint32_t number_default;
  const char* text_default;  // "" when none (the MQTT prefix default is computed)
  bool secret;               // never printed, logged or shown
  SettingAccess access;
  // For a setting that says where a password goes (a server's URL, host, port or TLS): that
  // password's setting, else nullptr. The web view keeps the password only when it is given
  // again with the change.
  const char* credential;
  const char* meaning;       // one line for the README and tarvolinctl
};

// Every notification setting, in the order of the README.
const std::vector<NotifySettingDefinition>& NotifySettingsTable();
// The setting of that name, compared as the settings store compares names
// (SameSettingName); nullptr when the table has none.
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
