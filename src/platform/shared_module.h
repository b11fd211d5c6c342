// Shared libraries loaded at run time (dlopen): the desktop, notification and web modules,
// which stay for the life of the process once loaded (toolkits such as Qt register exit
// handlers and threads that an unload would leave pointing at unmapped code), and plain
// libraries used now and then (libsndfile), which are unloaded when no longer used.
#pragma once

#include <string>

namespace tarvolin {

// Where a module file is looked for: beside the program when it lies there, else
// <prefix>/lib/tarvolin/<file> for a program in <prefix>/bin/.
std::string SharedModulePath(const std::string& file);

// Loads the module at path with every symbol bound at once; the module's own references
// to the program's functions resolve against the program's exported symbols. Returns the
// handle, or nullptr with *error set to the loader's reason.
void* LoadSharedModule(const std::string& path, std::string* error);

// Unloads a library loaded with LoadSharedModule (nothing for nullptr); it goes from memory
// once every load of it has been undone.
void UnloadSharedModule(void* module);

// The address of the named symbol of a loaded module, or nullptr with *error set.
void* SharedModuleSymbol(void* module, const char* name, std::string* error);

// Sets *function to the named function of a loaded module; false (with *error set) when it
// has none.
template <typename Function>
bool ResolveSymbol(void* module, const char* name, Function* function, std::string* error) {
  *function = reinterpret_cast<Function>(SharedModuleSymbol(module, name, error));
  return *function != nullptr;
}

}  // namespace tarvolin
