/*
 * Wraps dlopen, dlsym and dlclose, turning the loader's error text into a string, and picks where
 * a module file is looked for from the program's own path.
 */
#include "platform/shared_module.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace tarvolin {

namespace {

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string SharedModulePath(const std::string& file) {
  const std::string bin = ParentOf(ProgramPath());
  // A program path with no '/', or only a leading one, gives an empty parent, and the bare file
  // name is returned.
  if (bin.empty()) return file;
  const std::string beside = bin + "/" + file;
  if (FileExists(beside)) return beside;
  if (bin.size() >= 4 && bin.compare(bin.size() - 4, 4, "/bin") == 0)
    return ParentOf(bin) + "/lib/tarvolin/" + file;
  return beside;
}

void* LoadSharedModule(const std::string& path, std::string* error) {
  // Clearing any earlier error first makes the dlerror below report this call only.
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module && error) {
    const char* why = dlerror();
    *error = why ? why : "the module could not be loaded";
  }
  return module;
}

void UnloadSharedModule(void* module) {
  if (module) dlclose(module);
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
