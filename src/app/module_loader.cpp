/*
 * Resolves a module file to its path, checks that it exists, loads it and looks up the entry
 * symbol. It stops at the first failing step, with a message that names the module and its path.
 */
#include "app/module_loader.h"

#include "platform/paths.h"
#include "platform/shared_module.h"

namespace tarvolin {

void* LoadModuleEntry(const std::string& what, const std::string& file, const char* entry, std::string* why) {
  const std::string path = SharedModulePath(file);
  const std::string name = "the " + what + " module " + path;
  std::string error;
  // Checked before loading so a missing file reads "is not installed" rather than the loader's
  // error text.
  if (!FileExists(path)) {
    if (why) *why = name + " is not installed";
    return nullptr;
  }
  void* module = LoadSharedModule(path, &error);
  if (!module) {
    if (why) *why = name + " does not load: " + error;
    return nullptr;
  }
  void* address = SharedModuleSymbol(module, entry, &error);
  if (!address && why) *why = name + " has no entry point: " + error;
  return address;
}

}  // namespace tarvolin
