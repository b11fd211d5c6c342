#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tarvolin {
namespace {

TEST(RunProgram, ReturnsTheExitStatusAndTheOutput) {
  std::string out;
  EXPECT_EQ(RunProgram({"sh", "-c", "echo hello; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunProgram({"no-such-program-tarvolin"}), -1);
}

TEST(RunProgram, ChildrenDoNotInheritBlockedSignals) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::string out;
  // SigBlk of /proc/self/status: bit 15 (value 0x4000) is SIGTERM.
  RunProgram({"grep", "SigBlk", "/proc/self/status"}, &out);  // not through sh, which unblocks
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_NE(out.find("SigBlk:"), std::string::npos);
  unsigned long long mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGTERM - 1)), 0u) << out;
}

}  // namespace
}  // namespace tarvolin
