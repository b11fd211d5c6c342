// libFuzzer entry point; the body is shared with the regression tests (fuzz_targets.h).
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvolin::fuzz::FuzzSettingsApi(data, size);
}
