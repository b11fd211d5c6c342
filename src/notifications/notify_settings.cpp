/*
 * Declares the notification settings table and the readers built on it. NotifySettingsTable holds
 * each setting's name, type, defaults, access and the password setting it belongs to.
 * FindNotifySetting looks names up in that table, and NotifyString and NotifyNumber use it to fill
 * in a default when the store has no value. MqttPrefix and SplitAddresses turn two of those string
 * values into the form their users need.
 */
#include "notifications/notify_settings.h"

#include <string_view>

#include "platform/limited_process.h"

namespace tarvolin::notify {

const std::vector<NotifySettingDefinition>& NotifySettingsTable() {
  constexpr auto kWeb = SettingAccess::kWebEditable;
  constexpr auto kBox = SettingAccess::kBoxOnly;
  constexpr const char* kMailPassword = "Notify_Mail_Password";
  constexpr const char* kMqttPassword = "Notify_Mqtt_Password";
  // A function-local static, so the table is built once, on the first call, and later calls return
  // the same vector.
  static const std::vector<NotifySettingDefinition> table = {
      {"Notify_Mail_Url", kSettingString, 0, "", false, kWeb, kMailPassword,
       "mail server: smtp://host:587 (STARTTLS required for a login) or smtps://host:465; empty: no mail"},
      {"Notify_Mail_User", kSettingString, 0, "", false, kWeb, nullptr, "user name at the mail server (empty: no login)"},
      {"Notify_Mail_Password", kSettingString, 0, "", true, kWeb, nullptr, "password at the mail server"},
      {"Notify_Mail_From", kSettingString, 0, "", false, kWeb, nullptr, "sender address"},
      {"Notify_Mail_To", kSettingString, 0, "", false, kWeb, nullptr, "recipients, separated by commas"},
      {"Notify_Mail_Missed", kSettingNumber, 0, "", false, kWeb, nullptr, "1: also mail missed calls with caller ID"},
      {"Notify_Mail_Attach_Limit_KB", kSettingNumber, 10240, "", false, kWeb, nullptr,
       "largest recording attached, in KiB (10240 = 10 MB); larger ones are named in the body"},
      {"Notify_Mail_Ca_File", kSettingString, 0, "", false, kBox, kMailPassword,
       "certificate authority file for a private server (empty: the system's)"},
      {"Notify_Mail_Allow_Plain_Login", kSettingNumber, 0, "", false, kBox, kMailPassword,
       "1: smtp:// may send the login unencrypted when the server offers no STARTTLS"},
      {"Notify_Mail_Convert_Wait", kSettingNumber, 60, "", false, kWeb, nullptr,
       "seconds a mail waits for the recording's conversion before it attaches the WAVE file"},
      {"Notify_Hook_Program", kSettingString, 0, "", false, kBox, nullptr,
       "program run after each call, with the call in TARVOLIN_* variables; empty: none"},
      {"Notify_Hook_Timeout", kSettingNumber, 30, "", false, kBox, nullptr,
       "seconds the hook may run before it is ended"},
      {"Notify_Mqtt_Host", kSettingString, 0, "", false, kWeb, kMqttPassword, "MQTT broker host; empty: no MQTT"},
      {"Notify_Mqtt_Port", kSettingNumber, 1883, "", false, kWeb, kMqttPassword,
       "MQTT broker port (8883 is usual with TLS)"},
      {"Notify_Mqtt_Tls", kSettingNumber, 0, "", false, kWeb, kMqttPassword,
       "1: TLS to the broker, certificate verified"},
      {"Notify_Mqtt_Ca_File", kSettingString, 0, "", false, kBox, kMqttPassword,
       "certificate authority file for the broker (empty: the system's)"},
      {"Notify_Mqtt_User", kSettingString, 0, "", false, kWeb, nullptr, "user name at the broker (empty: none)"},
      {"Notify_Mqtt_Password", kSettingString, 0, "", true, kWeb, nullptr, "password at the broker"},
      {"Notify_Mqtt_Prefix", kSettingString, 0, "", false, kWeb, nullptr, "topic prefix (empty: tarvolin/<host name>)"},
      {"Notify_Mqtt_Discovery", kSettingNumber, 1, "", false, kWeb, nullptr,
       "1: publish Home Assistant discovery messages"},
      {"Notify_Mqtt_Discovery_Prefix", kSettingString, 0, "homeassistant", false, kWeb, nullptr,
       "Home Assistant's discovery prefix"},
      {"Notify_Desktop", kSettingNumber, 1, "", false, kWeb, nullptr,
       "1: a desktop notification with a Play action for each new message"},
  };
  return table;
}

const NotifySettingDefinition* FindNotifySetting(const std::string& name) {
  // A linear scan of the table that returns the first entry whose name matches under
  // SameSettingName, so a name spelled another way still finds the entry.
  for (const NotifySettingDefinition& d : NotifySettingsTable())
    if (SameSettingName(d.name, name)) return &d;
  return nullptr;
}

bool IsSecretSetting(const std::string& name) {
  // Passwords, and the web view's password hash (not the password, but nothing to show).
  for (const std::string_view suffix : {"_password", "_password_hash"}) {
    // The size check comes first because substr with a start past the end would throw. For
    // "Notify_Mqtt_Password", the last 9 characters "_Password" are compared with "_password".
    if (name.size() >= suffix.size() &&
        SameSettingName(std::string_view(name).substr(name.size() - suffix.size()), suffix))
      return true;
  }
  return false;
}

std::string NotifyString(const char* name) {
  const NotifySettingDefinition* d = FindNotifySetting(name);
  std::string value;
  // A stored value is returned as it is, even when empty; only a failed read falls back. An unset
  // "Notify_Mqtt_Discovery_Prefix" gives "homeassistant", and a name missing from the table gives
  // "".
  if (!GetString(name, &value, 4096)) return d ? d->text_default : "";
  return value;
}

uint32_t NotifyNumber(const char* name) {
  const NotifySettingDefinition* d = FindNotifySetting(name);
  // The table's default goes to the store reader, so an unset "Notify_Mail_Attach_Limit_KB" reads
  // as 10240; a name missing from the table defaults to 0.
  return GetDword(name, d ? d->number_default : 0);
}

std::string MqttPrefix() {
  std::string prefix = NotifyString("Notify_Mqtt_Prefix");
  if (prefix.empty()) prefix = "tarvolin/" + HostName();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // This applies when the prefix was only slashes, such as "///", or when an empty host name left
  // "tarvolin/", which was trimmed to "".
  if (prefix.empty()) prefix = "tarvolin";
  return prefix;
}

std::vector<std::string> SplitAddresses(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // A run of separators adds no empty entry, so "a@x, b@y;;c@z" gives three addresses. The
    // addresses themselves are not checked.
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last address has no separator after it, so it is added here.
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace tarvolin::notify
