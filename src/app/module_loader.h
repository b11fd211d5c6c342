// Loading one of the program's own modules (the desktop, the web view): the file beside the
// program or in <prefix>/lib/tarvolin/, and its one C entry point.
#pragma once

#include <string>

namespace tarvolin {

// Loads the module file and returns the address of its entry point; nullptr with *why saying
// "the <what> module <path> ..." is not installed, does not load, or has no entry point.
void* LoadModuleEntry(const std::string& what, const std::string& file, const char* entry, std::string* why);

}  // namespace tarvolin
