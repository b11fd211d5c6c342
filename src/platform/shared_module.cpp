#include "platform/shared_module.h"

#include <dlfcn.h>

namespace tarvolin {

void* LoadSharedModule(const std::string& path, std::string* error) {
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module && error) {
    const char* why = dlerror();
    *error = why ? why : "the module could not be loaded";
  }
  return module;
}

void* SharedModuleSymbol(void* module, const char* name, std::string* error) {
  dlerror();
  void* address = module ? dlsym(module, name) : nullptr;
  if (!address && error) {
    const char* why = dlerror();
    *error = why ? why : std::string("no symbol ") + name;
  }
  return address;
}

}  // namespace tarvolin
