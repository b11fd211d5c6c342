// A recording as browsers play it: whatever libsndfile reads (GSM 6.10, A-law, μ-law,
// ADPCM or PCM WAVE) written as mono 16-bit PCM WAVE at the recording's own rate, in memory.
#pragma once

#include <string>

namespace tarvolin {

// The WAVE bytes of the recording at path; false with the reason in *error when it cannot be
// read or holds no samples.
bool RecordingAsWave(const std::string& path, std::string* wave, std::string* error);

}  // namespace tarvolin
