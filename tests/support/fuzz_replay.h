// Replays saved fuzz inputs through the harness bodies (fuzz/fuzz_targets.h) in the normal
// test run: the inputs that once made a reader fail (tests/data/fuzz-regressions/<harness>/)
// and the seed corpus (fuzz/corpus/<harness>/). A reader that fails again aborts the test
// program or shows as a sanitizer report.
#pragma once

#include <string>

namespace tarvolin::testing {

// Feeds every file of the two folders of the harness to its body; returns how many files
// were fed (fails the test when the harness is unknown or an input cannot be read).
int ReplayFuzzInputs(const std::string& harness);

}  // namespace tarvolin::testing
