/*
 * Creates files that did not exist before, flushes them and their folder to disk, and renames or
 * links them, retrying calls interrupted by a signal. The expected order is Create, write through
 * Descriptor, SyncAndClose, ReplaceFile, then SyncFolder on FolderOf the target. That order puts
 * both the data and the new name on disk.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvolin {

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
}

bool NewFile::Create(const std::string& path, unsigned mode) {
  // A second Create on an open object fails with EBUSY instead of losing the first descriptor.
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  do {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode));
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

bool NewFile::SyncAndClose() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  int rc;
  do rc = fsync(fd_);
  while (rc != 0 && errno == EINTR);
  // close may overwrite errno, so the fsync error is saved and restored. The descriptor is closed
  // whichever call fails.
  const int syncErrno = errno;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (rc != 0) {
    errno = syncErrno;
    return false;
  }
  return closed;
}

bool SyncFolder(const std::string& folder) {
  // An empty folder name means the current folder.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  const int err = errno;
  close(fd);
  errno = err;
  return rc == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Example: "/etc" gives "/", "a/b/c" gives "a/b", and "x" gives "." from the case above.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool LinkFile(const std::string& existing, const std::string& newPath) {
  return link(existing.c_str(), newPath.c_str()) == 0;
}

}  // namespace tarvolin
