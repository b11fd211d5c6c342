/*
 * Finds, loads and checks the notifications module at most once per process. LoadNotifyModule
 * holds one lock for its callers and keeps the outcome, either the parts or the failure reason.
 * Every later call returns that outcome without touching the file system or logging again.
 */
#include "notifications/notify_module.h"

#include <mutex>

#include "core/program_log.h"
#include "platform/paths.h"
#include "platform/shared_module.h"

namespace tarvolin::notify {

namespace {

struct Loaded {
  std::mutex lock;
  bool tried = false;
  const NotifyModule* parts = nullptr;
  std::string why;
};

Loaded& State() {
  // Allocated once and never deleted, so no destructor runs for it at exit.
  static auto* state = new Loaded();
  return *state;
}

const NotifyModule* Load(std::string* why) {
  const std::string path = SharedModulePath(kNotifyModuleFile);
  if (!FileExists(path)) {
    *why = "the notifications' module " + path + " is not installed";
    return nullptr;
  }
  std::string error;
  void* module = LoadSharedModule(path, &error);
  if (!module) {
    *why = "the notifications' module " + path + " does not load: " + error;
    return nullptr;
  }
  auto entry = reinterpret_cast<NotifyModuleEntry>(SharedModuleSymbol(module, kNotifyModuleEntry, &error));
  if (!entry) {
    *why = "the notifications' module " + path + " has no entry point: " + error;
    return nullptr;
  }
  const NotifyModule* parts = entry(kNotifyModuleVersion);
  // The table must match the version and provide both functions; anything less is reported as a
  // module built for another version.
  if (!parts || parts->version != kNotifyModuleVersion || !parts->send_mail || !parts->open_mqtt) {
    *why = "the notifications' module " + path + " was built for another version of the program";
    return nullptr;
  }
  return parts;
}

}  // namespace

const NotifyModule* LoadNotifyModule(std::string* why) {
  Loaded& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.tried) {
    // tried is set before loading, so a failed load is never attempted again.
    state.tried = true;
    state.parts = Load(&state.why);
    if (!state.parts)
      Log("Notifications: %s; mail stays in the spool and nothing goes to an MQTT broker", state.why.c_str());
  }
  if (!state.parts && why) *why = state.why;
  return state.parts;
}

}  // namespace tarvolin::notify
