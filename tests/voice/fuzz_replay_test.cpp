// Saved fuzz inputs (the seed corpus and every input that once made a reader fail) replayed
// through the harness bodies of this library's readers.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"

namespace tarvolin {
namespace {

TEST(FuzzReplay, Codecs) { EXPECT_GT(testing::ReplayFuzzInputs("codecs"), 0); }

}  // namespace
}  // namespace tarvolin
