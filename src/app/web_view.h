// The web view as the engine runs it. The engine listens on the web view's address itself
// and loads the module tarvolin-web.so (cpp-httplib and OpenSSL) when the first browser
// connects; that connection waits in the socket's queue meanwhile. Until then the web view
// costs a socket and a thread asleep, and the lines' states are kept here, to be handed to
// the server when it starts.
//
// Started by systemd with a socket of its own (tarvolin.socket), the web view serves that
// one: PID 1 bound the port at boot, before any user could. That socket outlives the
// process (systemd passes it to the next start), so it is never shut down here: the server
// gets a copy, which is detached from it before the server stops.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "devices/device_hooks.h"
#include "platform/listening_socket.h"
#include "web/web_module.h"

namespace tarvolin {

// Loads the web view's module and returns its parts; nullptr, with *why saying what went
// wrong, when it is missing, does not load or is of another version.
const WebModule* LoadWebModule(std::string* why);

class WebView : public DeviceNoticeSink {
 public:
  WebView() = default;
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Reads the settings, listens and logs where; from then on it hears the devices' notices.
  // False with the reason in *error when the address cannot be had.
  bool Start(std::string* error);
  // Stops listening, or the server when it runs; waits for its threads.
  void Stop();

  void OnDeviceNotice(const DeviceNotice& notice) override;

 private:
  // The latest of each kind of notice of a line: what the server needs to show it.
  struct LineNotices {
    DeviceNotice name, caller, latest;
    bool has_name = false, has_caller = false;
  };
  // Start with the socket systemd passed.
  bool StartOnActivatedSocket(const WebOptions& options, const ActivatedSocket& socket, std::string* error);
  void AwaitFirstVisitor();

  std::mutex lock_;
  WebOptions options_;
  int listening_ = -1;  // the socket until the server has it
  int shared_ = -1;     // the socket systemd passed, kept for the whole run; else -1
  int server_copy_ = -1;  // the server's copy of shared_ while it runs
  bool stopping_ = false;
  std::thread waiter_;
  const WebModule* module_ = nullptr;
  DeviceNoticeSink* server_ = nullptr;  // the running server, which then hears the notices
  std::map<uint32_t, LineNotices> lines_;
};

}  // namespace tarvolin
