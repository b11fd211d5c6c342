#include "devices/device_manager.h"

#include <mutex>
#include <vector>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "devices/device_worker.h"
#include "devices/modem_device.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

// A slot is free, reserved for a device being opened, holding a running device, or holding a
// device being stopped. Opening and stopping happen outside the table lock, so one slow modem
// never holds up status queries or the port scan; the slot keeps the name meanwhile, so no
// second device is made for the same port.
enum class SlotPhase { kFree, kOpening, kRunning, kStopping };

struct DeviceSlot {
  SlotPhase phase = SlotPhase::kFree;
  std::string name;
  // The worker thread holds its own reference, so a worker that is given up on keeps its
  // device alive until it ends.
  std::shared_ptr<Device> device;
  std::unique_ptr<WorkerThread> worker;
};

struct DeviceTable {
  std::mutex lock;
  DeviceSlot slots[kDeviceSlots];
  std::string last_scan;  // the enabled ports the previous scan found, for its log line
};

DeviceTable& Table() {
  static auto* table = new DeviceTable();
  return *table;
}

std::mutex scan_lock;
std::unique_ptr<WorkerThread> scan_thread;
std::mutex settings_lock;  // guards the factory and the stop waits
DeviceFactory factory;
uint32_t first_stop_wait = 2000;
uint32_t second_stop_wait = 120000;

std::unique_ptr<Device> CreateDevice(const std::string& name) {
  DeviceFactory f;
  {
    std::lock_guard<std::mutex> guard(settings_lock);
    f = factory;
  }
  if (f) return f(name);
  if (!StartsWithNoCase(name, "COM")) return nullptr;
  return std::make_unique<ModemDevice>();
}

DeviceSlot* FindSlot(DeviceTable& table, const std::string& name) {
  for (DeviceSlot& slot : table.slots)
    if (slot.phase != SlotPhase::kFree && EqualsNoCase(slot.name, name)) return &slot;
  return nullptr;
}

// Asks a device's worker to stop and waits for it, without any lock held. A worker that does
// not end is given up on; its own reference keeps the device alive for it.
void StopWorker(Device* device, WorkerThread* worker, const std::string& name) {
  uint32_t first, second;
  {
    std::lock_guard<std::mutex> guard(settings_lock);
    first = first_stop_wait;
    second = second_stop_wait;
  }
  if (device) device->ChangeState(kStateBreak, kStateReady);
  if (!worker) return;
  PostStopThreadMessage(worker->Id());
  if (worker->WaitForEnd(first)) return;
  PostStopThreadMessage(worker->Id());
  if (device) device->ChangeState(kStateBreak, kStateReady);
  if (worker->WaitForEnd(second)) return;
  Log("Device thread \"%s\" does not end; it is abandoned.", name.c_str());
  worker->Abandon();
}

// Stops the devices of the slots (already marked as stopping) and frees the slots.
void StopSlots(std::vector<DeviceSlot*> slots) {
  DeviceTable& table = Table();
  std::vector<std::pair<std::shared_ptr<Device>, std::unique_ptr<WorkerThread>>> taken;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    for (DeviceSlot* slot : slots) {
      taken.emplace_back(std::move(slot->device), std::move(slot->worker));
      names.push_back(slot->name);
    }
  }
  // Ask them all first, so they end together; then wait for each.
  for (auto& [device, worker] : taken) {
    if (device) device->ChangeState(kStateBreak, kStateReady);
    if (worker) PostStopThreadMessage(worker->Id());
  }
  for (size_t i = 0; i < taken.size(); ++i) {
    StopWorker(taken[i].first.get(), taken[i].second.get(), names[i]);
    taken[i].second.reset();
    taken[i].first.reset();
  }
  std::lock_guard<std::mutex> guard(table.lock);
  for (DeviceSlot* slot : slots) *slot = DeviceSlot{};
}

}  // namespace

void InitDeviceTable() {
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots)
    if (slot.phase == SlotPhase::kFree) slot = DeviceSlot{};
  table.last_scan.clear();
}

void SetDeviceFactory(DeviceFactory f) {
  std::lock_guard<std::mutex> guard(settings_lock);
  factory = std::move(f);
}

void SetStopWaits(uint32_t firstMs, uint32_t secondMs) {
  std::lock_guard<std::mutex> guard(settings_lock);
  first_stop_wait = firstMs;
  second_stop_wait = secondMs;
}

int DeviceExists(const std::string& name) {
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return FindSlot(table, name) ? 1 : 0;
}

int DeviceCount() {
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  int n = 0;
  for (DeviceSlot& slot : table.slots)
    if (slot.device) ++n;
  return n;
}

std::shared_ptr<Device> FindDevice(const std::string& name) {
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  DeviceSlot* slot = FindSlot(table, name);
  return slot ? slot->device : nullptr;
}

int ActivateDevice(const std::string& name) {
  DeviceTable& table = Table();
  DeviceSlot* slot = nullptr;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    if (FindSlot(table, name)) return 1;
    int passed = 0;
    for (DeviceSlot& s : table.slots) {
      ++passed;
      if (s.phase == SlotPhase::kFree) {
        slot = &s;
        break;
      }
    }
    if (!slot) {
      Log("Too many devices [%d].", passed);
      return 0;
    }
    slot->phase = SlotPhase::kOpening;
    slot->name = name;
  }
  auto release = [&] {
    std::lock_guard<std::mutex> guard(table.lock);
    *slot = DeviceSlot{};
  };

  std::shared_ptr<Device> device = CreateDevice(name);
  if (!device) {
    Log("Could not create device \"%s\".", name.c_str());
    release();
    return 0;
  }
  // Opening may detect the modem type, which takes seconds: no lock is held meanwhile.
  if (device->Open(name.c_str()) < 1) {
    Log("Could not activate device \"%s\".", name.c_str());
    device.reset();
    release();
    return 0;
  }
  auto worker = std::make_unique<WorkerThread>();
  if (!device->StartTimerThread() || !worker->Start(
                                           [device]() mutable {
                                             DeviceWorker(device.get());
                                             device.reset();
                                           },
                                           name + " worker")) {
    Log("Could not run device thread \"%s\".", name.c_str());
    device.reset();
    release();
    return 0;
  }
  std::lock_guard<std::mutex> guard(table.lock);
  slot->device = std::move(device);
  slot->worker = std::move(worker);
  slot->phase = SlotPhase::kRunning;
  return 1;
}

int DeactivateDevice(const std::string& name) {
  DeviceTable& table = Table();
  DeviceSlot* slot = nullptr;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    slot = FindSlot(table, name);
    if (!slot) return 1;
    if (slot->phase != SlotPhase::kRunning) return 1;  // being opened or stopped elsewhere
    slot->phase = SlotPhase::kStopping;
  }
  StopSlots({slot});
  return 1;
}

void StopAllDevices() {
  DeviceTable& table = Table();
  std::vector<DeviceSlot*> slots;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    for (DeviceSlot& slot : table.slots) {
      if (slot.phase != SlotPhase::kRunning) continue;
      slot.phase = SlotPhase::kStopping;
      slots.push_back(&slot);
    }
  }
  StopSlots(std::move(slots));
}

void AnnounceAllDevices() {
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (DeviceSlot& slot : table.slots)
    if (slot.device) slot.device->AnnounceName();
}

// Whether the device of a port has a worker that has ended (its port was closed: the modem
// went away, another application took the port, or its initialisation failed).
static bool DeviceEnded(const std::string& name) {
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  DeviceSlot* slot = FindSlot(table, name);
  return slot && slot->phase == SlotPhase::kRunning && slot->worker && !slot->worker->Running();
}

void PortScan() {
  std::string enabled;
  // Each port opens on a thread of its own: detecting a mute modem takes half a minute, which
  // must not hold up the other ports.
  std::vector<std::unique_ptr<WorkerThread>> openers;
  for (int n = 1; n <= kScannedPorts; ++n) {
    std::string name = "COM" + std::to_string(n);
    if (GetDword((name + "_enabled").c_str(), 0) >= 1) {
      enabled += (enabled.empty() ? "" : ", ") + name;
      // A device whose worker has ended is cleared away and its port opened anew.
      if (DeviceEnded(name)) DeactivateDevice(name);
      if (DeviceExists(name)) continue;
      auto opener = std::make_unique<WorkerThread>();
      if (opener->Start([name] { ActivateDevice(name); }, "open " + name)) {
        openers.push_back(std::move(opener));
      } else {
        ActivateDevice(name);
      }
    } else {
      DeactivateDevice(name);
    }
  }
  // Wait for the openers; a stop request of the scan is passed on to them.
  for (auto& opener : openers) {
    while (!opener->WaitForEnd(100))
      if (!KeepRunning()) PostStopThreadMessage(opener->Id());
  }
  // One line when the scan first runs and whenever the set of enabled ports changes.
  if (enabled.empty()) enabled = "none";
  DeviceTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (enabled != table.last_scan) {
    Log("Port scan: enabled ports: %s", enabled.c_str());
    table.last_scan = enabled;
  }
}

void StartPortScan(uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(scan_lock);
  if (scan_thread && scan_thread->Running()) return;
  scan_thread = std::make_unique<WorkerThread>();
  scan_thread->Start(
      [delayMs] {
        if (SleepMs(delayMs)) PortScan();
      },
      "port scan");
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
