// A regular file opened for reading or writing bytes at a position: the file access of the
// audio files. Every call retries on EINTR; a failing call keeps its errno, and ErrorText()
// gives its text for the caller's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvolin {

class BinaryFile {
 public:
  BinaryFile() = default;
  ~BinaryFile() { Close(); }
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  BinaryFile(BinaryFile&& other) noexcept;
  BinaryFile& operator=(BinaryFile&& other) noexcept;

  // Opens an existing regular file for reading at offset 0. False on failure (ErrorText()),
  // also, at once, for a FIFO, a device or a folder.
  bool OpenForReading(const std::string& path);
  // Creates the file, or truncates an existing one, for writing (mode bits for a new file).
  // A symbolic link at the path is refused rather than followed. False on failure.
  bool Create(const std::string& path, unsigned mode = 0644);

  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to size bytes at the current position, stopping early only at the end of the
  // file. Returns the bytes read (0 at the end), or -1 on an error.
  long long Read(void* buffer, size_t size);
  // Writes size bytes at the current position. Returns the bytes written: fewer than size
  // only on an error (a full disk), which ErrorText() then names.
  size_t Write(const void* data, size_t size);
  // Writes size bytes at offset without moving the current position. False on an error.
  bool WriteAt(uint64_t offset, const void* data, size_t size);

  // Moves the current position to offset (bytes from the start). False on an error.
  bool Seek(uint64_t offset);
  // The current position, or -1 on an error.
  long long Position() const;
  // The current size of the file in bytes, or -1 on an error.
  long long Size() const;

  // Closes the file. False when the system reports a failure (a delayed write error), which
  // ErrorText() then names. Closing a closed file does nothing and returns true.
  bool Close();

  // The text of the last failure's errno.
  std::string ErrorText() const;

 private:
  int fd_ = -1;
  // error_ of a path that names no regular file (a FIFO, a device, a folder).
  static constexpr int kNotRegularFile = -1;
  int error_ = 0;
};

}  // namespace tarvolin
