// A serial device file (a COM port, a USB modem or a pseudo-terminal) opened for a modem:
// exclusive use (TIOCEXCL and a UUCP lock file), raw line settings, no flow control,
// DTR and RTS on, non-blocking reads and writes, and poll-based waits that end at once
// on a stop request of the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvolin {

// Line settings in the numbering of the port settings record.
struct SerialLineSettings {
  uint32_t baud_rate = 115200;  // bits per second
  uint32_t parity = 2;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t stop_bits = 0;       // 0 one, 1 one and a half (two on this platform), 2 two
  uint32_t byte_size = 8;       // data bits, 5 to 8
  bool hardware_flow = false;   // RTS/CTS flow control
};

// The folder of the UUCP lock files, ending in '/': $TARVOLIN_HOME/run/ when TARVOLIN_HOME is
// set, else /var/lock/.
std::string SerialLockDirectory();

// The lock-file name of a device path: "LCK.." and the path below /dev with '/' as '_'
// (e.g. /dev/ttyS0 -> LCK..ttyS0, /dev/pts/3 -> LCK..pts_3). Symbolic links are resolved
// first, so two links to one device share a lock.
std::string SerialLockName(const std::string& devicePath);

class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens and configures the device. On failure returns false with a reason in *error
  // (e.g. "in use by process 123"); nothing stays open. Differences between the requested
  // and the applied line settings are not fatal: they are described in *notes.
  bool Open(const std::string& path, const SerialLineSettings& settings, std::string* error,
            std::string* notes);
  // Drops DTR (the modem releases the line), discards queued data, closes the device and
  // removes the lock file. Harmless when not open.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Reads at most capacity bytes that have already arrived; never blocks. Returns the count
  // (0 when nothing is queued or on an error). A read that finds the other end gone marks
  // the device as hung up: from then on every wait just spends its time-out.
  size_t Read(void* buffer, size_t capacity);
  // Writes what the device accepts now, at most size bytes; never blocks. Returns the count
  // (0 when nothing could be written now, -1 on an error other than a full queue).
  long Write(const void* data, size_t size);
  // Waits up to timeoutMs until data can be read: 1 readable, 0 time-out, -1 on a stop
  // request or when the device is gone (then the time-out is spent sleeping, so that a
  // caller's loop cannot spin on a hung-up device).
  int WaitReadable(int timeoutMs);
  // Waits up to timeoutMs until the device accepts output: 1, 0 on time-out, -1 as above.
  int WaitWritable(int timeoutMs);
  // Clear to send: 1 on, 0 off, -1 unknown (the modem lines cannot be read, e.g. a pty).
  int ClearToSend() const;
  // Discards data queued in both directions.
  void Purge();
  // Whether a read found the other end gone (kept until Close).
  bool HungUp() const { return hung_up_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string lock_path_;  // empty when no lock file was taken
  std::atomic<bool> hung_up_{false};
};

}  // namespace tarvolin
