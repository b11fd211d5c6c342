/*
 * Each thread gets a ThreadControl with an id, a stop flag and an eventfd, made on first use by
 * Current() or in advance by WorkerThread::Start. It is recorded by id in a registry of weak
 * pointers, where PostStopThreadMessage finds it to set the flag and make the eventfd readable.
 * WaitForDescriptor, and through it SleepMs and Event::Wait, polls that eventfd beside the
 * waited-for descriptor, so a stop ends any wait. ThreadEnd tells a WorkerThread when its body has
 * returned, and a thread's slot drops its registry entry when the thread exits.
 */
#include "platform/threads.h"

#include "platform/fatal_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace tarvolin {

// The eventfd is never read, so once written it stays readable and every later wait of the thread
// returns -1 at once.
struct ThreadControl {
  ThreadId id = 0;
  std::atomic<bool> stop{false};
  int fd = -1;  // eventfd, readable once a stop was requested
  ThreadControl() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadControl() {
    if (fd >= 0) close(fd);
  }
};

// Set once when a worker thread's body has returned.
struct ThreadEnd {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;

  bool Done() {
    std::lock_guard<std::mutex> guard(lock);
    return done;
  }
  void Mark() {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    cv.notify_all();
  }
};

namespace {

std::mutex registry_lock;
std::unordered_map<ThreadId, std::weak_ptr<ThreadControl>>& Registry() {
  // The map is never freed, so ThreadSlot destructors of threads ending during exit still find it;
  // weak entries keep no control alive.
  static auto* map = new std::unordered_map<ThreadId, std::weak_ptr<ThreadControl>>();
  return *map;
}
// Starts at 1, so no thread gets 0, the id of a WorkerThread that was never started.
std::atomic<ThreadId> next_id{1};
std::atomic<uint32_t> tick_offset{0};

std::shared_ptr<ThreadControl> NewControl() {
  auto control = std::make_shared<ThreadControl>();
  control->id = next_id.fetch_add(1);
  std::lock_guard<std::mutex> guard(registry_lock);
  Registry()[control->id] = control;
  return control;
}

struct ThreadSlot {
  std::shared_ptr<ThreadControl> control;
  // Runs at thread exit, so later stop requests for the id are ignored; a thread that never called
  // Current() has nothing to remove.
  ~ThreadSlot() {
    if (!control) return;
    std::lock_guard<std::mutex> guard(registry_lock);
    Registry().erase(control->id);
  }
};
thread_local ThreadSlot this_thread_slot;

ThreadControl& Current() {
  if (!this_thread_slot.control) this_thread_slot.control = NewControl();
  return *this_thread_slot.control;
}

}  // namespace

uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncation to 32 bits wraps the count every 2^32 ms, about 49.7 days; the test offset wraps
  // the same way.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms) + tick_offset.load();
}

void AdvanceTickCountForTesting(uint32_t ms) { tick_offset += ms; }

ThreadId CurrentThreadId() { return Current().id; }

void PostStopThreadMessage(ThreadId id) {
  std::shared_ptr<ThreadControl> control;
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    auto it = Registry().find(id);
    // lock() gives null once the thread has ended; the write below happens outside the registry
    // lock, on a control kept alive here.
    if (it != Registry().end()) control = it->second.lock();
  }
  if (!control) return;
  control->stop.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(control->fd, &one, sizeof one);
}

int KeepRunning() { return Current().stop.load() ? 0 : 1; }

int WaitForDescriptor(int fd, short events, int timeoutMs, short* revents) {
  ThreadControl& self = Current();
  if (self.stop.load()) return -1;
  pollfd fds[2] = {{self.fd, POLLIN, 0}, {fd, events, 0}};
  const uint32_t start = TickCount();
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      uint32_t spent = TickCount() - start;
      // The remaining time is recomputed on each pass, so EINTR does not restart the full
      // time-out: with 100 ms asked and 30 spent, the next poll waits 70. Unsigned subtraction
      // keeps this right across a tick wrap.
      wait = spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
    }
    // With fd negative only the stop descriptor is polled, making the call a stoppable sleep.
    int n = poll(fds, fd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (self.stop.load() || (fds[0].revents & POLLIN)) return -1;
    if (n == 0) return 0;
    // Any revents counts, POLLHUP and POLLERR included, which poll reports unasked.
    if (fd >= 0 && fds[1].revents) {
      if (revents) *revents = fds[1].revents;
      return 1;
    }
  }
}

int SleepMs(uint32_t ms) {
  return WaitForDescriptor(-1, 0, static_cast<int>(ms)) < 0 ? 0 : 1;
}

Event::Event() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
Event::~Event() {
  if (fd_ >= 0) close(fd_);
}

void Event::Set() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

// A read returns the counter and sets it to 0; when the event is not set, the non-blocking read
// fails and nothing changes.
void Event::Reset() {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

// Polling does not consume the counter, so a set event wakes every waiter and stays set.
int Event::Wait(int timeoutMs) { return WaitForDescriptor(fd_, POLLIN, timeoutMs); }

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) {
    // Destroying a joinable std::thread ends the program, so the thread is joined once its body
    // has returned and detached otherwise. The lambda's shared pointers keep its control and end
    // record alive.
    if (end_ && end_->Done()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
}

void SetCurrentThreadName(const std::string& name) {
  constexpr size_t kNameMax = 15;  // the kernel's limit, without the zero end
  pthread_setname_np(pthread_self(), name.substr(0, kNameMax).c_str());
}

int RaiseCurrentThreadPriority(std::string* error) {
  // On Linux a nice value set for a thread id belongs to that thread alone.
  const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
  // -1 is also a valid nice value, so only a changed errno marks a failure.
  errno = 0;
  const int before = getpriority(PRIO_PROCESS, tid);
  if (before == -1 && errno != 0) {
    if (error) *error = std::strerror(errno);
    return 0;
  }
  if (before <= kHighestNormalNice) {
    if (error) error->clear();
    return before;
  }
  if (setpriority(PRIO_PROCESS, tid, kHighestNormalNice) == 0) {
    if (error) error->clear();
    return kHighestNormalNice;
  }
  const int refused = errno;
  if (error) *error = std::strerror(refused);
  // RLIMIT_NICE lets an unprivileged process go down to 20 - its soft limit.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // A soft limit r allows down to 20 - r, with r capped at 40: r = 25 gives -5, applied when
    // lower than the current value. The max keeps the result at -10 or above.
    const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    if (lowest < before && setpriority(PRIO_PROCESS, tid, std::max(lowest, kHighestNormalNice)) == 0)
      return std::max(lowest, kHighestNormalNice);
  }
  return before;
}

bool WorkerThread::Start(std::function<void()> body, std::string name) {
  if (thread_.joinable()) return false;
  // The control exists before the thread does, so Id() is valid and a stop can be posted before
  // the body runs; the thread installs the same control.
  control_ = NewControl();
  end_ = std::make_shared<ThreadEnd>();
  id_ = control_->id;
  try {
    thread_ = std::thread([control = control_, end = end_, body = std::move(body), name = std::move(name)]() {
      this_thread_slot.control = control;
      ThreadSignalStack signal_stack;  // the fatal-signal handler runs here after a stack overflow
      if (!name.empty()) SetCurrentThreadName(name);
      body();
      end->Mark();
    });
  } catch (const std::system_error&) {
    control_.reset();
    end_.reset();
    id_ = 0;
    return false;
  }
  return true;
}

bool WorkerThread::Running() const { return thread_.joinable() && end_ && !end_->Done(); }

bool WorkerThread::WaitForEnd(uint32_t ms) {
  if (!thread_.joinable()) return true;
  {
    // A plain wait: the waiting thread may itself be stopping, and that must not cut it short.
    std::unique_lock<std::mutex> guard(end_->lock);
    if (!end_->cv.wait_for(guard, std::chrono::milliseconds(ms), [this] { return end_->done; }))
      return false;
  }
  thread_.join();
  return true;
}

void WorkerThread::Abandon() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace tarvolin
