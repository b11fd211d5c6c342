#include "devices/device_worker.h"

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "platform/threads.h"

namespace tarvolin {

bool FindBehaviourFile(Device* device, std::string* path) {
  const std::string name = Truncated(device->GetName(), 67);
  std::string behaviour;
  if (!GetString((name + "_behaviour").c_str(), &behaviour, 128)) {
    Log("%s: unknown behaviour! No registry key is found.", name.c_str());
    return false;
  }
  // A port without a chosen behaviour answers calls with the shipped answering machine.
  if (behaviour.empty()) behaviour = "answering-machine";
  if (!FindSupportFile(behaviour, "bhv", path)) {
    Log("%s: unknown behaviour! \"%s.%s\" file not found.", name.c_str(), behaviour.c_str(), "bhv");
    return false;
  }
  return true;
}

void DeviceWorker(Device* device) {
  // A modem that does not take its initialisation ends the worker; the port scan notices the
  // ended worker and opens the port again on its next pass.
  if (!device->Initialize()) return;
  // The state of an idle line: what the modem reported while the set-up commands ran (a ring
  // read among their input, caller ID) is a change still to be handled, not the new normal.
  uint16_t seen = kStateReady;
  while (KeepRunning()) {
    if (device->GetState() == seen) device->WaitEvents(2000);
    if (device->GetState() == seen) {
      SleepMs(100);
      continue;
    }
    if (!(device->GetState() & kStateReady)) {
      // The device is being stopped, or its port was closed (given to another application,
      // or the modem has gone): close the call and end. Commands sent now would only wait in
      // vain; the port scan opens the port again when it can.
      device->ResetCall();
      device->ChangeState(0, kStateReady);
      return;
    }
    seen = device->GetState();
    std::string path;
    if (!FindBehaviourFile(device, &path)) continue;
    const char* direction = nullptr;
    if (device->IsIncomingCall()) {
      direction = "Incoming";
    } else if (device->GetState() & kStateLocalOffHook) {
      direction = "Outgoing";
    }
    if (direction) {
      if (BehaviourRunner* runner = GetBehaviourRunner()) {
        runner->RunBehaviour(device, path, direction);
      } else {
        Log("%s: no behaviour interpreter in this build; \"%s\" is not run.",
            device->GetName().c_str(), path.c_str());
      }
    }
    SleepMs(2000);
    if (!device->Initialize()) return;
    seen = kStateReady;
  }
}

}  // namespace tarvolin
