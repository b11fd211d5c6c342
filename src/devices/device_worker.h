// The worker thread of a device: waits for modem events and runs the behaviour script when
// a call comes.
#pragma once

#include <string>

namespace tarvolin {

class Device;

// The body of a device's worker thread; returns when the thread is asked to stop or the
// device is no longer ready.
void DeviceWorker(Device* device);

// The behaviour a port runs when its setting is absent or empty.
constexpr const char* kDefaultBehaviour = "answering-machine";

// The behaviour file of the device's port ("<name>_behaviour" + ".bhv", the answering
// machine when the setting is absent or empty); logs and returns false when the file is missing.
bool FindBehaviourFile(Device* device, std::string* path);

}  // namespace tarvolin
