// Saved fuzz inputs (the seed corpus and every input that once made a reader fail) replayed
// through the harness bodies of this library's readers.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"

namespace tarvolin {
namespace {

TEST(FuzzReplay, ModemEvents) { EXPECT_GT(testing::ReplayFuzzInputs("modem_events"), 0); }

TEST(FuzzReplay, ModemReply) { EXPECT_GT(testing::ReplayFuzzInputs("modem_reply"), 0); }

TEST(FuzzReplay, CommandSet) { EXPECT_GT(testing::ReplayFuzzInputs("command_set"), 0); }

}  // namespace
}  // namespace tarvolin
