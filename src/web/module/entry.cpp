// The entry point of tarvolin-web.so: the process's one web view.
#include <memory>
#include <mutex>

#include "core/program_log.h"
#include "devices/device_hooks.h"
#include "web/web_module.h"
#include "web/web_server.h"

namespace tarvolin {
namespace {

std::mutex& ServerLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::unique_ptr<WebServer>& Server() {
  static auto* server = new std::unique_ptr<WebServer>();
  return *server;
}

bool StartWebView(std::string* error) {
  std::lock_guard<std::mutex> hold(ServerLock());
  if (Server()) return true;
  const WebOptions options = ReadWebOptions();
  auto server = std::make_unique<WebServer>();
  if (!server->Start(options, error)) return false;
  const bool tls = !options.certificate.empty() && !options.key.empty();
  Log("The web view listens on %s://%s:%d/%s", tls ? "https" : "http", options.address.c_str(), server->Port(),
      options.loopback_only ? " (this computer only until a password is set: tarvolinctl web-password)" : "");
  SetDeviceNoticeListener(server.get());
  Server() = std::move(server);
  return true;
}

void StopWebView() {
  std::unique_ptr<WebServer> server;
  {
    std::lock_guard<std::mutex> hold(ServerLock());
    server = std::move(Server());
  }
  if (!server) return;
  SetDeviceNoticeListener(nullptr);
  server->Stop();
}

const WebModule kParts = {kWebModuleVersion, StartWebView, StopWebView};

}  // namespace
}  // namespace tarvolin

extern "C" __attribute__((visibility("default"))) const tarvolin::WebModule* tarvolin_web_module(uint32_t version) {
  return version == tarvolin::kWebModuleVersion ? &tarvolin::kParts : nullptr;
}
