// Finding the serial devices of the machine, who holds one, and whether ModemManager may
// talk to it.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

struct SerialDeviceEntry {
  std::string path;         // as found (/dev/ttyACM0) or as given
  std::string device;       // the device file it leads to (links resolved)
  std::string stable_name;  // a /dev/serial/by-id/ link to it; "" when there is none
};

// The serial devices: /dev/ttyS* that have a port behind them, /dev/ttyUSB*, /dev/ttyACM*,
// then the extra paths (links to virtual modems, say) that exist; each device once, in
// name order, with its stable /dev/serial/by-id/ name where udev made one.
std::vector<SerialDeviceEntry> ListSerialDevices(const std::vector<std::string>& extra);

// The other programs that have the device open, as "name (pid N)", read from /proc/*/fd
// where readable. The far end of a pseudo-terminal (the process holding its master, such as
// a virtual modem) is the device itself and is left out.
std::vector<std::string> ProcessesHoldingDevice(const std::string& path);

// Whether a process named ModemManager runs on the machine.
bool ModemManagerRunning();

// "" when ModemManager leaves the device alone (not running, or a udev rule sets
// ID_MM_DEVICE_IGNORE for it); else one sentence that it may probe the device and how to
// stop it. Runs udevadm only when ModemManager runs.
std::string ModemManagerNotice(const std::string& path);

// The file of the shipped udev rule that keeps ModemManager off voice modems.
constexpr const char* kModemManagerRuleName = "60-tarvolin-voice-modem.rules";

}  // namespace tarvolin
