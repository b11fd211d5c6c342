/*
 * Creates pseudo-terminal pairs for simulated serial devices and offers raw-mode helpers for
 * terminal descriptors opened by path. Open sets up the master in raw, non-blocking mode, then
 * tries to hold a keeper descriptor on the slave and an inotify watch on its path. ReadUserChanges
 * turns the watch's events into a running count of slave users, and when that count drops to zero,
 * ReleaseSlave clears the exclusive flag and resets the line through the keeper. A link made by
 * CreateLink is kept in link_path_ so Close can remove it; Close resets every descriptor and
 * counter, and Open calls it first.
 */
#include "platform/pseudo_terminal.h"

#include "platform/descriptor_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvolin {

namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// cfmakeraw turns off echo, line editing and byte translation; VMIN 1 with VTIME 0 makes a
// blocking read wait for at least one byte.
bool MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() { Close(); }

bool PseudoTerminal::Open(std::string* error) {
  Close();
  // O_NOCTTY keeps the master from becoming this process's controlling terminal.
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrnoText("posix_openpt");
    return false;
  }
  char name[128];
  // grantpt and unlockpt must succeed before anyone can open the slave; ptsname_r then gives its
  // path.
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    if (error) *error = ErrnoText("pseudo-terminal set-up");
    close(fd);
    return false;
  }
  // The line discipline sits on the slave side; the master shares its settings, so raw
  // mode set here holds for whoever opens the slave later.
  if (!MakeRaw(fd)) {
    if (error) *error = ErrnoText("raw mode");
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  // The current flags are read first so O_NONBLOCK is added without clearing the others.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (error) *error = ErrnoText("non-blocking mode");
    close(fd);
    return false;
  }
  master_ = fd;
  slave_path_ = name;
  // Track the slave's users; without it the pair still works, with hang-up detection.
  keeper_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (keeper_ < 0 || watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
    if (keeper_ >= 0) close(keeper_);
    if (watch_ >= 0) close(watch_);
    keeper_ = watch_ = -1;
  }
  users_ = 0;
  return true;
}

std::vector<int> PseudoTerminal::ReadUserChanges() {
  std::vector<int> counts;
  if (watch_ < 0) return counts;
  // The alignment lets the buffer be read as inotify_event records.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(watch_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Each record is a header plus ev->len name bytes, and a record is read only when its whole
    // header lies in the buffer.
    for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
      if (ev->mask & IN_OPEN) ++users_;
      // users_ never drops below zero, so a close with no counted open is ignored.
      if ((ev->mask & IN_CLOSE) && users_ > 0) --users_;
      // Opens, opens and a close give {1, 2, 1}.
      if (ev->mask & (IN_OPEN | IN_CLOSE)) counts.push_back(users_);
      pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  // The slave is released only when this batch held events and no user is left.
  if (users_ == 0 && !counts.empty()) ReleaseSlave();
  return counts;
}

void PseudoTerminal::ReleaseSlave() {
  if (keeper_ < 0) return;
  // The flag belongs to the terminal, so clearing it through the keeper frees the slave for the
  // next user.
  ioctl(keeper_, TIOCNXCL);
  tcflush(keeper_, TCIFLUSH);  // output the last user left unread
  MakeRaw(keeper_);            // undo the last user's settings
}

void PseudoTerminal::Close() {
  if (!link_path_.empty()) {
    struct stat st {};
    // The path is removed only while it is still a symbolic link, so a file that took its place
    // stays.
    if (lstat(link_path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link_path_.c_str());
    link_path_.clear();
  }
  if (watch_ >= 0) close(watch_);
  if (keeper_ >= 0) close(keeper_);
  if (master_ >= 0) close(master_);
  master_ = keeper_ = watch_ = -1;
  users_ = 0;
  slave_path_.clear();
}

bool PseudoTerminal::CreateLink(const std::string& linkPath, std::string* error) {
  if (master_ < 0) {
    if (error) *error = "pseudo-terminal is not open";
    return false;
  }
  struct stat st {};
  if (lstat(linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      if (error) *error = linkPath + " exists and is not a symbolic link";
      return false;
    }
    if (unlink(linkPath.c_str()) != 0) {
      if (error) *error = ErrnoText("removing old link");
      return false;
    }
  }
  if (symlink(slave_path_.c_str(), linkPath.c_str()) != 0) {
    if (error) *error = ErrnoText("symlink");
    return false;
  }
  link_path_ = linkPath;
  return true;
}

long PseudoTerminal::Read(uint8_t* buffer, size_t capacity) {
  if (master_ < 0 || !buffer) return -1;
  if (capacity == 0) return 0;
  for (;;) {
    ssize_t n = read(master_, buffer, capacity);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // Nothing is queued on the non-blocking master.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;  // EIO: the slave side is closed
  }
}

long PseudoTerminal::Write(const uint8_t* data, size_t size) {
  if (master_ < 0) return -1;
  return WriteDescriptor(master_, data, size);
}

bool PseudoTerminal::SlaveHungUp() const {
  if (master_ < 0) return true;
  // No events are requested because poll reports POLLHUP anyway; a zero time-out makes this a
  // check that never waits.
  pollfd p{master_, 0, 0};
  for (;;) {
    int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & POLLHUP);
  }
}

int OpenRawTerminal(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!MakeRaw(fd)) {
    // errno is saved so the caller sees MakeRaw's error, not one from close.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

bool SetTerminalExclusive(int fd, bool exclusive) { return ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL) == 0; }

int TerminalExclusive(int fd) {
  int value = 0;
  if (ioctl(fd, TIOCGEXCL, &value) != 0) return -1;
  return value ? 1 : 0;
}

}  // namespace tarvolin
