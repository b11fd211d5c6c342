/*
 * Keeps one process-wide count of SndfileUse objects, guarded by a mutex. The first constructor to
 * find the count at zero loads libsndfile.so.1 and binds its functions into a shared table; later
 * constructors only raise the count. The destructor that brings the count back to zero unloads the
 * library and clears the table. A use whose load or binding failed leaves the count untouched and
 * holds no table, so its destructor does nothing.
 */
#include "audiofile/sndfile_library.h"

#include <mutex>
#include <string>

#include "core/program_log.h"
#include "platform/shared_module.h"

namespace tarvolin {

namespace {

struct Loaded {
  std::mutex lock;
  int uses = 0;
  void* library = nullptr;
  SndfileFunctions functions;
};

// Never destroyed: a converter thread may still end its use while the process exits.
Loaded& Library() {
  static auto* loaded = new Loaded();
  return *loaded;
}

// Binds the names in order and stops at the first one that cannot be resolved, leaving its reason
// in *error; the caller then unloads the library.
bool Bind(void* library, SndfileFunctions* f, std::string* error) {
  auto bind = [&](auto& function, const char* name) { return ResolveSymbol(library, name, &function, error); };
  return bind(f->open, "sf_open") && bind(f->open_fd, "sf_open_fd") && bind(f->open_virtual, "sf_open_virtual") &&
         bind(f->close, "sf_close") && bind(f->readf_short, "sf_readf_short") &&
         bind(f->writef_short, "sf_writef_short") && bind(f->write_short, "sf_write_short") &&
         bind(f->seek, "sf_seek") && bind(f->strerror, "sf_strerror") && bind(f->format_check, "sf_format_check");
}

}  // namespace

SndfileUse::SndfileUse() : functions_(nullptr) {
  Loaded& l = Library();
  std::lock_guard<std::mutex> guard(l.lock);
  if (l.uses == 0) {
    std::string error;
    void* library = LoadSharedModule("libsndfile.so.1", &error);
    SndfileFunctions functions;
    if (library && !Bind(library, &functions, &error)) {
      UnloadSharedModule(library);
      library = nullptr;
    }
    if (!library) {
      Log("Audio: %s: %s", kSndfileMissing, error.c_str());
      return;
    }
    l.library = library;
    l.functions = functions;
  }
  ++l.uses;
  functions_ = &l.functions;
}

SndfileUse::~SndfileUse() {
  if (!functions_) return;
  Loaded& l = Library();
  std::lock_guard<std::mutex> guard(l.lock);
  if (--l.uses > 0) return;
  UnloadSharedModule(l.library);
  l.library = nullptr;
  l.functions = SndfileFunctions{};
}

}  // namespace tarvolin
