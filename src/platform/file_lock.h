// Advisory locks between processes (and threads) that share a file: flock on a lock file
// of its own beside the data file, so that the data file itself can be replaced by rename
// while the lock is held. And a file's identity and change time, to notice that another
// writer replaced it.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolin {

// An exclusive flock on lockPath, taken by Lock and dropped by Unlock or the destructor.
// Each FileLock opens the file on its own, so two FileLocks exclude each other also inside
// one process.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating it with the mode, never through a symbolic link) and locks the file,
  // waiting for another holder. false (with the reason in *error) when it cannot.
  bool Lock(const std::string& lockPath, unsigned mode, std::string* error);
  void Unlock();
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What tells one version of a file from the next: a file replaced by rename has a new inode,
// one rewritten in place a new change time or size. All zero for a missing file.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path);

}  // namespace tarvolin
