/*
 * Enforces one running instance per installation and one engine per data directory with flock, and
 * hands a second start's command to the running instance over a Unix-domain socket.
 * InstanceLock::Acquire checks that the run folder is private, opens the lock file (read-only when
 * it may not be written) and checks its type, owner, links and mode before trying the lock without
 * waiting. The held flag it sets is what InstanceListener::Start requires before it replaces a
 * leftover socket file. SendToRunningInstance writes one "command argument" line and may read one
 * answer line, which the listener thread gets from the handler. Each Release closes its
 * descriptor, and closing is what drops the flock.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"

namespace tarvolin {

namespace {

// How long a sender waits for the running instance's answer.
constexpr int kReplyWaitMs = 3000;

// Fails when the path and its terminating zero do not fit in sun_path, so a long path is refused
// rather than cut: a path whose size equals sun_path's size leaves no room for the zero.
bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string InstanceLockPath() { return RunDirectory() + "tarvolin.lock"; }
std::string InstanceSocketPath() { return RunDirectory() + "tarvolin.sock"; }

int InstanceLock::Acquire() {
  // Releasing first keeps a repeated Acquire from leaking the earlier descriptor or leaving held_
  // true from before.
  Release();
  const std::string path = InstanceLockPath();
  std::string dir = RunDirectory();
  // InstanceLockPath appends the file name straight to RunDirectory(), so its last character is
  // taken as the separator and dropped to name the folder itself.
  dir.pop_back();
  // The lock means something only in a folder no other user can write: elsewhere anyone
  // could hold it, or replace the file, and so stop or double the program.
  std::string why;
  if (!MakePrivateFolder(dir, 0750, &why)) {
    failure_ = "the lock folder cannot be trusted: " + why;
    return kInstanceNotTrusted;
  }
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported below as untrusted; O_NONBLOCK and
  // O_NOCTTY keep the open from waiting on a FIFO or taking a terminal, which the regular-file
  // check then refuses.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  // Saved because the fallback open below may overwrite errno before the failure is reported.
  int err = errno;
  if (fd_ < 0 && (err == EACCES || err == EPERM || err == EROFS)) {
    // A lock file made by another user (say root) that we may only read: flock works on a
    // read-only descriptor as well.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // No file to read either: what counts is that it could not be created.
    if (fd_ < 0 && errno != ENOENT) err = errno;
  }
  if (fd_ < 0) {
    if (err == ELOOP) {
      failure_ = "the lock file " + path + " is a symbolic link; it cannot be trusted";
      return kInstanceNotTrusted;
    }
    failure_ = "cannot open the lock file " + path + ": " + std::strerror(err);
    // Only EACCES and EPERM map to kInstanceAccessDenied; EROFS and every other errno are returned
    // as they are.
    return err == EACCES || err == EPERM ? kInstanceAccessDenied : err;
  }
  struct stat st{}, folder{};
  const uid_t me = geteuid();
  // The folder's owner is needed for the root case of the owner check below.
  if (fstat(fd_, &st) != 0 || stat(dir.c_str(), &folder) != 0) {
    failure_ = "cannot examine the lock file " + path + ": " + std::strerror(errno);
    Release();
    return kInstanceNotTrusted;
  }
  std::string untrusted;
  if (!S_ISREG(st.st_mode)) {
    untrusted = "is not a regular file";
  } else if (st.st_uid != me && st.st_uid != 0 && !(me == 0 && st.st_uid == folder.st_uid)) {
    untrusted = "belongs to user " + std::to_string(st.st_uid);
  } else if (st.st_nlink != 1) {
    untrusted = "has other names (hard links)";
  } else if (st.st_mode & 002) {
    untrusted = "may be written by every user";
  }
  if (!untrusted.empty()) {
    failure_ = "the lock file " + path + " " + untrusted + "; it cannot be trusted";
    Release();
    return kInstanceNotTrusted;
  }
  if (st.st_uid == me) fchmod(fd_, 0600);  // one left by an older version may be 0644
  // LOCK_NB returns at once instead of waiting for the other instance; the lock lasts as long as
  // fd_ stays open.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    held_ = true;
    failure_.clear();
    return kInstanceFree;
  }
  err = errno;
  // EWOULDBLOCK is the only result that means another holder; any other errno is returned for the
  // caller to report.
  if (err == EWOULDBLOCK) {
    failure_ = "another process holds the lock file " + path;
    return kInstanceAlreadyExists;
  }
  failure_ = "cannot lock " + path + ": " + std::strerror(err);
  return err;
}

// Trailing slashes are trimmed so O_NOFOLLOW applies to the folder's own name, since a trailing
// slash would make open follow a link; "/srv/data//" becomes "/srv/data", and "/" stays as it is.
int DataDirectoryLock::Acquire(const std::string& folder) {
  Release();
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Read-only suffices for flock; O_DIRECTORY turns a non-folder into ENOTDIR and O_NOFOLLOW turns
  // a link into ELOOP.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) {
      failure_ = "the data directory " + path + " is " + (err == ELOOP ? "a symbolic link" : "not a folder") +
                 "; it cannot be locked";
      return kInstanceNotTrusted;
    }
    failure_ = "cannot open the data directory " + path + ": " + std::strerror(err);
    return err;
  }
  int err = 0;
  // An interrupted flock is retried; any other error ends the loop with err set.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  if (err == 0) {
    // The descriptor is kept only on success; every failure path closes it, so fd_ stays -1 and
    // Held() stays false.
    fd_ = fd;
    failure_.clear();
    return kInstanceFree;
  }
  if (err == EWOULDBLOCK) {
    std::string holder;
    FlockHolder(fd, &holder);
    failure_ = "another engine (" + (holder.empty() ? std::string("another process") : holder) +
               ") uses the data directory " + path;
    close(fd);
    return kInstanceAlreadyExists;
  }
  failure_ = "cannot lock the data directory " + path + ": " + std::strerror(err);
  close(fd);
  return err;
}

void DataDirectoryLock::Release() {
  if (fd_ >= 0) close(fd_);  // drops the flock
  fd_ = -1;
}

// Scans /proc/locks line by line and stops at the first FLOCK entry whose pid is positive and
// whose device:inode equals this file's.
pid_t FlockHolder(int fd, std::string* description) {
  if (description) description->clear();
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF" (major and minor in hex); lines of
  // waiting processes have "->" after the number.
  char want[64];
  // For device major 8, minor 1 and inode 5678 this gives "08:01:5678".
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::string locks;
  if (!ReadWholeFile("/proc/locks", &locks)) return 0;
  pid_t holder = 0;
  size_t at = 0;
  while (at < locks.size() && holder == 0) {
    size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    char kind[16] = {}, mode[16] = {}, access[16] = {}, device[64] = {};
    long pid = 0;
    // %*d skips the leading ordinal; on a waiter's line the first word read is "->", so the FLOCK
    // test rejects it.
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &pid, device) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, want) == 0 && pid > 0)
      holder = static_cast<pid_t>(pid);
  }
  // Without description the pid alone is returned, and /proc is not read further.
  if (holder == 0 || !description) return holder;
  *description = "process " + std::to_string(holder);
  const std::string proc = "/proc/" + std::to_string(holder);
  // The owner of the process's /proc folder gives the user name; an empty result leaves the user
  // out.
  const std::string user = FileOwnerName(proc);
  if (!user.empty()) *description += " of user " + user;
  std::string cmdline;
  // At most 256 bytes are read; arguments are separated by zero bytes, so trailing zeros are
  // dropped, inner ones become spaces and control bytes become '?', keeping the text one printable
  // line.
  if (ReadFileHead(proc + "/cmdline", 256, &cmdline) && !cmdline.empty()) {
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    for (char& c : cmdline) {
      if (c == '\0') {
        c = ' ';
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        c = '?';
      }
    }
    *description += ": " + cmdline;
  }
  return holder;
}

void InstanceLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing drops the flock
  fd_ = -1;
  held_ = false;
}

// Returns false when the address does not fit, no socket can be made, connect fails because nobody
// listens, or the line is not sent whole; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool SendToRunningInstance(const InstanceCommand& command, std::string* reply) {
  if (reply) reply->clear();
  sockaddr_un addr;
  if (!MakeAddress(InstanceSocketPath(), &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%d %d\n", command.command, command.argument);
    sent = send(fd, line, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
  }
  if (sent && reply) {
    char buf[128];
    size_t got = 0;
    // Reads until a newline arrives, 128 bytes fill, the peer closes, or a poll sees nothing for
    // kReplyWaitMs.
    while (got < sizeof buf && !std::memchr(buf, '\n', got)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kReplyWaitMs) <= 0) break;
      ssize_t n = read(fd, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    reply->assign(buf, got);
    // find gives npos when there is no newline, so min keeps everything; "ok\nxx" becomes "ok".
    reply->resize(std::min(reply->find('\n'), reply->size()));
  }
  close(fd);
  return sent;
}

bool InstanceListener::Start(const InstanceLock& lock, InstanceCommandHandler handler) {
  Stop();
  if (!lock.Held()) return false;
  path_ = InstanceSocketPath();
  sockaddr_un addr;
  if (!MakeAddress(path_, &addr)) return false;
  // A non-blocking listening socket lets an accept whose peer already left fail at once and the
  // loop go on.
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  // This process holds the instance lock, so a socket file left over is stale.
  unlink(path_.c_str());
  // With umask 077 the socket file that bind creates is open to its owner only; the old mask is
  // restored right after.
  mode_t old = umask(077);
  int rc = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || listen(fd_, 4) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  int fd = fd_;
  // The thread captures the descriptor and handler, not this; it runs until WaitForDescriptor
  // reports no readiness, as when Stop asks the thread to stop.
  return thread_.Start([fd, handler = std::move(handler)] {
    SetCurrentThreadName("instance");
    while (WaitForDescriptor(fd, POLLIN, -1) > 0) {
      int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      // SO_PEERCRED gives the connecting process's uid; only this real user or root is read from,
      // and others are closed unanswered.
      bool trusted = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                     (cred.uid == getuid() || cred.uid == 0);
      // Reading stops one byte short of the buffer, which is zeroed, so sscanf always sees a
      // terminated string; each wait is at most 500 ms.
      char buf[64] = {};
      size_t got = 0;
      // A peer gets a short moment to say its line; nobody can hold the listener up.
      while (trusted && got < sizeof buf - 1 && WaitForDescriptor(peer, POLLIN, 500) > 0) {
        ssize_t n = read(peer, buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (std::memchr(buf, '\n', got)) break;
      }
      InstanceCommand command;
      // Both numbers are needed: "5 7\n" gives command 5 and argument 7, while anything else
      // reaches no handler.
      if (trusted && std::sscanf(buf, "%d %d", &command.command, &command.argument) == 2) {
        std::string answer = handler(command);
        if (!answer.empty()) {
          answer.push_back('\n');
          // The peer may have gone already; a full queue is not waited for.
          [[maybe_unused]] ssize_t n = send(peer, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      close(peer);
    }
  });
}

// Waits at most 2000 ms for the thread; the socket file is removed only when this object had bound
// it.
void InstanceListener::Stop() {
  if (thread_.Running()) {
    PostStopThreadMessage(thread_.Id());
    thread_.WaitForEnd(2000);
  }
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
  fd_ = -1;
}

}  // namespace tarvolin
