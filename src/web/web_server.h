// The web view: the caller log with its messages, the lines' live state, the phone book and
// the answer rings, served over HTTP(S) to a browser on the network.
//
// cpp-httplib serves the requests on a thread pool of its own; nothing here runs on a device
// thread except OnDeviceNotice, which only records the notice and wakes the event streams.
// Every page and every answer needs a session, opened by the password whose hash
// "Web_Password_Hash" holds; without one the server listens on 127.0.0.1 only and nobody can
// log in until `tarvolinctl web-password` sets it.
#pragma once

#include <memory>
#include <string>

#include "devices/device_hooks.h"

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
WebOptions ReadWebOptions();

class WebServer : public DeviceNoticeSink {
 public:
  WebServer();
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; false with the reason in *error when the address cannot be
  // bound or the certificate and key cannot be used.
  bool Start(const WebOptions& options, std::string* error);
  // Ends every open event stream and the server; waits for its threads.
  void Stop();
  // The port it listens on (the one chosen when options asked for 0), 0 when not running.
  int Port() const;

  void OnDeviceNotice(const DeviceNotice& notice) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvolin
