/*
 * Loads the desktop shared module through the generic module loader and checks that its parts
 * match the version the program was built with. It also keeps a process-wide line telling why a
 * run has no desktop, guarded by a mutex so any thread can set or read it.
 */
#include "app/desktop_module.h"

#include <mutex>

#include "app/module_loader.h"
#include "platform/shared_module.h"

namespace tarvolin {

namespace {

// Allocated and never freed, so the lock stays usable even while other statics are destroyed at
// exit.
std::mutex& MissingLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::string& Missing() {
  static auto* why = new std::string();
  return *why;
}


}  // namespace

std::string DesktopModulePath(const std::string& file) { return SharedModulePath(file); }

const DesktopModule* LoadDesktopModule(std::string* why, const std::string& file) {
  auto entry = reinterpret_cast<DesktopModuleEntry>(LoadModuleEntry("desktop", file, kDesktopModuleEntry, why));
  if (!entry) return nullptr;
  const DesktopModule* parts = entry(kDesktopModuleVersion);
  // A null table, another version or a missing desktop all count as a wrong build; the other parts
  // may still be null.
  if (!parts || parts->version != kDesktopModuleVersion || !parts->desktop) {
    if (why) *why = "the desktop module " + DesktopModulePath(file) + " was built for another version of the program";
    return nullptr;
  }
  return parts;
}

void SetNoDesktopReason(const std::string& why) {
  std::lock_guard<std::mutex> hold(MissingLock());
  Missing() = why;
}

std::string NoDesktopReason() {
  std::lock_guard<std::mutex> hold(MissingLock());
  return Missing();
}

}  // namespace tarvolin
