#include "devices/device_manager.h"

#include <mutex>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "devices/device_worker.h"
#include "devices/modem_device.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

struct DeviceSlot {
  std::unique_ptr<Device> device;
  std::unique_ptr<WorkerThread> worker;
  ThreadId worker_id = 0;

  bool Free() const { return !device && (!worker || !worker->Running()); }
};

struct DeviceTable {
  std::recursive_mutex lock;
  DeviceSlot slots[kDeviceSlots];
  std::string last_scan;  // the enabled ports the previous scan found, for its log line
};

DeviceTable& Table() {
  static auto* table = new DeviceTable();
  return *table;
}

std::mutex scan_lock;
std::unique_ptr<WorkerThread> scan_thread;
DeviceFactory factory;
uint32_t first_stop_wait = 2000;
uint32_t second_stop_wait = 120000;

std::unique_ptr<Device> CreateDevice(const std::string& name) {
  if (factory) return factory(name);
  if (!StartsWithNoCase(name, "COM")) return nullptr;
  return std::make_unique<ModemDevice>();
}

// Called with the table lock held.
void StopSlot(DeviceSlot& slot) {
  if (slot.device) slot.device->ChangeState(kStateBreak, kStateReady);
  if (slot.worker_id) PostStopThreadMessage(slot.worker_id);
  if (slot.worker && !slot.worker->WaitForEnd(first_stop_wait)) {
    PostStopThreadMessage(slot.worker_id);
    if (slot.device) slot.device->ChangeState(kStateBreak, kStateReady);
    if (!slot.worker->WaitForEnd(second_stop_wait)) {
      Log("Device thread \"%s\" does not end; it is abandoned.",
          slot.device ? slot.device->GetName().c_str() : "<?>");
      slot.worker->Abandon();
      // The abandoned thread may still use its device: keep the device alive.
      slot.device.release();
    }
  }
  slot.device.reset();
  slot.worker.reset();
  slot.worker_id = 0;
}

}  // namespace

void InitDeviceTable() {
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots) {
    if (!slot.Free()) continue;
    slot = DeviceSlot{};
  }
  table.last_scan.clear();
}

void SetDeviceFactory(DeviceFactory f) { factory = std::move(f); }

void SetStopWaits(uint32_t firstMs, uint32_t secondMs) {
  first_stop_wait = firstMs;
  second_stop_wait = secondMs;
}

int DeviceExists(const std::string& name) {
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots)
    if (slot.device && EqualsNoCase(slot.device->GetName(), name)) return 1;
  return 0;
}

int DeviceCount() {
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  int n = 0;
  for (DeviceSlot& slot : table.slots)
    if (slot.device) ++n;
  return n;
}

int ActivateDevice(const std::string& name) {
  if (DeviceExists(name)) return 1;
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  DeviceSlot* slot = nullptr;
  int passed = 0;
  for (DeviceSlot& s : table.slots) {
    ++passed;
    if (s.Free()) {
      slot = &s;
      break;
    }
  }
  if (!slot) {
    Log("Too many devices [%d].", passed);
    return 0;
  }
  slot->worker.reset();
  slot->device = CreateDevice(name);
  if (!slot->device) {
    Log("Could not create device \"%s\".", name.c_str());
    return 0;
  }
  if (slot->device->Open(name.c_str()) < 1) {
    Log("Could not activate device \"%s\".", name.c_str());
    slot->device.reset();
    return 0;
  }
  Device* device = slot->device.get();
  slot->worker = std::make_unique<WorkerThread>();
  if (!slot->worker->Start([device] { DeviceWorker(device); })) {
    Log("Could not run device thread \"%s\".", name.c_str());
    slot->device.reset();
    slot->worker.reset();
    return 0;
  }
  slot->worker_id = slot->worker->Id();
  return 1;
}

int DeactivateDevice(const std::string& name) {
  if (!DeviceExists(name)) return 1;
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots) {
    if (slot.device && EqualsNoCase(slot.device->GetName(), name)) {
      StopSlot(slot);
      return 1;
    }
  }
  return 0;
}

void StopAllDevices() {
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots) StopSlot(slot);
}

void AnnounceAllDevices() {
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots)
    if (slot.device) slot.device->AnnounceName();
}

void PortScan() {
  std::string enabled;
  for (int n = 1; n <= kScannedPorts; ++n) {
    std::string name = "COM" + std::to_string(n);
    if (GetDword((name + "_enabled").c_str(), 0) >= 1) {
      enabled += (enabled.empty() ? "" : ", ") + name;
      ActivateDevice(name);
    } else {
      DeactivateDevice(name);
    }
  }
  // One line when the scan first runs and whenever the set of enabled ports changes.
  if (enabled.empty()) enabled = "none";
  DeviceTable& table = Table();
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  if (enabled != table.last_scan) {
    Log("Port scan: enabled ports: %s", enabled.c_str());
    table.last_scan = enabled;
  }
}

void StartPortScan(uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(scan_lock);
  if (scan_thread && scan_thread->Running()) return;
  scan_thread = std::make_unique<WorkerThread>();
  scan_thread->Start([delayMs] {
    if (SleepMs(delayMs)) PortScan();
  });
}

void WaitPortScanEnd() {
  std::unique_ptr<WorkerThread> thread;
  {
    std::lock_guard<std::mutex> guard(scan_lock);
    thread = std::move(scan_thread);
  }
  if (!thread) return;
  // A scan still waiting for its first pass has nothing to finish: ask it to stop at once.
  PostStopThreadMessage(thread->Id());
  if (!thread->WaitForEnd(1000)) thread->Abandon();
}

}  // namespace tarvolin
