// Threads, ticks and the stop protocol of every looping thread.
//
// Every wait in the program is a poll() over the waited-for descriptor plus the calling
// thread's stop descriptor, so a stop request ends any wait at once. A thread is asked to
// stop with PostStopThreadMessage(id); from then on KeepRunning() returns 0 on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tarvolin {

using ThreadId = uint32_t;

// Milliseconds of CLOCK_MONOTONIC as an unsigned 32-bit count; it wraps like a tick counter,
// so differences must be taken in unsigned arithmetic.
uint32_t TickCount();

// For tests: moves the tick count forward by ms (the offset stays for the process).
void AdvanceTickCountForTesting(uint32_t ms);

// A small process-unique number for the calling thread (never 0).
ThreadId CurrentThreadId();

// Asks the thread with this id to stop (the stop message). Unknown ids are ignored.
void PostStopThreadMessage(ThreadId id);

// 1 while the calling thread has not been asked to stop, else 0 (and 0 for good).
int KeepRunning();

// Sleeps up to ms milliseconds; returns early with 0 when the thread is asked to stop,
// else 1.
int SleepMs(uint32_t ms);

// Waits up to timeoutMs (negative: no limit) until fd has one of the poll events.
// Returns 1 when it has (or a hang-up or error came; *revents, when given, tells which),
// 0 on time-out, -1 when the calling thread was asked to stop or poll failed.
int WaitForDescriptor(int fd, short events, int timeoutMs, short* revents = nullptr);

// Names the calling thread as ps, top, /proc/<pid>/task/*/comm and gdb show it. The kernel
// keeps at most 15 bytes; a longer name is cut there.
void SetCurrentThreadName(const std::string& name);

// Raises the calling thread (only it) to the highest normal priority the process may take,
// for a thread that must keep pace with a device while other programs load the processors:
// the nice value wanted (-10), else the lowest that RLIMIT_NICE allows when that is better
// than the thread's own. Never a real-time policy. Returns the thread's nice value afterwards;
// *error (when given) tells why the wanted value was refused ("" when it was granted).
int RaiseCurrentThreadPriority(std::string* error = nullptr);
// The nice value RaiseCurrentThreadPriority asks for.
constexpr int kHighestNormalNice = -10;

// A manual-reset event (set stays set until reset); waits on it also end on a stop request.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Valid() const { return fd_ >= 0; }
  void Set();
  void Reset();
  // 1 when the event is set, 0 on time-out, -1 on a stop request.
  int Wait(int timeoutMs);
  int Descriptor() const { return fd_; }

 private:
  int fd_;
};

struct ThreadControl;
struct ThreadEnd;

// A std::thread with an id known before it starts, so it can be asked to stop at once,
// and a timed wait for its end.
class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread, named name (SetCurrentThreadName) when one is given; false when it
  // could not be created.
  bool Start(std::function<void()> body, std::string name = std::string());
  ThreadId Id() const { return id_; }
  bool Running() const;
  // Waits up to ms for the thread to end; true when it has ended (or never ran).
  bool WaitForEnd(uint32_t ms);
  // Gives up on a thread that does not end: it is detached and left to run out.
  void Abandon();

 private:
  std::thread thread_;
  std::shared_ptr<ThreadControl> control_;
  std::shared_ptr<ThreadEnd> end_;
  ThreadId id_ = 0;
};

}  // namespace tarvolin
