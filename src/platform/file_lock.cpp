/*
 * Takes an exclusive flock on a separate lock file and records a file's stat identity, so callers
 * can tell whether a data file was replaced or rewritten. A caller locks, compares StampOf before
 * and after its work, then unlocks.
 */
#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvolin {

FileLock::~FileLock() { Unlock(); }

bool FileLock::Lock(const std::string& lockPath, unsigned mode, std::string* error) {
  // Locking again first drops any lock this object already holds.
  Unlock();
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (error) *error = lockPath + ": " + strerror(errno);
    return false;
  }
  // flock waits for another holder and is retried when a signal interrupts it.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (error) *error = lockPath + ": " + strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FileLock::Unlock() {
  if (fd_ < 0) return;
  close(fd_);  // drops the flock
  fd_ = -1;
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp stamp;
  if (stat(path.c_str(), &st) != 0) return stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  // Example: 5 seconds and 7 nanoseconds give 5000000007.
  stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace tarvolin
