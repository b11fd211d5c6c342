#include "app/desktop_module.h"

#include <mutex>

#include "platform/paths.h"
#include "platform/shared_module.h"

namespace tarvolin {

namespace {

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
  const std::string path = DesktopModulePath(file);
  std::string error;
  if (!FileExists(path)) {
    if (why) *why = "the desktop module " + path + " is not installed";
    return nullptr;
  }
  void* module = LoadSharedModule(path, &error);
  if (!module) {
    if (why) *why = "the desktop module " + path + " does not load: " + error;
    return nullptr;
  }
  auto entry = reinterpret_cast<DesktopModuleEntry>(SharedModuleSymbol(module, kDesktopModuleEntry, &error));
  if (!entry) {
    if (why) *why = "the desktop module " + path + " has no entry point: " + error;
    return nullptr;
  }
  const DesktopModule* parts = entry(kDesktopModuleVersion);
  if (!parts || parts->version != kDesktopModuleVersion || !parts->desktop) {
    if (why) *why = "the desktop module " + path + " was built for another version of the program";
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
