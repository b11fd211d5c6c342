/*
 * Wraps one POSIX file descriptor that the object owns alone. Every call records a failure's errno
 * in error_, which ErrorText turns into text. Moving the object hands over the descriptor, and the
 * destructor closes it. Create and OpenForReading each close any file that is already open before
 * they open a new one.
 */
#include "platform/binary_file.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvolin {

BinaryFile::BinaryFile(BinaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed first; overwriting fd_ without closing it would leak it.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

bool BinaryFile::OpenForReading(const std::string& path) {
  Close();
  std::string why;
  do {
    fd_ = OpenRegularFile(path, &why);
  } while (fd_ < 0 && errno == EINTR);
  // An EINVAL from OpenRegularFile is stored as kNotRegularFile, so that ErrorText can name the
  // cause rather than print the text of EINVAL.
  if (fd_ < 0) error_ = errno == EINVAL ? kNotRegularFile : errno;
  return fd_ >= 0;
}

bool BinaryFile::Create(const std::string& path, unsigned mode) {
  Close();
  do {
    // With O_NOFOLLOW, a symbolic link at the path makes open fail with ELOOP, which is kept in
    // error_.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) error_ = errno;
  return fd_ >= 0;
}

long long BinaryFile::Read(void* buffer, size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd_, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return -1;
    }
    // At the end of the file the count read so far is returned. If 100 bytes are asked for and 60
    // remain, the call returns 60 and the next one returns 0.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

size_t BinaryFile::Write(const void* data, size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return 0;
  }
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd_, in + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 has no errno of its own, so it is recorded as ENOSPC.
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

bool BinaryFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // The offset moves forward with done, so each retry continues after the bytes already written.
    const ssize_t n = pwrite(fd_, in + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool BinaryFile::Seek(uint64_t offset) {
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

long long BinaryFile::Position() const {
  if (fd_ < 0) return -1;
  return static_cast<long long>(lseek(fd_, 0, SEEK_CUR));
}

long long BinaryFile::Size() const {
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool BinaryFile::Close() {
  if (fd_ < 0) return true;
  // The descriptor is released even when close reports an error; it must not be retried.
  const int result = close(std::exchange(fd_, -1));
  // EINTR counts as a success because the descriptor has already been released; any other error is
  // recorded.
  if (result != 0 && errno != EINTR) {
    error_ = errno;
    return false;
  }
  return true;
}

std::string BinaryFile::ErrorText() const {
  if (error_ == kNotRegularFile) return "not a regular file (a FIFO, device or folder is not read)";
  return std::strerror(error_);
}

}  // namespace tarvolin
