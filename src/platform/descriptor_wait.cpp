/*
 * Maps this program's event bits onto poll and back, and wraps read and write so that a caller
 * sees three outcomes: bytes moved, nothing now, or failure. WaitForDescriptors clears every ready
 * field before polling and fills them in afterwards. The read and write wrappers retry calls
 * interrupted by a signal and turn EAGAIN into 0. An event loop therefore waits, reads or writes
 * until it gets 0, and then waits again.
 */
#include "platform/descriptor_wait.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarvolin {

int WaitForDescriptors(WaitItem* items, size_t count, int timeoutMs) {
  if (!items && count) return -1;
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    // Any negative fd leaves its revents at 0, so its ready field stays 0.
    fds[i].fd = items[i].fd;  // poll ignores negative descriptors
    fds[i].events = static_cast<short>(((items[i].events & kWaitReadable) ? POLLIN : 0) |
                                       ((items[i].events & kWaitWritable) ? POLLOUT : 0));
    fds[i].revents = 0;
    items[i].ready = 0;
  }
  // A negative timeout of any size becomes poll's -1, which waits without limit.
  int n = poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  // On an interrupt or an error every ready field is still 0 from the loop above.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < count; ++i) {
    short r = fds[i].revents;
    items[i].ready = static_cast<short>(((r & POLLIN) ? kWaitReadable : 0) | ((r & POLLOUT) ? kWaitWritable : 0) |
                                        ((r & POLLHUP) ? kWaitHangUp : 0) |
                                        ((r & (POLLERR | POLLNVAL)) ? kWaitError : 0));
  }
  return n;
}

long ReadDescriptor(int fd, void* buffer, size_t capacity) {
  if (fd < 0 || !buffer) return -1;
  if (capacity == 0) return 0;
  for (;;) {
    ssize_t n = read(fd, buffer, capacity);
    if (n > 0) return static_cast<long>(n);
    // End of input becomes -1 so that it cannot be mistaken for the 0 of nothing ready.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

long WriteDescriptor(int fd, const void* data, size_t size) {
  if (fd < 0 || !data) return -1;
  if (size == 0) return 0;
  for (;;) {
    ssize_t n = write(fd, data, size);
    // A partial write returns its count, and the caller must send the rest later.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

}  // namespace tarvolin
