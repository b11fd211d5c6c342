// Pseudo-terminal pairs: the master side is held by a simulated device (the virtual
// modem), the slave side is the "serial port" a program opens by its path.
//
// The master is opened non-blocking and close-on-exec and the pair is put into raw mode,
// so bytes pass unchanged in both directions. A symbolic link can give the slave a stable
// name (tests and users point a port's device setting at it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Creates a new pair (posix_openpt, grantpt, unlockpt, raw mode). False with a reason in
  // *error when any step fails; a pair already open is closed first.
  bool Open(std::string* error);
  // Closes the master (the slave side then sees a hang-up) and removes the link, if any.
  void Close();
  bool IsOpen() const { return master_ >= 0; }

  // Path of the slave device, e.g. /dev/pts/7; empty when not open.
  const std::string& SlavePath() const { return slave_path_; }
  // The master descriptor, owned by this object (-1 when not open).
  int MasterDescriptor() const { return master_; }

  // Makes linkPath a symbolic link to the slave. An existing symbolic link at linkPath is
  // replaced; any other existing file is left alone and the call fails. The link is
  // removed again by Close(). False with a reason in *error.
  bool CreateLink(const std::string& linkPath, std::string* error);
  const std::string& LinkPath() const { return link_path_; }

  // Reads what the slave side has written, at most capacity bytes, without blocking.
  // Returns the count (0: nothing queued), or -1 when the slave side is closed (no
  // program holds the port) or on another error.
  long Read(uint8_t* buffer, size_t capacity);
  // Writes without blocking; returns the bytes taken (0 when the queue is full), -1 on error.
  long Write(const uint8_t* data, size_t size);

  // True when no program holds the slave side open any more after having opened it
  // (the master reports a hang-up). A slave that was never opened is not reported.
  // Only seen when the pair does not track its users (below).
  bool SlaveHungUp() const;

  // User tracking. A pseudo-terminal keeps a program's exclusive-use flag (TIOCEXCL) after
  // that program closed it, because the master keeps the pair alive; the next open would
  // then fail with EBUSY for anyone but root. So the pair holds one descriptor of its own
  // on the slave and watches the slave's opens and closes (inotify): when the last user
  // has gone, ReadUserChanges clears the flag and throws away unread output.
  //
  // Descriptor that becomes readable when programs opened or closed the slave; -1 when
  // users are not tracked (then SlaveHungUp tells when the last one left).
  int UserEventDescriptor() const { return watch_; }
  // Reads the pending open and close events; returns the number of programs holding the
  // slave after each event, in order (empty when nothing happened).
  std::vector<int> ReadUserChanges();
  int SlaveUsers() const { return users_; }

 private:
  void ReleaseSlave();

  int master_ = -1;
  int keeper_ = -1;  // our own descriptor on the slave, never read
  int watch_ = -1;   // inotify descriptor
  int users_ = 0;
  std::string slave_path_;
  std::string link_path_;
};

// Opens a terminal device (for example the slave of a pseudo-terminal) for reading and
// writing in raw mode, non-blocking and close-on-exec, without making it the controlling
// terminal. Returns the descriptor, or -1 (errno kept).
int OpenRawTerminal(const std::string& path);

// Closes a descriptor opened by OpenRawTerminal; negative values are ignored.
void CloseDescriptor(int fd);

// Sets or clears the terminal's exclusive-use flag (TIOCEXCL / TIOCNXCL); false on error.
bool SetTerminalExclusive(int fd, bool exclusive);
// The exclusive-use flag: 1 set, 0 clear, -1 on error.
int TerminalExclusive(int fd);

}  // namespace tarvolin
