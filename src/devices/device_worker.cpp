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
  device->Initialize();
  uint16_t seen = device->GetState();
  while (KeepRunning()) {
    device->WaitEvents(2000);
    if (device->GetState() == seen) {
      SleepMs(100);
      continue;
    }
    if (!(device->GetState() & kStateReady)) {
      // A device being stopped only closes its call: the port is about to be closed (which
      // hangs the modem up), and commands sent now would only wait in vain.
      if (KeepRunning()) {
        device->Initialize();
      } else {
        device->ResetCall();
      }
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
    device->Initialize();
    seen = device->GetState();
  }
}

}  // namespace tarvolin
