// Watching folders for entries that come, go or are written (inotify), so that a thread can
// sleep until the file system has news for it instead of looking on a timer: a device file
// that appears when a modem is plugged in (or a test's symbolic link to a pseudo-terminal),
// a settings store that another program changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/durable_file.h"  // FolderOf, FileNameOf

namespace tarvolin {

// Kinds of change of an entry in a watched folder (bits).
constexpr unsigned kEntryCame = 1;        // created, or moved in
constexpr unsigned kEntryWent = 2;        // deleted, or moved away
constexpr unsigned kEntryWritten = 4;     // written to, or closed after writing
constexpr unsigned kEntryAttributes = 8;  // mode, owner or times changed
// Reported, never asked for: the watched folder itself was deleted or moved (its watch has
// ended), or the kernel's queue overflowed and changes were lost (folder and name empty).
constexpr unsigned kFolderGone = 16;
constexpr unsigned kChangesLost = 32;

struct FolderChange {
  std::string folder;  // as given to Add
  std::string name;    // the entry in it; empty for a change of the folder itself
  unsigned what = 0;   // one or more of the kinds above
};

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // False when the system gave no watch (out of inotify instances): nothing can be watched.
  bool Valid() const { return epoll_fd_ >= 0 && inotify_fd_ >= 0; }
  // Watches the entries of a folder for the kinds of change in what (kEntry* bits); watching
  // a folder again adds kinds. False, with the reason in *error (may be null), when it cannot
  // be watched: missing, not a folder, no right, or the system's limit of watches reached.
  bool Add(const std::string& folder, unsigned what, std::string* error = nullptr);
  // Watches one file itself for the kinds of change in what (kEntryWritten, kEntryAttributes);
  // its changes are told as changes of its entry in its folder, and its deletion as kEntryWent.
  // False, with the reason in *error, when it cannot be watched.
  bool AddFile(const std::string& path, unsigned what, std::string* error = nullptr);
  // Stops watching a folder or file (nothing when it is not watched).
  void Remove(const std::string& path);
  void RemoveAll();
  bool Watching(const std::string& path) const { return paths_.count(path) != 0; }
  // The folders and files watched now.
  std::vector<std::string> Watched() const;
  // Makes Descriptor() readable also while fd is readable (say, an Event's descriptor), so
  // that one wait covers both. False when it cannot.
  bool AlsoWakeOn(int fd);
  // Readable while changes are pending (or a descriptor of AlsoWakeOn is readable): wait on it
  // with WaitForDescriptor. -1 when not Valid().
  int Descriptor() const { return epoll_fd_; }
  // Waits up to timeoutMs (negative: no limit) until Descriptor() is readable: 1 when it is,
  // 0 on time-out, -1 when the calling thread was asked to stop (or there is no watch).
  int Wait(int timeoutMs);
  // The pending changes, taken without waiting: empty when there are none. One read of the
  // kernel's queue when nothing is pending. In the child of a fork the inherited watches are
  // dropped (the queue is the parent's) and kChangesLost is told.
  std::vector<FolderChange> TakeChanges();

 private:
  int inotify_fd_ = -1;
  int epoll_fd_ = -1;
  unsigned generation_ = 0;  // the fork generation the descriptors belong to
  struct Target {
    std::string folder;
    std::string file;  // empty for a folder's entries
  };
  bool AddPath(const std::string& path, uint32_t mask, Target target, std::string* error);
  void Open();
  void CloseDescriptors();
  // In a child of a fork: drops what was inherited and opens a queue of its own (watching
  // nothing); true when it did.
  bool Renewed();

  std::map<std::string, int> paths_;  // folder or file -> watch descriptor
  std::map<int, Target> watches_;     // watch descriptor -> what it watches
};

// Whether a path names something of any kind (a device file, a file, a folder), a link
// followed to its end.
bool PathExists(const std::string& path);
// The nearest folder of a path's folder that exists: the folder itself, or the closest one
// above it (so that a watch there sees the missing part come).
std::string NearestExistingFolder(const std::string& folder);

}  // namespace tarvolin
