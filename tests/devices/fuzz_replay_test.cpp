// Saved fuzz inputs (the seed corpus and every input that once made a reader fail) replayed
// through the harness bodies of this library's readers.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"

namespace tarvolin {
namespace {

TEST(FuzzReplay, PhoneNumberFormat) { EXPECT_GT(testing::ReplayFuzzInputs("phone_number_format"), 0); }

}  // namespace
}  // namespace tarvolin
