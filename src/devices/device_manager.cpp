#include "devices/device_manager.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/settings_watch.h"
#include "core/text.h"
#include "devices/device.h"
#include "devices/device_worker.h"
#include "devices/modem_device.h"
#include "modem/port_settings.h"
#include "platform/folder_watch.h"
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
  // Set by the worker as it ends, before it asks for a scan: the scan then finds it ended.
  std::shared_ptr<std::atomic<bool>> ended;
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

void WorkerEnded();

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
  auto ended = std::make_shared<std::atomic<bool>>(false);
  if (!device->StartTimerThread() || !worker->Start(
                                           [device, ended]() mutable {
                                             DeviceWorker(device.get());
                                             device.reset();
                                             // The port closed (the modem went, another
                                             // application took it, or it was stopped):
                                             // the port watch looks at it again.
                                             ended->store(true);
                                             WorkerEnded();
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
  slot->ended = std::move(ended);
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
  return slot && slot->phase == SlotPhase::kRunning && slot->worker &&
         ((slot->ended && slot->ended->load()) || !slot->worker->Running());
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

// ---- the port watch ----
//
// One thread runs the port scan when something calls for it and otherwise sleeps without a
// time limit: the start of the program, a change of the settings store (a port enabled,
// disabled or pointed at another device file by tarvolinctl, the web view or the settings
// window), the device file of an enabled port coming or changing its rights (a USB modem
// plugged in, a test's link to a pseudo-terminal made), and a device whose worker ended (its
// modem went away). The only timer is for an enabled port whose device file is there but
// could not be opened (a modem that does not answer, a port another program holds): it is
// tried again after the retry interval.

namespace {

// Changes come in bursts (a store change writes its journal and the file; udev sets a new
// device file's rights just after the kernel made it): a scan waits this long after the
// first of them.
constexpr uint32_t kSettleMs = 250;

struct PortWatch {
  std::mutex lock;
  std::unique_ptr<WorkerThread> thread;
  Event wake;
  // A scan asked for (StartPortScan, or a worker that ended), at this tick.
  bool asked = false;
  uint32_t asked_at = 0;
  bool worker_ended = false;
  uint32_t retry_ms = 60000;
};

PortWatch& Watch() {
  static auto* watch = new PortWatch();
  return *watch;
}

// Asks the port watch for a scan in delayMs; false when no port watch runs.
bool AskForScan(uint32_t delayMs, bool workerEnded) {
  PortWatch& w = Watch();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.thread || !w.thread->Running()) return false;
    const uint32_t at = TickCount() + delayMs;
    if (!w.asked || static_cast<int32_t>(at - w.asked_at) < 0) w.asked_at = at;
    w.asked = true;
    w.worker_ended = w.worker_ended || workerEnded;
  }
  w.wake.Set();
  return true;
}

void WorkerEnded() { AskForScan(kSettleMs, true); }

struct WatchedDevice {
  std::string port;
  std::string path;
};

// The device files of the enabled ports.
std::vector<WatchedDevice> EnabledDevices() {
  std::vector<WatchedDevice> out;
  for (int n = 1; n <= kScannedPorts; ++n) {
    std::unique_ptr<PortSettings> settings = LoadPortSettings(n);
    if (settings && settings->enabled >= 1) out.push_back({settings->port_name, settings->device});
  }
  return out;
}

// Watches the folders of the enabled ports' device files (or the nearest folder above a
// missing one) for entries that come or change their rights; drops the watches no longer
// wanted. Returns the entry names that matter, by folder.
std::map<std::string, std::vector<std::string>> WatchDeviceFolders(FolderWatch& watch,
                                                                   const std::vector<WatchedDevice>& devices) {
  std::map<std::string, std::vector<std::string>> wanted;
  for (const WatchedDevice& d : devices) {
    const std::string folder = FolderOf(d.path);
    const std::string nearest = NearestExistingFolder(folder);
    // In a folder above a missing one, any entry that comes may be the way to the device.
    wanted[nearest].push_back(nearest == folder ? FileNameOf(d.path) : std::string());
  }
  for (const std::string& folder : watch.Watched())
    if (!wanted.count(folder)) watch.Remove(folder);
  for (const auto& entry : wanted)
    if (!watch.Watching(entry.first)) {
      std::string error;
      if (!watch.Add(entry.first, kEntryCame | kEntryAttributes, &error))
        Log("Port scan: the folder %s cannot be watched for its device files (%s); a port there is "
            "looked at again only on a change of the settings",
            entry.first.c_str(), error.c_str());
    }
  return wanted;
}

// Whether an enabled port is left without a running device although its device file is
// there: it is tried again after the retry interval.
bool PortNeedsRetry(const std::vector<WatchedDevice>& devices) {
  for (const WatchedDevice& d : devices)
    if ((!DeviceExists(d.port) || DeviceEnded(d.port)) && PathExists(d.path)) return true;
  return false;
}

void RunPortWatch(uint32_t firstDelayMs) {
  PortWatch& w = Watch();
  uint32_t retry_ms;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    retry_ms = w.retry_ms;
  }
  SettingsStoreWatch store;
  FolderWatch devices;
  store.Arm();
  store.AlsoWakeOn(devices.Descriptor());
  store.AlsoWakeOn(w.wake.Descriptor());
  std::map<std::string, std::vector<std::string>> names;  // device entries by watched folder

  bool due = true;
  uint32_t due_at = TickCount() + firstDelayMs;
  bool retry = false;
  uint32_t retry_at = 0;
  uint32_t last_ended_scan = TickCount() - retry_ms;
  auto scan_in = [&](uint32_t ms) {
    const uint32_t at = TickCount() + ms;
    if (!due || static_cast<int32_t>(at - due_at) < 0) due_at = at;
    due = true;
  };

  while (KeepRunning()) {
    if (store.TakeChange()) scan_in(kSettleMs);
    if (!store.Armed()) store.Arm();
    for (const FolderChange& c : devices.TakeChanges()) {
      if (c.what & (kFolderGone | kChangesLost)) {
        scan_in(kSettleMs);
        continue;
      }
      auto folder = names.find(c.folder);
      if (folder == names.end()) continue;
      for (const std::string& name : folder->second)
        if (name.empty() || name == c.name) scan_in(kSettleMs);
    }
    w.wake.Reset();
    {
      std::lock_guard<std::mutex> guard(w.lock);
      if (w.asked) {
        uint32_t at = w.asked_at;
        // A worker that ends soon after the last such scan (a modem that takes its port but
        // not its set-up) is not opened again before the retry interval.
        if (w.worker_ended && static_cast<int32_t>(last_ended_scan + retry_ms - at) > 0)
          at = last_ended_scan + retry_ms;
        if (!due || static_cast<int32_t>(at - due_at) < 0) due_at = at;
        due = true;
        if (w.worker_ended) last_ended_scan = at;
        w.asked = false;
        w.worker_ended = false;
      }
    }
    const uint32_t now = TickCount();
    if (retry && static_cast<int32_t>(now - retry_at) >= 0) {
      retry = false;
      if (!due || static_cast<int32_t>(now - due_at) < 0) due_at = now;
      due = true;
    }
    if (due && static_cast<int32_t>(now - due_at) >= 0) {
      due = false;
      // Watched before the scan looks, so that a device file made meanwhile is not missed.
      const std::vector<WatchedDevice> enabled = EnabledDevices();
      names = WatchDeviceFolders(devices, enabled);
      PortScan();
      if (!KeepRunning()) break;
      // Without a watch on the store nothing tells of a change: the scan repeats.
      retry = PortNeedsRetry(enabled) || !store.Armed();
      retry_at = TickCount() + retry_ms;
      continue;
    }
    int wait = -1;
    if (due) wait = static_cast<int>(static_cast<int32_t>(due_at - now));
    if (retry) {
      const int left = std::max(0, static_cast<int>(static_cast<int32_t>(retry_at - now)));
      wait = wait < 0 ? left : std::min(wait, left);
    }
    if (store.Wait(wait) < 0) break;
  }
}

}  // namespace

void StartPortWatch(uint32_t firstScanDelayMs, uint32_t retryMs) {
  PortWatch& w = Watch();
  std::unique_lock<std::mutex> guard(w.lock);
  if (w.thread && w.thread->Running()) return;
  w.retry_ms = retryMs;
  w.asked = false;
  w.worker_ended = false;
  w.thread = std::make_unique<WorkerThread>();
  if (w.thread->Start([firstScanDelayMs] { RunPortWatch(firstScanDelayMs); }, "port watch")) return;
  w.thread.reset();
  guard.unlock();
  Log("Could not run the port watch: the ports are scanned once");
  StartPortScan(firstScanDelayMs);
}

bool PortWatchRunning() {
  PortWatch& w = Watch();
  std::lock_guard<std::mutex> guard(w.lock);
  return w.thread && w.thread->Running();
}

void StartPortScan(uint32_t delayMs) {
  // With the port watch running, the scan is its to run.
  if (AskForScan(delayMs, false)) return;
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
  std::unique_ptr<WorkerThread> watch;
  {
    PortWatch& w = Watch();
    std::lock_guard<std::mutex> guard(w.lock);
    watch = std::move(w.thread);
  }
  if (watch) {
    PostStopThreadMessage(watch->Id());
    if (!watch->WaitForEnd(1000)) watch->Abandon();
  }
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
