// Files that are replaced without a moment in which neither the old nor the new content
// exists: a new file is written under a temporary name in the same folder, flushed to disk,
// and renamed over the old one (rename is atomic within a file system); a second name for
// the old file (a hard link) keeps it as a backup without copying.
#pragma once

#include <string>

namespace tarvolin {

// A file created for writing that did not exist before, never through a symbolic link
// (O_CREAT | O_EXCL | O_NOFOLLOW). The destructor closes it without flushing.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file with the mode; false (errno kept) when it exists or cannot be created.
  bool Create(const std::string& path, unsigned mode = 0644);
  // The open descriptor, -1 when none.
  int Descriptor() const { return fd_; }
  // Flushes the file's data to disk (fsync) and closes it; false when either fails.
  bool SyncAndClose();

 private:
  int fd_ = -1;
};

// Flushes the folder's entries (renames, links) to disk; false when it fails.
bool SyncFolder(const std::string& folder);
// The folder part of a path ("." for a bare name), without a trailing '/'.
std::string FolderOf(const std::string& path);
// The file name part of a path.
std::string FileNameOf(const std::string& path);
// Puts from in place of to in one step (rename); an existing to is replaced. false with errno.
bool ReplaceFile(const std::string& from, const std::string& to);
// Gives the existing file a second name (hard link); false (errno kept) when newPath exists
// or the file system has no links.
bool LinkFile(const std::string& existing, const std::string& newPath);

}  // namespace tarvolin
