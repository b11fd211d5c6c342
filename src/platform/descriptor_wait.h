// Waiting on several descriptors at once (poll), for event loops that must stay idle
// without busy waiting.
#pragma once

#include <cstddef>

namespace tarvolin {

// Event bits for WaitItem::events and WaitItem::ready.
constexpr short kWaitReadable = 1;
constexpr short kWaitWritable = 2;
constexpr short kWaitHangUp = 4;  // only reported, never asked for
constexpr short kWaitError = 8;   // only reported, never asked for

struct WaitItem {
  int fd = -1;       // negative descriptors are skipped
  short events = 0;  // kWaitReadable | kWaitWritable
  short ready = 0;   // filled by WaitForDescriptors
};

// Waits up to timeoutMs milliseconds (negative: no limit) until one of the items is ready.
// Returns the number of ready items, 0 on time-out or an interrupting signal, -1 on error.
int WaitForDescriptors(WaitItem* items, size_t count, int timeoutMs);

// Reads what a descriptor has ready, at most capacity bytes. Returns the count, 0 when
// nothing is ready (a non-blocking descriptor), -1 at the end of the input or on an error.
long ReadDescriptor(int fd, void* buffer, size_t capacity);
// Writes what the descriptor takes now. Returns the count, 0 when it takes nothing now (a
// non-blocking descriptor with a full queue), -1 on an error.
long WriteDescriptor(int fd, const void* data, size_t size);

}  // namespace tarvolin
