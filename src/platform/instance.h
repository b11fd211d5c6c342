// One running instance per installation: a lock file held with flock for the life of the
// process, and a Unix-domain socket beside it through which a second start hands its
// command to the running instance.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/threads.h"

namespace tarvolin {

// Error codes of taking the instance lock, as the single-instance mutex reports them.
constexpr int kInstanceFree = 0;
constexpr int kInstanceAlreadyExists = 183;
constexpr int kInstanceAccessDenied = 5;
// The lock folder or file could be held, replaced or faked by another user (a folder that
// others may write or that belongs to someone else, a symbolic link, a file of another
// user): the single-instance check cannot be made. Not an errno value.
constexpr int kInstanceNotTrusted = -2;

// The lock file and socket of this installation.
std::string InstanceLockPath();
std::string InstanceSocketPath();

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock; returns kInstanceFree when this process now holds it,
  // kInstanceAlreadyExists when another process holds it, kInstanceAccessDenied when the
  // file cannot be opened even for reading for lack of rights, kInstanceNotTrusted when the
  // lock folder or file cannot be trusted, or another errno value. The lock file is
  // created 0600 in a folder only this user may write (made 0750 when missing).
  // A lock file that may only be read (made by another user) is locked through a read-only
  // descriptor.
  int Acquire();
  void Release();
  bool Held() const { return held_; }
  // Why the last Acquire() did not take the lock, for the user ("" after success).
  const std::string& FailureText() const { return failure_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string failure_;
};

// One engine per data directory: an flock on the data directory itself, held while the
// engine runs. Two engines of different run folders (the service, and a desktop run of a
// member of its group started by the session's autostart) would otherwise share the
// recordings, the caller log and the notifications' client names, and fight over them.
// Whoever may read the folder may take the lock; no file is made or trusted.
class DataDirectoryLock {
 public:
  DataDirectoryLock() = default;
  ~DataDirectoryLock() { Release(); }
  DataDirectoryLock(const DataDirectoryLock&) = delete;
  DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

  // Takes the lock of the folder: kInstanceFree when this process holds it now,
  // kInstanceAlreadyExists when another process holds it (FailureText names that process),
  // kInstanceNotTrusted when the path is a symbolic link or not a folder, or another errno
  // value when the folder cannot be opened or locked.
  int Acquire(const std::string& folder);
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& FailureText() const { return failure_; }

 private:
  int fd_ = -1;
  std::string failure_;
};

// The process that holds an flock on the file or folder (its /proc/locks entry): its pid and
// a description ("process 123 of user tarvolin: /usr/bin/tarvolin /srv", as much as may be
// seen); 0 and "" when no holder is found.
pid_t FlockHolder(int fd, std::string* description);

// A command for the running instance: a window command identifier and its argument.
struct InstanceCommand {
  int command = 0;
  int argument = 0;
};

// Sends the command to the running instance's socket; false when no instance listens. With
// reply, waits a short moment for the instance's answer line (without its line end; "" when
// it gave none).
bool SendToRunningInstance(const InstanceCommand& command, std::string* reply = nullptr);

// Answers one command: the returned line goes back to the sender ("" for no answer).
using InstanceCommandHandler = std::function<std::string(const InstanceCommand&)>;

// Listens on the instance socket and hands each command from a process of the same user
// (or root) to the handler, on a thread of its own. Only the holder of the instance lock
// may listen: it alone replaces a socket file left over and removes the socket again when
// Stop() or the destructor ends the listening.
class InstanceListener {
 public:
  InstanceListener() = default;
  ~InstanceListener() { Stop(); }
  // False without touching the socket file when lock is not held.
  bool Start(const InstanceLock& lock, InstanceCommandHandler handler);
  void Stop();
  bool Listening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
  WorkerThread thread_;
};

}  // namespace tarvolin
