/*
 * Finds the named harness among the fuzz targets, collects the regular files of its regression
 * folder and its corpus folder in the source tree, and feeds each to the harness body in sorted
 * path order, expecting 0 every time.
 */
#include "support/fuzz_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "platform/paths.h"

namespace tarvolin::testing {

int ReplayFuzzInputs(const std::string& harness) {
  const std::vector<fuzz::FuzzTarget>& targets = fuzz::FuzzTargets();
  auto target = std::find_if(targets.begin(), targets.end(),
                             [&](const fuzz::FuzzTarget& t) { return harness == t.name; });
  if (target == targets.end()) {
    ADD_FAILURE() << "no fuzz harness " << harness;
    return 0;
  }
  namespace fs = std::filesystem;
  const fs::path source(TARVOLIN_SOURCE_DIR);
  std::vector<fs::path> inputs;
  // A missing folder sets ec and adds no inputs.
  for (const fs::path& folder : {source / "tests/data/fuzz-regressions" / harness, source / "fuzz/corpus" / harness}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  // Sorting fixes the replay order, so a failure always points at the same input.
  std::sort(inputs.begin(), inputs.end());
  int fed = 0;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::string bytes;
    if (!ReadWholeFile(input.string(), &bytes)) {
      ADD_FAILURE() << "cannot read " << input;
      continue;
    }
    EXPECT_EQ(target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    // Only inputs that were read are counted.
    ++fed;
  }
  return fed;
}

}  // namespace tarvolin::testing
