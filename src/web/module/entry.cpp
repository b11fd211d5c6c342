// The entry point of tarvolin-web.so: the process's one web view.
#include <memory>
#include <mutex>

#include "platform/listening_socket.h"
#include "web/web_module.h"
#include "web/web_server.h"

namespace tarvolin {
namespace {

// Both statics are allocated once and never deleted, so no destructor of theirs runs at process
// exit.
std::mutex& ServerLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::unique_ptr<WebServer>& Server() {
  static auto* server = new std::unique_ptr<WebServer>();
  return *server;
}

// Only one server may exist. A second start closes the socket it was handed, because the module
// owns that socket either way, and then reports an error. A failed Start leaves Server() empty, so
// a later start can try again.
DeviceNoticeSink* StartWebView(const WebOptions& options, int listening_socket, std::string* error) {
  std::lock_guard<std::mutex> hold(ServerLock());
  if (Server()) {
    CloseListening(listening_socket);
    if (error) *error = "the web view runs already";
    return nullptr;
  }
  auto server = std::make_unique<WebServer>();
  if (!server->Start(options, error, listening_socket)) return nullptr;
  Server() = std::move(server);
  return Server().get();
}

// The server is taken out under the lock but stopped after the lock is released, so the wait for
// its threads does not hold the lock.
void StopWebView() {
  std::unique_ptr<WebServer> server;
  {
    std::lock_guard<std::mutex> hold(ServerLock());
    server = std::move(Server());
  }
  if (server) server->Stop();
}

const WebModule kParts = {kWebModuleVersion, StartWebView, StopWebView};

}  // namespace
}  // namespace tarvolin

// Returns nullptr when the program expects another WebModule layout.
extern "C" __attribute__((visibility("default"))) const tarvolin::WebModule* tarvolin_web_module(uint32_t version) {
  return version == tarvolin::kWebModuleVersion ? &tarvolin::kParts : nullptr;
}
