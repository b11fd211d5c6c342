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
#include "web/web_options.h"

namespace tarvolin {

class WebServer : public DeviceNoticeSink {
 public:
  WebServer();
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; false with the reason in *error when the address cannot be
  // bound or the certificate and key cannot be used. With a listening socket (see
  // platform/listening_socket.h, bound to options.port) it serves that one instead and owns
  // it from then on, also when it cannot start.
  bool Start(const WebOptions& options, std::string* error, int listening_socket = -1);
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
