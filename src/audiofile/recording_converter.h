// Re-encoding of finished recordings into the format the user chose. Each conversion runs on
// a thread of its own; one converter lock lets one run at a time, and a process-wide count of
// started, unfinished conversions lets the end of the program wait for them.
#pragma once

#include <string>

namespace tarvolin {

// Sets the count to 0 (at start-up).
void InitRecordingConverter();

// Starts the conversion of a finished recording on a thread of its own. Returns false when
// conversions are turned off ("Wave_Disable_Converter") or the thread could not be started.
bool StartConversion(const std::string& wavePath);

// Conversions started and not yet finished.
int RunningConversions();

// Waits until no conversion runs (the end of the program).
void WaitForConversions();

}  // namespace tarvolin
