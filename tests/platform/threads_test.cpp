#include "platform/threads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>

namespace tarvolin {
namespace {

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
