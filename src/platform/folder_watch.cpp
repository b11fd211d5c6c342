/*
 * Watches folders and single files with inotify and turns its events into FolderChange records
 * that carry a folder, an entry name and kind bits. An epoll descriptor holds the inotify queue
 * and any extra descriptors, so Wait sleeps until one is readable and TakeChanges then drains the
 * queue without blocking. paths_ maps each added path to its watch descriptor, and watches_ maps
 * each descriptor to the folder and file it reports as. Most calls first check the fork
 * generation; an inherited instance is rebuilt empty and reports kChangesLost.
 */
#include "platform/folder_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/threads.h"

namespace tarvolin {

namespace {

// Counts forks in the child: a child shares its parent's inotify queue, so a watch it
// inherited must not read it (the parent's changes would be lost) and takes a queue of its own.
std::atomic<unsigned> fork_generation{0};

void CountFork() { fork_generation.fetch_add(1); }

unsigned ForkGeneration() {
  // The atfork hook is registered on the first call. Every watch calls this when it opens, so
  // forks after any watch exists are counted.
  static const bool hooked = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  (void)hooked;
  return fork_generation.load();
}

uint32_t InotifyMask(unsigned what) {
  // IN_MASK_ADD merges these bits into a watch that already exists on the same inode instead of
  // replacing its mask.
  uint32_t mask = IN_MASK_ADD;
  if (what & kEntryCame) mask |= IN_CREATE | IN_MOVED_TO;
  if (what & kEntryWent) mask |= IN_DELETE | IN_MOVED_FROM;
  if (what & kEntryWritten) mask |= IN_CLOSE_WRITE | IN_MODIFY;
  if (what & kEntryAttributes) mask |= IN_ATTRIB;
  return mask;
}

unsigned KindsOf(uint32_t mask) {
  unsigned what = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) what |= kEntryCame;
  if (mask & (IN_DELETE | IN_MOVED_FROM)) what |= kEntryWent;
  if (mask & (IN_CLOSE_WRITE | IN_MODIFY)) what |= kEntryWritten;
  if (mask & IN_ATTRIB) what |= kEntryAttributes;
  // Self events, the kernel's IN_IGNORED and an unmount all become kFolderGone, which TakeChanges
  // then narrows.
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) what |= kFolderGone;
  return what;
}

}  // namespace

FolderWatch::FolderWatch() { Open(); }

void FolderWatch::Open() {
  generation_ = ForkGeneration();
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // If the inotify queue cannot be joined to epoll, epoll is dropped so that Wait returns -1
  // instead of never waking.
  if (inotify_fd_ >= 0 && epoll_fd_ >= 0 && !AlsoWakeOn(inotify_fd_)) {
    close(epoll_fd_);
    epoll_fd_ = -1;
  }
}

FolderWatch::~FolderWatch() { CloseDescriptors(); }

void FolderWatch::CloseDescriptors() {
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
  inotify_fd_ = epoll_fd_ = -1;
}

bool FolderWatch::Renewed() {
  // The generation recorded at Open differs only in a child forked since then.
  if (generation_ == fork_generation.load()) return false;
  // Inherited through a fork: the watches belong to the parent's queue. Closing it here
  // leaves the parent's alone; nothing is removed from it.
  CloseDescriptors();
  paths_.clear();
  watches_.clear();
  Open();
  return true;
}

bool FolderWatch::AddPath(const std::string& path, uint32_t mask, Target target, std::string* error) {
  Renewed();
  if (!Valid()) {
    if (error) *error = "no inotify instance";
    return false;
  }
  const int wd = inotify_add_watch(inotify_fd_, path.c_str(), mask);
  if (wd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Two paths of one folder (through a link) share a watch: the first name stays.
  paths_[path] = wd;
  watches_.emplace(wd, std::move(target));
  return true;
}

bool FolderWatch::Add(const std::string& folder, unsigned what, std::string* error) {
  // IN_ONLYDIR makes a path that is not a folder fail. The self events let TakeChanges report the
  // folder's loss.
  return AddPath(folder, InotifyMask(what) | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF, {folder, std::string()},
                 error);
}

bool FolderWatch::AddFile(const std::string& path, unsigned what, std::string* error) {
  uint32_t mask = IN_MASK_ADD | IN_DELETE_SELF | IN_MOVE_SELF;
  if (what & kEntryWritten) mask |= IN_CLOSE_WRITE | IN_MODIFY;
  if (what & kEntryAttributes) mask |= IN_ATTRIB;
  // Events of a file watch carry no name, so the target keeps the folder and the file name to
  // report.
  return AddPath(path, mask, {FolderOf(path), FileNameOf(path)}, error);
}

void FolderWatch::Remove(const std::string& path) {
  if (Renewed()) return;
  auto it = paths_.find(path);
  if (it == paths_.end()) return;
  const int wd = it->second;
  paths_.erase(it);
  for (const auto& entry : paths_)
    if (entry.second == wd) return;  // another path of the same folder still wants it
  watches_.erase(wd);
  inotify_rm_watch(inotify_fd_, wd);
}

void FolderWatch::RemoveAll() {
  if (Renewed()) return;
  // watches_ holds each descriptor once, so each watch is removed once even when several paths
  // share it.
  for (const auto& entry : watches_) inotify_rm_watch(inotify_fd_, entry.first);
  paths_.clear();
  watches_.clear();
}

std::vector<std::string> FolderWatch::Watched() const {
  std::vector<std::string> out;
  for (const auto& entry : paths_) out.push_back(entry.first);
  return out;
}

bool FolderWatch::AlsoWakeOn(int fd) {
  if (epoll_fd_ < 0 || fd < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  // EEXIST counts as success, since the descriptor is already being waited on.
  return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0 || errno == EEXIST;
}

int FolderWatch::Wait(int timeoutMs) {
  if (epoll_fd_ < 0) return -1;
  return WaitForDescriptor(epoll_fd_, POLLIN, timeoutMs);
}

std::vector<FolderChange> FolderWatch::TakeChanges() {
  std::vector<FolderChange> changes;
  if (Renewed()) {
    // Changes since the fork were never queued for this child, so the caller learns that events
    // may be missing.
    changes.push_back({std::string(), std::string(), kChangesLost});
    return changes;
  }
  if (inotify_fd_ < 0) return changes;
  // Aligned so that event headers can be read in place.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more is pending
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is a header plus len bytes of null-padded name. The loop stops at a partial
      // header.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // An overflow record belongs to no watch: the queue dropped events.
      if (ev->mask & IN_Q_OVERFLOW) {
        changes.push_back({std::string(), std::string(), kChangesLost});
        continue;
      }
      auto watch = watches_.find(ev->wd);
      if (watch == watches_.end()) continue;  // a watch removed here: its last words
      FolderChange change;
      change.folder = watch->second.folder;
      change.name = ev->len ? std::string(ev->name) : watch->second.file;
      change.what = KindsOf(ev->mask);
      if (change.what & kFolderGone) {
        // The kernel has ended the watch (or ends it now): forget it.
        if (!(ev->mask & IN_IGNORED)) inotify_rm_watch(inotify_fd_, ev->wd);
        // Every path that shares this descriptor is dropped, not only the first.
        for (auto it = paths_.begin(); it != paths_.end();)
          it = it->second == ev->wd ? paths_.erase(it) : std::next(it);
        const bool file = !watch->second.file.empty();
        watches_.erase(watch);
        if (file) {
          change.what = kEntryWent;  // a watched file went: its folder is still there
        } else {
          change.name.clear();
          change.what = kFolderGone;
        }
      }
      // Events whose bits map to no kind are left out.
      if (change.what) changes.push_back(std::move(change));
    }
  }
  return changes;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link counts as missing.
  return stat(path.c_str(), &st) == 0;
}

std::string NearestExistingFolder(const std::string& folder) {
  std::string at = folder.empty() ? "." : folder;
  for (;;) {
    struct stat st {};
    // Walks up: "a/b/c" tries "a/b", then "a", then ".". FolderOf of "." or "/" returns the same
    // string, which ends the loop.
    if (stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
    const std::string up = FolderOf(at);
    if (up == at) return at;
    at = up;
  }
}

}  // namespace tarvolin
