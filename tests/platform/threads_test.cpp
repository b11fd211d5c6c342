#include "platform/threads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace tarvolin {
namespace {

int ThreadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

// The raised priority is the calling thread's alone: the thread that asked has it, the others
// keep theirs. Granted, it is the wanted nice value; refused, the thread keeps at least its
// own priority and the reason is told.
TEST(Threads, ARaisedPriorityBelongsToTheThreadAlone) {
  const int main_before = ThreadNice();
  int raised = 99, seen = 99, again = 99;
  std::string error = "unset";
  std::thread worker([&] {
    raised = RaiseCurrentThreadPriority(&error);
    seen = ThreadNice();
    again = RaiseCurrentThreadPriority();
  });
  worker.join();
  EXPECT_EQ(seen, raised);
  EXPECT_EQ(again, raised);
  if (error.empty()) {
    EXPECT_EQ(raised, kHighestNormalNice);
  } else {
    EXPECT_LE(raised, main_before);
  }
  EXPECT_EQ(ThreadNice(), main_before);
}

// A process without the right to raise priorities is told why and gets the best that
// RLIMIT_NICE allows: -5 where the limit could be set to allow it, else its own priority.
// Needs root to give up that right in a child process.
TEST(Threads, ARefusedPriorityFallsBackToTheNiceLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop the right to raise priorities";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{25, 25};  // down to nice -5; needs the right to raise resource limits
    const bool limited = setrlimit(RLIMIT_NICE, &limit) == 0;
    const int own = ThreadNice();
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string error;
    const int nice = RaiseCurrentThreadPriority(&error);
    const int expected = limited ? -5 : own;
    _exit(nice == expected && ThreadNice() == expected && !error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Threads, StopRequestEndsEveryKindOfWait) {
  std::atomic<int> sleep_result{-2}, event_result{-2}, keep{-2};
  Event event;
  WorkerThread sleeper, waiter;
  ASSERT_TRUE(sleeper.Start([&] {
    sleep_result = SleepMs(60000);
    keep = KeepRunning();
  }));
  ASSERT_TRUE(waiter.Start([&] { event_result = event.Wait(60000); }));
  usleep(20000);
  uint32_t start = TickCount();
  PostStopThreadMessage(sleeper.Id());
  PostStopThreadMessage(waiter.Id());
  EXPECT_TRUE(sleeper.WaitForEnd(2000));
  EXPECT_TRUE(waiter.WaitForEnd(2000));
  EXPECT_LT(TickCount() - start, 1000u);
  EXPECT_EQ(sleep_result, 0);
  EXPECT_EQ(keep, 0);
  EXPECT_EQ(event_result, -1);
}

// The name a thread gives itself, as ps and gdb show it.
std::string OwnThreadName() {
  char name[32] = {};
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 ? name : "?";
}

TEST(Threads, AWorkerThreadCarriesItsName) {
  struct Case {
    std::string given, shown;
  } cases[] = {
      {"port scan", "port scan"},
      {"COM1 worker", "COM1 worker"},
      {"a name of twenty chars", "a name of twent"},  // the kernel keeps 15 bytes
  };
  for (const Case& c : cases) {
    std::string seen;
    WorkerThread thread;
    ASSERT_TRUE(thread.Start([&] { seen = OwnThreadName(); }, c.given));
    ASSERT_TRUE(thread.WaitForEnd(10000));
    EXPECT_EQ(seen, c.shown) << c.given;
  }
  // Without a name the thread keeps the one it inherited from the program.
  const std::string program = OwnThreadName();
  std::string seen;
  WorkerThread unnamed;
  ASSERT_TRUE(unnamed.Start([&] { seen = OwnThreadName(); }));
  ASSERT_TRUE(unnamed.WaitForEnd(10000));
  EXPECT_EQ(seen, program);
}

TEST(Threads, ManualResetEvent) {
  Event event;
  EXPECT_EQ(event.Wait(0), 0);
  event.Set();
  event.Set();
  EXPECT_EQ(event.Wait(0), 1);
  EXPECT_EQ(event.Wait(0), 1);  // stays set
  event.Reset();
  EXPECT_EQ(event.Wait(10), 0);
}

TEST(Threads, StopBeforeTheThreadRunsIsNotLost) {
  std::atomic<int> keep{-1};
  WorkerThread t;
  ASSERT_TRUE(t.Start([&] {
    usleep(20000);
    keep = KeepRunning();
  }));
  PostStopThreadMessage(t.Id());
  EXPECT_TRUE(t.WaitForEnd(2000));
  EXPECT_EQ(keep, 0);
  EXPECT_EQ(KeepRunning(), 1);  // the caller itself was not asked
}

TEST(Threads, WaitForEndTimesOutOnABusyThread) {
  std::atomic<bool> release{false};
  WorkerThread t;
  ASSERT_TRUE(t.Start([&] {
    while (!release) usleep(1000);
  }));
  EXPECT_FALSE(t.WaitForEnd(30));
  EXPECT_TRUE(t.Running());
  release = true;
  EXPECT_TRUE(t.WaitForEnd(2000));
  EXPECT_FALSE(t.Running());
}

}  // namespace
}  // namespace tarvolin
