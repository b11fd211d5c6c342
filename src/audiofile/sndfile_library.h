// libsndfile, loaded while something uses it: reading and converting recordings, writing
// speech, the format checks. A call on the line never needs it (greetings and recordings are
// this program's own WAVE code), so between those uses the program maps neither libsndfile
// nor the codec libraries it brings (FLAC, Vorbis, Opus, MPEG audio): about 1 MB resident.
#pragma once

#include <sndfile.h>

namespace tarvolin {

// The functions of libsndfile this program calls.
struct SndfileFunctions {
  decltype(&sf_open) open = nullptr;
  decltype(&sf_open_fd) open_fd = nullptr;
  decltype(&sf_open_virtual) open_virtual = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_readf_short) readf_short = nullptr;
  decltype(&sf_writef_short) writef_short = nullptr;
  decltype(&sf_write_short) write_short = nullptr;
  decltype(&sf_seek) seek = nullptr;
  decltype(&sf_strerror) strerror = nullptr;
  decltype(&sf_format_check) format_check = nullptr;
};

// One use of libsndfile, held as long as any of its files is open: the first use loads the
// library, the end of the last one unloads it. Any thread.
class SndfileUse {
 public:
  SndfileUse();
  ~SndfileUse();
  SndfileUse(const SndfileUse&) = delete;
  SndfileUse& operator=(const SndfileUse&) = delete;

  // False when libsndfile could not be loaded (the reason went to the program log).
  explicit operator bool() const { return functions_ != nullptr; }
  // The functions; only when the use is true.
  const SndfileFunctions* operator->() const { return functions_; }

 private:
  const SndfileFunctions* functions_;
};

// The text for a failure without a functions table at hand (libsndfile not loaded).
constexpr const char* kSndfileMissing = "libsndfile (libsndfile.so.1) could not be loaded";

}  // namespace tarvolin
