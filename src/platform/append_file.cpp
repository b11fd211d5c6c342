#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvolin {

namespace {
bool Fail(std::string* error, const char* what) {
  if (error) *error = std::string(what) + ": " + std::strerror(errno);
  return false;
}
}  // namespace

bool AppendToFile(const std::string& path, std::string_view data, unsigned mode, std::string* error) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(error, errno == ELOOP ? "refusing a symbolic link" : "cannot open");
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    // One write carries the whole record; a short write (a full disk, a signal) is
    // finished by further writes rather than losing the rest.
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = Fail(error, "cannot write");
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && ok) ok = Fail(error, "cannot close");
  return ok;
}

}  // namespace tarvolin
