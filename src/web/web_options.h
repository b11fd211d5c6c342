// The web view's settings, read by the engine (which listens on the web view's address
// before its module is loaded) and by the server.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings_store.h"
#include "web/web_password.h"

namespace tarvolin {

constexpr uint32_t kWebDefaultPort = 8465;
constexpr uint32_t kWebEnabledDefault = 1;

// "Web_Enabled" (default 1), "Web_Port" (default 8465; 0 picks a free port), "Web_Address"
// (default 0.0.0.0; 127.0.0.1 whatever it says while no password is set), "Web_Tls_Certificate"
// and "Web_Tls_Key" (PEM files; HTTPS when both are set).
struct WebOptions {
  bool enabled = true;
  int port = kWebDefaultPort;
  std::string address;
  std::string certificate;
  std::string key;
  bool loopback_only = false;  // no password yet
};
// Inline, as ReadWebOptions: the engine reads them without linking the server.
inline bool WebViewEnabled() { return GetDword("Web_Enabled", kWebEnabledDefault) != 0; }

inline WebOptions ReadWebOptions() {
  WebOptions options;
  options.enabled = WebViewEnabled();
  options.port = static_cast<int>(GetDword("Web_Port", kWebDefaultPort) & 0xFFFF);
  std::string text;
  options.address = GetString("Web_Address", &text, 256) && !text.empty() ? text : "0.0.0.0";
  if (GetString("Web_Tls_Certificate", &text, 4096)) options.certificate = text;
  if (GetString("Web_Tls_Key", &text, 4096)) options.key = text;
  if (!HasWebPassword()) {
    options.loopback_only = true;
    options.address = "127.0.0.1";
  }
  return options;
}

}  // namespace tarvolin
