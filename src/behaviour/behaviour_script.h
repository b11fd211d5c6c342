// The behaviour interpreter: runs a behaviour file for one call on the device's worker
// thread, one pass of the section of the current key path at a time, until a statement
// fails, the script stops, "only_once" is set, the call ends or the section is missing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "behaviour/variable_table.h"
#include "devices/device_hooks.h"

namespace tarvolin {

class Device;

constexpr uint32_t kPassIntervalMs = 500;

// The state of one run.
struct BehaviourScript {
  Device* device = nullptr;
  std::string path;
  std::string direction;  // "Incoming" or "Outgoing"
  VariableTable variables;
  bool stop_request = false;
  int result = 0;         // of the last statement
  int passes_in_section = 0;  // passes in a row of the current section (for max_passes)
  // Waits between passes; returns 0 when the thread was asked to stop. SleepMs unless a
  // test drives the clock itself.
  std::function<int(uint32_t)> wait_between_passes;
};

// Whether the call is still worth serving; logs "<device>: the call ends: <why in words>"
// when it is not, and at the verbose level "<device>: stopping because '<reason>' <0x%04x>".
bool IsCallAlive(Device* device);

// Runs the file for the device in the direction ("Incoming" or "Outgoing"); returns when the
// run ends, with the result of the last statement.
int RunBehaviour(Device* device, const std::string& path, const char* direction);

// Runs a prepared script (device, path and direction set; variables as they should start).
int RunBehaviourScript(BehaviourScript* script);

// The interpreter as the device worker reaches it; start-up installs one with
// SetBehaviourRunner.
class BehaviourInterpreter : public BehaviourRunner {
 public:
  int RunBehaviour(Device* device, const std::string& behaviourPath, const char* direction) override;
};

}  // namespace tarvolin
