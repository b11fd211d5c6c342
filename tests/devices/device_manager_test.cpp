#include "devices/device_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device_hooks.h"
#include "devices/test_device.h"
#include "platform/threads.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::TestDevice;

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseProgramLog();
    OpenProgramLog(false);
    InitDeviceTable();
    SetDeviceFactory([this](const std::string& name) -> std::unique_ptr<Device> {
      if (!StartsWith(name, "COM") && !StartsWith(name, "com")) return nullptr;
      auto d = std::make_unique<TestDevice>();
      d->fail_open = fail_open;
      d->ignore_stop = ignore_stop;
      d->destroyed = std::make_shared<std::atomic<bool>>(false);
      destroyed_flags[name] = d->destroyed;
      devices[name] = d.get();
      if (ignore_stop) stuck = d.get();
      created++;
      return d;
    });
  }
  void TearDown() override {
    WaitPortScanEnd();
    if (stuck) stuck->release_stuck = true;
    StopAllDevices();
    SetDeviceFactory(nullptr);
    SetStopWaits(2000, 120000);
    CloseProgramLog();
  }
  static bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
  bool LogHas(const std::string& text) {
    for (const std::string& line : ProgramLogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempHome home;
  bool fail_open = false;
  bool ignore_stop = false;
  TestDevice* stuck = nullptr;  // not owned: the manager and the worker own their devices
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> destroyed_flags;
  std::map<std::string, TestDevice*> devices;  // not owned; valid while not destroyed
  int created = 0;
};

// Waits (bounded) until the flag is set.
bool WaitFor(const std::atomic<bool>& flag, int ms = 5000) {
  for (int i = 0; i < ms / 5 && !flag; ++i) usleep(5000);
  return flag;
}

TEST_F(DeviceManagerTest, NamesCompareWithoutCaseAndActivationIsIdempotent) {
  EXPECT_EQ(ActivateDevice("COM2"), 1);
  EXPECT_EQ(DeviceExists("com2"), 1);
  EXPECT_EQ(ActivateDevice("com2"), 1);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(DeviceCount(), 1);
  EXPECT_EQ(DeactivateDevice("Com2"), 1);
  EXPECT_EQ(DeviceExists("COM2"), 0);
  EXPECT_EQ(DeactivateDevice("COM2"), 1);  // nothing to stop
}

TEST_F(DeviceManagerTest, FailuresAreLoggedAndLeaveNoDevice) {
  EXPECT_EQ(ActivateDevice("LPT1"), 0);
  EXPECT_TRUE(LogHas("Could not create device \"LPT1\"."));
  fail_open = true;
  EXPECT_EQ(ActivateDevice("COM3"), 0);
  EXPECT_TRUE(LogHas("Could not activate device \"COM3\"."));
  EXPECT_EQ(DeviceCount(), 0);
}

TEST_F(DeviceManagerTest, TableHolds64Devices) {
  for (int i = 1; i <= kDeviceSlots; ++i) ASSERT_EQ(ActivateDevice("COM" + std::to_string(i)), 1) << i;
  EXPECT_EQ(ActivateDevice("COM99"), 0);
  EXPECT_TRUE(LogHas("Too many devices [64]."));
}

TEST_F(DeviceManagerTest, PortScanFollowsTheEnabledSettings) {
  SetDword("COM1_enabled", 1);
  SetDword("COM3_enabled", 2);
  PortScan();
  EXPECT_EQ(DeviceExists("COM1"), 1);
  EXPECT_EQ(DeviceExists("COM2"), 0);
  EXPECT_EQ(DeviceExists("COM3"), 1);
  SetDword("COM1_enabled", 0);
  PortScan();
  EXPECT_EQ(DeviceExists("COM1"), 0);
  EXPECT_EQ(DeviceExists("COM3"), 1);
  EXPECT_EQ(created, 2);  // the running COM3 device is not restarted
  EXPECT_TRUE(LogHas("Port scan: enabled ports: COM1, COM3"));
  EXPECT_TRUE(LogHas("Port scan: enabled ports: COM3"));
  size_t lines = ProgramLogLines().size();
  PortScan();  // nothing changed: no new line
  EXPECT_EQ(ProgramLogLines().size(), lines);
}

TEST_F(DeviceManagerTest, StartPortScanWaitsItsDelayAndRunsOnce) {
  SetDword("COM4_enabled", 1);
  StartPortScan(50);
  StartPortScan(50);  // the first is still waiting: no second thread
  for (int i = 0; i < 200 && !DeviceExists("COM4"); ++i) usleep(10000);
  EXPECT_EQ(DeviceExists("COM4"), 1);
  WaitPortScanEnd();
  EXPECT_EQ(created, 1);
}

TEST_F(DeviceManagerTest, StopAllEndsEveryWorkerPromptly) {
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(ActivateDevice("COM" + std::to_string(i)), 1);
  uint32_t start = TickCount();
  StopAllDevices();
  EXPECT_EQ(DeviceCount(), 0);
  EXPECT_LT(TickCount() - start, 2000u) << "workers must end at the first stop request";
}

TEST_F(DeviceManagerTest, AStoppedWorkerClosesItsCallWithoutInitializingTheModemAgain) {
  testing::Recorder recorder;
  std::atomic<int> initializations{0};
  TestDevice* device = nullptr;
  SetDeviceFactory([&](const std::string&) -> std::unique_ptr<Device> {
    auto d = std::make_unique<TestDevice>();
    d->on_initialize = [&initializations] { ++initializations; };
    device = d.get();
    return d;
  });
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  for (int i = 0; i < 200 && initializations == 0; ++i) usleep(5000);
  device->SetCallerId("5551234", nullptr);
  StopAllDevices();
  EXPECT_EQ(initializations, 1) << "the stopping worker must not send the modem's Initialize";
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].caller_number, "5551234");
}

TEST_F(DeviceManagerTest, AWorkerThatIgnoresTheStopIsGivenUpAfterBothWaits) {
  SetStopWaits(100, 200);
  ignore_stop = true;
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  auto destroyed = destroyed_flags["COM1"];
  ASSERT_TRUE(WaitFor(stuck->is_stuck));
  StopAllDevices();
  EXPECT_EQ(DeviceCount(), 0);
  EXPECT_TRUE(LogHas("does not end"));
  // The abandoned thread still uses its device, so the device lives on until the thread ends.
  EXPECT_FALSE(*destroyed);
  stuck->release_stuck = true;
  stuck = nullptr;
  EXPECT_TRUE(WaitFor(*destroyed)) << "the device is freed once its thread has ended";
}

TEST_F(DeviceManagerTest, AHangingStopHoldsUpNeitherQueriesNorTheScan) {
  SetStopWaits(60000, 60000);
  ignore_stop = true;
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  ASSERT_TRUE(WaitFor(stuck->is_stuck));
  ignore_stop = false;
  ASSERT_EQ(ActivateDevice("COM2"), 1);
  std::atomic<bool> stop_done{false};
  std::thread stopper([&] {
    DeactivateDevice("COM1");
    stop_done = true;
  });
  // Wait until the stop of COM1 has begun: it then waits for a worker that does not end.
  for (int i = 0; i < 1000 && (stuck->GetState() & kStateReady); ++i) usleep(2000);
  ASSERT_FALSE(stuck->GetState() & kStateReady);
  EXPECT_EQ(DeviceExists("COM2"), 1);
  EXPECT_EQ(DeviceExists("COM1"), 1) << "the stopping device keeps its name until it has ended";
  AnnounceAllDevices();
  SetDword("COM2_enabled", 1);
  SetDword("COM3_enabled", 1);
  PortScan();
  EXPECT_EQ(DeviceExists("COM3"), 1);
  EXPECT_EQ(ActivateDevice("COM1"), 1) << "no second device for a port being stopped";
  EXPECT_FALSE(stop_done) << "everything above ran while the stop still waited";
  stuck->release_stuck = true;
  stuck = nullptr;
  stopper.join();
  EXPECT_EQ(DeviceExists("COM1"), 0);
}

TEST_F(DeviceManagerTest, APortWhoseWorkerEndedIsOpenedAgainByTheNextScan) {
  SetDword("COM1_enabled", 1);
  PortScan();
  ASSERT_EQ(DeviceExists("COM1"), 1);
  auto first_gone = destroyed_flags["COM1"];
  devices["COM1"]->end_worker = true;  // the modem goes away: the worker closes and ends
  for (int i = 0; i < 400 && created < 2; ++i) {
    PortScan();
    if (created < 2) usleep(5000);
  }
  EXPECT_EQ(created, 2) << "the scan opens the port anew";
  EXPECT_TRUE(*first_gone) << "the ended device was cleared away";
  EXPECT_EQ(DeviceExists("COM1"), 1);
  EXPECT_TRUE(devices["COM1"]->GetState() & kStateReady);
  PortScan();
  EXPECT_EQ(created, 2) << "a running device is left alone";
}

// Waits (bounded) until done() holds.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  for (int waited = 0; !done(); waited += 5) {
    if (waited >= ms) return false;
    usleep(5000);
  }
  return true;
}

int LogCount(const std::string& text) {
  int n = 0;
  for (const std::string& line : ProgramLogLines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// The line-state hook (MQTT's retained line state) hears a port whose modem is missing as
// not ready, at every scan that fails to open it and when its worker ends, and ready only
// once the port works again.
TEST_F(DeviceManagerTest, AMissingModemIsNeverReadyToTheLineStateHook) {
  testing::LineStateRecorder lines;
  auto ready_seen = [&](size_t from) {
    std::vector<testing::LineStateRecorder::Heard> heard = lines.All();
    for (size_t i = from; i < heard.size(); ++i)
      if (heard[i].state & kStateReady) return true;
    return false;
  };
  auto last_state = [&] {
    std::vector<testing::LineStateRecorder::Heard> heard = lines.All();
    return heard.empty() ? uint16_t{0xFFFF} : heard.back().state;
  };
  SetDword("COM1_enabled", 1);

  fail_open = true;  // no modem at start-up: three scans
  for (int scan = 0; scan < 3; ++scan) PortScan();
  EXPECT_EQ(created, 3);
  EXPECT_FALSE(lines.All().empty()) << "a port that does not open is told as offline";
  EXPECT_FALSE(ready_seen(0));
  EXPECT_EQ(last_state(), 0);

  fail_open = false;  // the modem is plugged in
  PortScan();
  ASSERT_EQ(DeviceExists("COM1"), 1);
  ASSERT_TRUE(WaitUntil([&] { return devices["COM1"]->initializations >= 1 && ready_seen(0); }));
  EXPECT_EQ(last_state() & kStateReady, kStateReady);

  // It goes away: its worker ends, and the scans that follow cannot open the port.
  const size_t before_loss = lines.All().size();
  fail_open = true;
  auto gone = destroyed_flags["COM1"];
  devices["COM1"]->end_worker = true;
  ASSERT_TRUE(WaitUntil([&] {
    PortScan();
    return gone->load() && created >= 7;
  }));
  EXPECT_FALSE(ready_seen(before_loss)) << "no ready between the loss and the next working port";
  EXPECT_EQ(last_state(), 0);
  for (const auto& h : lines.All()) EXPECT_EQ(h.device, "COM1");
}

// The port watch scans when the store changes, when the device file of an enabled port comes
// and when a worker ends; its retry interval is a day here, so no timer can be what opened a
// port.
TEST_F(DeviceManagerTest, ThePortWatchFollowsTheStoreAndTheDeviceFileWithoutATimer) {
  const std::string link = home.File("ttyW1");
  std::atomic<int> made{0};
  std::atomic<TestDevice*> last{nullptr};
  // Opening fails while the device file is missing, as a modem's does.
  SetDeviceFactory([&](const std::string&) -> std::unique_ptr<Device> {
    auto d = std::make_unique<TestDevice>();
    d->fail_open = !std::filesystem::exists(link);
    last = d.get();
    ++made;
    return d;
  });
  const std::string failed = "Could not activate device \"COM1\".";
  SetString("COM1_device", link);
  StartPortWatch(0, 86400000);
  ASSERT_TRUE(PortWatchRunning());
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Port scan: enabled ports: none"); }));

  SetDword("COM1_enabled", 1);  // the store changes
  ASSERT_TRUE(WaitUntil([&] { return LogCount(failed) == 1; })) << "the scan ran on the store's change";
  EXPECT_EQ(DeviceExists("COM1"), 0);

  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);  // the modem is plugged in
  ASSERT_TRUE(WaitUntil([&] { return DeviceExists("COM1") == 1; })) << "the device file's arrival opened the port";
  EXPECT_EQ(made, 2);

  // The modem goes away: its file goes and its worker ends.
  ASSERT_EQ(unlink(link.c_str()), 0);
  last.load()->end_worker = true;
  ASSERT_TRUE(WaitUntil([&] { return LogCount(failed) == 2; })) << "the ended worker called for a scan";
  EXPECT_EQ(DeviceExists("COM1"), 0);

  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);  // and is plugged in again
  ASSERT_TRUE(WaitUntil([&] { return made == 4 && DeviceExists("COM1") == 1; }));
  EXPECT_EQ(LogCount(failed), 2);

  SetDword("COM1_enabled", 0);
  ASSERT_TRUE(WaitUntil([&] { return DeviceExists("COM1") == 0; })) << "a disabled port is stopped";
  WaitPortScanEnd();
  EXPECT_FALSE(PortWatchRunning());
}

// An enabled port whose device file is there but which cannot be opened is tried again after
// the retry interval, and only then.
TEST_F(DeviceManagerTest, ThePortWatchRetriesAPortThatIsThereButDoesNotOpen) {
  const std::string device = home.File("ttyW2");
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);  // a device file, as a modem's is
  std::atomic<int> made{0};
  std::atomic<bool> opens{false};
  SetDeviceFactory([&](const std::string&) -> std::unique_ptr<Device> {
    auto d = std::make_unique<TestDevice>();
    d->fail_open = !opens;
    ++made;
    return d;
  });
  SetString("COM2_device", device);
  SetDword("COM2_enabled", 1);
  StartPortWatch(0, 300);
  ASSERT_TRUE(WaitUntil([&] { return made >= 2; })) << "tried again after the retry interval";
  opens = true;
  ASSERT_TRUE(WaitUntil([&] { return DeviceExists("COM2") == 1; }));
  WaitPortScanEnd();
}

// A worker runs the behaviour of its port when a call rings in, then re-initialises the line.
class CallRecorder : public BehaviourRunner {
 public:
  int RunBehaviour(Device* device, const std::string& path, const char* direction) override {
    std::lock_guard<std::mutex> g(lock);
    runs.push_back(device->GetName() + " " + direction + " " + path);
    return 1;
  }
  std::mutex lock;
  std::vector<std::string> runs;
};

TEST_F(DeviceManagerTest, WorkerRunsTheBehaviourOfARingingLine) {
  CallRecorder runner;
  SetBehaviourRunner(&runner);
  SetString("COM1_behaviour", "answer");
  testing::WriteTestFile(GetDataDirectory("answer.bhv"), "[Incoming_*]\r\n");
  SetDeviceFactory([](const std::string&) -> std::unique_ptr<Device> {
    auto d = std::make_unique<TestDevice>();
    d->on_wait = [rang = false](TestDevice* self) mutable {
      if (rang) return;
      rang = true;
      self->ChangeState(kStateHasRung, 0);
      self->OnRing();
    };
    return d;
  });
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> g(runner.lock);
      if (!runner.runs.empty()) break;
    }
    usleep(10000);
  }
  StopAllDevices();
  SetBehaviourRunner(nullptr);
  std::lock_guard<std::mutex> g(runner.lock);
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0], "COM1 Incoming " + GetDataDirectory("answer.bhv"));
}

TEST_F(DeviceManagerTest, WithoutABehaviourSettingTheAnsweringMachineRunsAndAMissingFileIsLogged) {
  CallRecorder runner;
  SetBehaviourRunner(&runner);
  SetDeviceFactory([](const std::string&) -> std::unique_ptr<Device> {
    auto d = std::make_unique<TestDevice>();
    d->on_wait = [n = 0](TestDevice* self) mutable {
      if (n++ == 0) self->ChangeState(kStateLocalOffHook, 0);
    };
    return d;
  });
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  auto runs = [&runner] {
    std::lock_guard<std::mutex> g(runner.lock);
    return runner.runs.size();
  };
  for (int i = 0; i < 300 && runs() == 0; ++i) usleep(10000);
  StopAllDevices();
  ASSERT_EQ(runs(), 1u);
  EXPECT_EQ(runner.runs[0], "COM1 Outgoing " + GetProgramDirectory("answering-machine.bhv"));
  EXPECT_FALSE(LogHas("unknown behaviour"));
  SetString("COM1_behaviour", "nothere");
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  for (int i = 0; i < 300 && !LogHas("file not found"); ++i) usleep(10000);
  StopAllDevices();
  SetBehaviourRunner(nullptr);
  EXPECT_TRUE(LogHas("COM1: unknown behaviour! \"nothere.bhv\" file not found."));
  EXPECT_EQ(runs(), 1u);
}

// The worker on a line scripted wait by wait: what it runs, how often it sets the modem up,
// and what lands in the caller log.
struct LineStep {
  int wait;  // the worker's n-th read of the line (from 1)
  std::function<void(TestDevice*)> event;
};

struct WorkerCase {
  const char* name;
  std::vector<LineStep> steps;
  size_t runs;                   // behaviour runs
  int initializations_at_run;    // set-ups before the run (1: only the first)
  size_t calls;                  // caller-log entries
  const char* number;            // of the logged call
  bool answer = true;            // the script takes the line
};

class WorkerLineTest : public DeviceManagerTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(WorkerLineTest, OneCallOneLogLineAndNoSetUpWhileItIsAnnounced) {
  const WorkerCase& c = GetParam();
  testing::Recorder recorder;
  struct Runner : BehaviourRunner {
    int RunBehaviour(Device* device, const std::string&, const char*) override {
      inits.push_back(static_cast<TestDevice*>(device)->initializations.load());
      std::string n;
      device->GetCallerId(&n, nullptr);
      numbers.push_back(n);
      if (answer) device->Pickup();
      return 1;
    }
    bool answer = true;
    std::vector<int> inits;
    std::vector<std::string> numbers;
  } runner;
  runner.answer = c.answer;
  SetBehaviourRunner(&runner);
  std::atomic<int> waits{0};
  TestDevice* line = nullptr;
  SetDeviceFactory([&](const std::string&) -> std::unique_ptr<Device> {
    auto d = std::make_unique<TestDevice>();
    line = d.get();
    d->on_wait = [&c, &waits](TestDevice* self) {
      const int n = ++waits;
      for (const LineStep& step : c.steps)
        if (step.wait == n) step.event(self);
    };
    return d;
  });
  ASSERT_EQ(ActivateDevice("COM1"), 1);
  const int last = c.steps.back().wait;
  // The worker has dealt with the last event once it reads the line again.
  for (int i = 0; i < 1000 && waits.load() < last + 1; ++i) usleep(10000);
  const uint16_t state = line->GetState();
  const int inits = line->initializations.load();
  StopAllDevices();
  SetBehaviourRunner(nullptr);
  EXPECT_GE(waits.load(), last + 1) << "the worker went on reading the line";
  ASSERT_EQ(runner.inits.size(), c.runs);
  if (c.runs) {
    EXPECT_EQ(runner.inits[0], c.initializations_at_run);
    EXPECT_EQ(runner.numbers[0], c.number) << "the caller ID is known when the script runs";
    EXPECT_EQ(inits, 2) << "set up once after the call";
  } else {
    EXPECT_EQ(inits, 1) << "no set-up without a call that was served";
    EXPECT_EQ(state, kStateReady);
  }
  std::lock_guard<std::mutex> g(recorder.lock);
  ASSERT_EQ(recorder.calls.size(), c.calls);
  if (c.calls) {
    EXPECT_EQ(recorder.calls[0].caller_number, c.number);
  }
}

void Ring(TestDevice* d) {
  d->ChangeState(kStateHasRung, 0);
  d->OnRing();
}
void CallerId(TestDevice* d) { d->SetCallerId("5551234", "SMITH JOHN"); }
// Moves the clock past the ringing hold, so that the ringing flag drops.
void RingingStops(TestDevice* d) {
  AdvanceTickCountForTesting(kRingingHoldMs + 1000);
  d->RunStateTimers(TickCount());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WorkerLineTest,
    ::testing::Values(
        WorkerCase{"CallerIdBeforeTheFirstRing", {{1, CallerId}, {2, Ring}}, 1, 1, 1, "5551234"},
        WorkerCase{"CallerIdThatNoRingFollows", {{1, CallerId}, {2, RingingStops}}, 0, 0, 1, "5551234"},
        WorkerCase{"ABreakOnAnIdleLineIsNoCall",
                   {{1, [](TestDevice* d) { d->ChangeState(kStateBreak, 0); }}},
                   0, 0, 0, ""},
        WorkerCase{"ACallerWhoRingsOnAfterTheScriptIsOneCall",
                   {{1, Ring}, {2, Ring}, {3, Ring}, {4, Ring}, {5, RingingStops}},
                   1, 1, 1, "", false}),
    [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin
