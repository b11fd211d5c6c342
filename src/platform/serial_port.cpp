#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <grp.h>
#include <pwd.h>

#include "platform/descriptor_wait.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

struct BaudEntry {
  uint32_t rate;
  speed_t code;
};
constexpr BaudEntry kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// The speed code of a rate: the exact one, else the nearest lower standard rate.
speed_t SpeedCode(uint32_t rate, uint32_t* chosen) {
  const BaudEntry* best = &kBaudRates[0];
  for (const BaudEntry& e : kBaudRates)
    if (e.rate <= rate) best = &e;
  *chosen = best->rate;
  return best->code;
}

std::string ErrnoText(int err) { return std::strerror(err); }

bool IsPseudoTerminal(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  bool pty = std::strncmp(real, "/dev/pts/", 9) == 0;
  std::free(real);
  return pty;
}

// Names of the line-setting flags in mask, e.g. "parity, byte size".
std::string DescribeFlags(tcflag_t mask) {
  struct Flag {
    tcflag_t bits;
    const char* name;
  } const flags[] = {{CSIZE, "byte size"},       {PARENB, "parity"},          {PARODD, "odd parity"},
                     {CMSPAR, "mark/space parity"}, {CSTOPB, "stop bits"},    {CRTSCTS, "flow control"},
                     {CLOCAL, "local mode"},     {CREAD, "receiver"}};
  std::string text;
  for (const Flag& f : flags) {
    if (!(mask & f.bits)) continue;
    if (!text.empty()) text += ", ";
    text += f.name;
  }
  return text;
}

// Whether the process that wrote a lock file still runs.
bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

// An empty or unfinished lock file younger than this (seconds) belongs to a program that is
// still writing it.
constexpr time_t kLockWriteGraceSeconds = 5;

// The pid stored in a lock file's text: ASCII (the usual form, "%10d\n") or a binary int
// (old form). 0 when there is none; *complete tells whether the text looks finished (an
// ASCII lock ends in a line break).
pid_t ParseLockPid(const char* buf, ssize_t n, bool* complete) {
  *complete = false;
  if (n <= 0) return 0;
  bool printable = true;
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] != ' ' && (buf[i] < '0' || buf[i] > '9') && buf[i] != '\n') printable = false;
  if (!printable) {
    if (n != static_cast<ssize_t>(sizeof(int))) return 0;
    int binary = 0;
    std::memcpy(&binary, buf, sizeof binary);
    *complete = true;
    return binary;
  }
  *complete = buf[n - 1] == '\n';
  return static_cast<pid_t>(std::strtol(buf, nullptr, 10));
}

pid_t ReadLockPid(int fd, bool* complete) {
  char buf[64] = {};
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf - 1, 0);
  } while (n < 0 && errno == EINTR);
  return ParseLockPid(buf, n, complete);
}

pid_t ReadLockPid(const std::string& lockPath) {
  int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  bool complete = false;
  pid_t pid = ReadLockPid(fd, &complete);
  close(fd);
  return pid;
}

enum class LockJudgement { kGone, kInUse, kRemoved, kUntrusted };

// How long a judge waits for another judge's flock on a lock file. Modem programs hold it
// for a moment only; a longer hold is someone keeping the port from us, and the file is
// then judged without the flock.
constexpr int kLockJudgeWaitMs = 2000;
constexpr int kLockJudgeStepMs = 50;

// Whether the user uid could open the device for reading and writing (as its owner, by
// group membership, or because everyone may): only such a user's lock file can belong to a
// program that uses the port.
bool UserMayUseDevice(uid_t uid, const std::string& devicePath) {
  if (uid == 0 || uid == geteuid()) return true;
  struct stat dev{};
  if (stat(devicePath.c_str(), &dev) != 0) return true;  // nothing to judge by
  if (uid == dev.st_uid) return (dev.st_mode & 0600) == 0600;
  if ((dev.st_mode & 0006) == 0006) return true;
  if ((dev.st_mode & 0060) != 0060) return false;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (pw.pw_gid == dev.st_gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == dev.st_gid) return true;
  return false;
}

// Takes the flock of a lock file, waiting at most kLockJudgeWaitMs; false on time-out.
bool FlockBounded(int fd) {
  for (int waited = 0;; waited += kLockJudgeStepMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= kLockJudgeWaitMs || !SleepMs(kLockJudgeStepMs)) return false;
  }
}

// Looks at an existing lock file and removes it when its owner is gone. Judges hold an
// flock on the file and check that the name still leads to it, so that two processes that
// both find a stale lock cannot remove a fresh one that a third process just put in place.
LockJudgement JudgeLock(const std::string& lockPath, const std::string& devicePath, std::string* error,
                        std::string* notes) {
  int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return LockJudgement::kGone;
    if (errno == ELOOP) {
      *notes += "ignored the lock file " + lockPath + ": it is a symbolic link, not trusted; ";
      return LockJudgement::kUntrusted;
    }
    *error = "in use (the lock file " + lockPath + " cannot be read: " + ErrnoText(errno) + ")";
    return LockJudgement::kInUse;
  }
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    close(fd);
    *notes += "ignored the lock file " + lockPath + ": not a regular file, not trusted; ";
    return LockJudgement::kUntrusted;
  }
  if (!UserMayUseDevice(held.st_uid, devicePath)) {
    close(fd);
    *notes += "ignored the lock file " + lockPath + ": it belongs to user " +
              std::to_string(held.st_uid) + ", who may not use " + devicePath + ", not trusted; ";
    return LockJudgement::kUntrusted;
  }
  LockJudgement verdict = LockJudgement::kGone;
  if (!FlockBounded(fd)) {
    *notes += "the lock file " + lockPath + " stayed locked by another process for " +
              std::to_string(kLockJudgeWaitMs / 1000) + " s; judged without that lock; ";
  }
  if (lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    bool complete = false;
    pid_t owner = ReadLockPid(fd, &complete);
    bool young = time(nullptr) - held.st_mtime < kLockWriteGraceSeconds;
    if (owner > 0 && complete && (owner == getpid() || ProcessAlive(owner))) {
      *error = "in use by process " + std::to_string(owner) + " (lock file " + lockPath + ")";
      verdict = LockJudgement::kInUse;
    } else if (!complete && young) {
      *error = "in use (the lock file " + lockPath + " is being written)";
      verdict = LockJudgement::kInUse;
    } else if (owner > 0 && ProcessAlive(owner)) {
      // An unfinished text that names a live process: leave it to its owner.
      *error = "in use by process " + std::to_string(owner) + " (lock file " + lockPath + ")";
      verdict = LockJudgement::kInUse;
    } else if (unlink(lockPath.c_str()) == 0) {
      *notes += "removed the stale lock file " + lockPath +
                (owner > 0 ? " of process " + std::to_string(owner) : std::string()) + "; ";
      verdict = LockJudgement::kRemoved;
    } else if (errno != ENOENT) {
      *error = "in use (the stale lock file " + lockPath + " cannot be removed: " +
               ErrnoText(errno) + ")";
      verdict = LockJudgement::kInUse;
    }
  }
  close(fd);  // drops the flock
  return verdict;
}

// Takes the UUCP lock of a device. Returns true when the lock is held now, or when no lock
// file can be kept in the lock folder at all (then *lockPath is cleared, the reason is in
// *notes, and the device's own exclusive mode is the only guard). The lock file is written
// complete under a private name that nobody can guess and then linked into place, so no
// other process ever sees it empty and nothing planted in the folder is followed or in the
// way.
bool TakeLock(std::string* lockPath, const std::string& devicePath, std::string* error, std::string* notes) {
  const std::string dir = lockPath->substr(0, lockPath->find_last_of('/') + 1);
  std::string temp = dir + "LTMP.XXXXXX";
  // mkostemp creates the file with O_CREAT | O_EXCL under a random name: an existing name of
  // any kind (a file, a symbolic link, a FIFO) is never opened, only another name tried.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *notes += (err == ENOENT ? "there is no lock folder " + dir
                             : "no lock file can be made in " + dir + " (" + ErrnoText(err) + ")") +
              ": the port is used without a UUCP lock file, only its exclusive mode keeps other programs out; ";
    lockPath->clear();
    return true;
  }
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  bool written = write(fd, text, static_cast<size_t>(len)) == len;
  if (fchmod(fd, 0644) != 0) written = false;  // readable by every modem program
  struct stat ours {};
  if (fstat(fd, &ours) != 0) written = false;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    *error = "cannot write the lock file " + temp;
    return false;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (link(temp.c_str(), lockPath->c_str()) == 0) {
      unlink(temp.c_str());
      // The name must lead to the file written here (in a folder others may write without
      // the sticky bit, the private name could have been replaced in between).
      struct stat named {};
      if (lstat(lockPath->c_str(), &named) == 0 && named.st_dev == ours.st_dev && named.st_ino == ours.st_ino)
        return true;
      *error = "cannot take the lock file " + *lockPath + ": another file took its place";
      return false;
    }
    if (errno != EEXIST) {
      *error = "cannot take the lock file " + *lockPath + ": " + ErrnoText(errno);
      unlink(temp.c_str());
      return false;
    }
    const LockJudgement verdict = JudgeLock(*lockPath, devicePath, error, notes);
    if (verdict == LockJudgement::kInUse) {
      unlink(temp.c_str());
      return false;
    }
    if (verdict == LockJudgement::kUntrusted) {
      // Planted by a user who cannot use the port (in the shared lock folder, where only
      // its owner can remove it): it guards nothing. Exclusive use still keeps others out.
      unlink(temp.c_str());
      *notes += "the port is used without a UUCP lock file of its own; ";
      lockPath->clear();
      return true;
    }
  }
  unlink(temp.c_str());
  *error = "cannot take the lock file " + *lockPath;
  return false;
}

void ReleaseLock(const std::string& lockPath) {
  if (lockPath.empty()) return;
  if (ReadLockPid(lockPath) == getpid()) unlink(lockPath.c_str());
}

}  // namespace

std::string SerialLockDirectory() {
  std::string home = InstallHome();
  if (home.empty()) return "/var/lock/";
  return home + "/run/";
}

std::string SerialLockName(const std::string& devicePath) {
  std::string path = devicePath;
  if (char* real = realpath(devicePath.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  if (path.compare(0, 5, "/dev/") == 0) {
    path.erase(0, 5);
  } else {
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) path.erase(0, slash + 1);
  }
  for (char& c : path)
    if (c == '/') c = '_';
  return "LCK.." + path;
}

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::Open(const std::string& path, const SerialLineSettings& settings,
                        std::string* error, std::string* notes) {
  std::string ignored;
  if (!error) error = &ignored;
  std::string ignored_notes;
  if (!notes) notes = &ignored_notes;
  Close();
  if (path.empty()) {
    *error = "no device file is set";
    return false;
  }

  std::string lock_dir = SerialLockDirectory();
  if (!InstallHome().empty()) MakeDirectories(lock_dir);
  std::string lock_path = lock_dir + SerialLockName(path);
  if (!TakeLock(&lock_path, path, error, notes)) return false;

  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    *error = err == EBUSY ? "in use by another program (exclusive use)" : ErrnoText(err);
    ReleaseLock(lock_path);
    return false;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    *error = "not a serial device: " + ErrnoText(errno);
    close(fd);
    ReleaseLock(lock_path);
    return false;
  }
  ioctl(fd, TIOCEXCL);

  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | HUPCL;
  switch (settings.byte_size) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;  // mark
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;           // space
    default: tio.c_cflag |= PARENB; break;
  }
  if (settings.stop_bits != 0) tio.c_cflag |= CSTOPB;
  if (settings.hardware_flow) tio.c_cflag |= CRTSCTS;
  if (settings.stop_bits == 1) *notes += "one and a half stop bits are set as two; ";
  uint32_t chosen = 0;
  speed_t speed = SpeedCode(settings.baud_rate, &chosen);
  if (chosen != settings.baud_rate)
    *notes += "speed " + std::to_string(settings.baud_rate) + " is set as " + std::to_string(chosen) + "; ";
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    // The C library reports EINVAL when the driver took only part of the change (a
    // pseudo-terminal keeps no parity); that is judged by the read-back below.
    int err = errno;
    termios now{};
    bool raw = err == EINVAL && tcgetattr(fd, &now) == 0 && !(now.c_lflag & (ICANON | ECHO)) &&
               !(now.c_iflag & (IXON | IXOFF));
    if (!raw) {
      *error = "cannot configure the line: " + ErrnoText(err);
      close(fd);
      ReleaseLock(lock_path);
      return false;
    }
  }

  // Some drivers take only part of a change without an error: compare what they kept.
  termios applied{};
  if (tcgetattr(fd, &applied) == 0) {
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    tcflag_t changed = (applied.c_cflag ^ tio.c_cflag) & mask;
    // A pseudo-terminal (a virtual modem) carries bytes, not bits: it keeps no parity.
    if (IsPseudoTerminal(path)) changed &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSIZE);
    if (changed) *notes += "the device did not keep " + DescribeFlags(changed) + "; ";
    if (cfgetospeed(&applied) != speed || cfgetispeed(&applied) != speed)
      *notes += "the device did not take the speed " + std::to_string(chosen) + "; ";
    if (applied.c_iflag & (IXON | IXOFF))
      *notes += "the device kept software flow control; ";
  }
  tcflush(fd, TCIOFLUSH);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // fails harmlessly on a pseudo-terminal

  if (notes->size() >= 2) notes->resize(notes->size() - 2);
  fd_ = fd;
  path_ = path;
  lock_path_ = lock_path;
  return true;
}

void SerialDevice::Close() {
  if (fd_ >= 0) {
    int lines = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &lines);
    tcflush(fd_, TCIOFLUSH);
    // The exclusive mode belongs to the terminal, not to this descriptor: it would outlive
    // the close while another descriptor (e.g. a pseudo-terminal's keeper) stays open.
    ioctl(fd_, TIOCNXCL);
    close(fd_);
    fd_ = -1;
  }
  hung_up_ = false;
  ReleaseLock(lock_path_);
  lock_path_.clear();
  path_.clear();
}

size_t SerialDevice::Read(void* buffer, size_t capacity) {
  if (fd_ < 0 || !buffer || capacity == 0) return 0;
  for (;;) {
    ssize_t n = read(fd_, buffer, capacity);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    // With VMIN = VTIME = 0 an empty queue reads as 0 bytes (or EAGAIN); a hang-up reads
    // as 0 bytes too but shows in poll, and EIO means a pseudo-terminal's master is closed.
    if (n == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) hung_up_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      hung_up_ = true;
    }
    return 0;
  }
}

long SerialDevice::Write(const void* data, size_t size) {
  if (fd_ < 0 || !data || size == 0) return 0;
  return WriteDescriptor(fd_, data, size);
}

namespace {
// Without a usable descriptor the time-out is spent sleeping and -1 returned.
constexpr int kHungUpWait = -2;

int WaitFor(int fd, short events, int timeoutMs) {
  if (fd < 0) {
    SleepMs(static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 0));
    return -1;
  }
  short revents = 0;
  int r = WaitForDescriptor(fd, events, timeoutMs, &revents);
  if (r != 1) return r;
  if (revents & events) return 1;
  // Only a hang-up or an error: the other end is gone.
  return kHungUpWait;
}
}  // namespace

// A hang-up ends the wait at once, so that the line's owner hears of it without delay; once
// known, waits spend their time-out, so that a caller's loop does not spin.
int SerialDevice::WaitReadable(int timeoutMs) {
  const int r = WaitFor(hung_up_ ? -1 : fd_, POLLIN, timeoutMs);
  if (r != kHungUpWait) return r;
  hung_up_ = true;
  return -1;
}

int SerialDevice::WaitWritable(int timeoutMs) {
  const int r = WaitFor(hung_up_ ? -1 : fd_, POLLOUT, timeoutMs);
  if (r != kHungUpWait) return r;
  hung_up_ = true;
  return -1;
}

int SerialDevice::ClearToSend() const {
  if (fd_ < 0) return -1;
  int status = 0;
  if (ioctl(fd_, TIOCMGET, &status) != 0) return -1;
  return (status & TIOCM_CTS) ? 1 : 0;
}

void SerialDevice::Purge() {
  if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
}

}  // namespace tarvolin
