// The web view's fuzz inputs (seed corpus and inputs that once made it fail) replayed
// against a running server.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"

namespace tarvolin {
namespace {

TEST(FuzzReplay, WebRequest) { EXPECT_GT(testing::ReplayFuzzInputs("web_request"), 0); }

TEST(FuzzReplay, SettingsApi) { EXPECT_GT(testing::ReplayFuzzInputs("settings_api"), 0); }

}  // namespace
}  // namespace tarvolin
