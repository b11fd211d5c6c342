// The device manager: a fixed table of devices, the port scan over COM1 to COM4 that
// creates and stops them, and the stop of all devices at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvolin {

class Device;

constexpr int kDeviceSlots = 64;
constexpr int kScannedPorts = 4;

void InitDeviceTable();
// Starts the port watch: a thread that runs PortScan firstScanDelayMs from now, and again
// whenever the settings store changes, the device file of an enabled port comes (or its
// rights change) or a device's worker ends; it sleeps without a time limit in between. An
// enabled port whose device file is there but could not be opened is scanned again every
// retryMs. Nothing when it runs already.
void StartPortWatch(uint32_t firstScanDelayMs, uint32_t retryMs);
bool PortWatchRunning();
// Asks for a scan in delayMs (3000 by default): the port watch runs it when it runs;
// otherwise a port-scan thread waits delayMs and runs PortScan once, unless the previous
// scan thread still runs.
void StartPortScan(uint32_t delayMs = 3000);
void PortScan();
int DeviceExists(const std::string& name);
int ActivateDevice(const std::string& name);
int DeactivateDevice(const std::string& name);
void StopAllDevices();
void AnnounceAllDevices();
// At the end: asks the port watch and the port-scan thread to stop, waits up to 1000 ms for
// each, then gives up on it.
void WaitPortScanEnd();
// Number of devices in the table.
int DeviceCount();
// The device of a port name, or null; the caller shares its ownership.
std::shared_ptr<Device> FindDevice(const std::string& name);

// Creates the device for a port name; tests replace it to run devices without modems.
using DeviceFactory = std::function<std::unique_ptr<Device>(const std::string& name)>;
void SetDeviceFactory(DeviceFactory factory);  // an empty factory restores the modem devices

// Waits for the worker thread of a stopping device: 2000 ms, then 120000 ms more (overridable
// for tests).
void SetStopWaits(uint32_t firstMs, uint32_t secondMs);

}  // namespace tarvolin
