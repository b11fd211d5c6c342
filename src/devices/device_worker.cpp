#include "devices/device_worker.h"

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

// A quiet line is read in long waits: the worker only wakes when the modem says something.
// Every change of an idle line's state comes from the modem (read on this thread) or from a
// stop request (which ends the wait), so the wait bound is only a safety net: a day, so that
// an idle line costs no wake-up at all.
constexpr int kIdleWaitMs = 86400000;
// Waits inside a call re-check the call state at least this often.
constexpr int kCallWaitMs = 1000;
// Flags that belong to a call; anything else on an idle line (a break set by a busy or
// silence report after the caller hung up) is nothing to serve.
constexpr uint16_t kCallFlags = kStateLocalOffHook | kStateLineTaken | kStatePlaying | kStateRecording |
                                kStateRinging | kStateHasRung | kStateCallerIdentified |
                                kStateCallerDigitsComplete;

bool Ready(uint16_t state) { return (state & kStateReady) && !(state & kStateBreak); }

// Caller ID that came before the first ring announces a call: waits for its ring (or a
// telephone lifted on the line) for as long as a ringing line stays ringing between rings.
// True when the call went on; false when nothing followed.
bool AwaitAnnouncedCall(Device* device) {
  const uint32_t start = TickCount();
  while (KeepRunning()) {
    const uint16_t state = device->GetState();
    if (state & (kStateHasRung | kStateLocalOffHook | kStateLineTaken)) return true;
    if (!Ready(state)) return false;
    const uint32_t spent = TickCount() - start;
    if (spent >= kRingingHoldMs) return false;
    device->WaitEvents(static_cast<int>(kRingingHoldMs - spent));
  }
  return false;
}

// A call that rings on after its script ended without taking the line (the caller keeps
// ringing, or no script could run) is the same call until the ringing stops. A ring after
// the line was taken and given back is the next caller's.
void AwaitEndOfRinging(Device* device) {
  if (device->LineWasTaken()) return;
  while (KeepRunning()) {
    const uint16_t state = device->GetState();
    if (!(state & kStateRinging) || (state & (kStateLineTaken | kStateLocalOffHook)) || !Ready(state)) return;
    device->WaitEvents(kCallWaitMs);
  }
}

// Waits while a telephone on the line is off-hook (until its on-hook report ends the call).
void AwaitTelephonePutDown(Device* device) {
  while (KeepRunning()) {
    const uint16_t state = device->GetState();
    if (!(state & kStateLocalOffHook) || !Ready(state)) return;
    device->WaitEvents(kCallWaitMs);
  }
}

// A fax or data machine called: the port's fax behaviour (setting "COMn_fax_behaviour")
// takes the call where one is named; without one the call ends and the line is given up.
void RunFaxBehaviour(Device* device) {
  const std::string name = Truncated(device->GetName(), 67);
  std::string behaviour, path;
  GetString((name + "_fax_behaviour").c_str(), &behaviour, 128);
  if (behaviour.empty()) return;
  if (!(device->GetState() & kStateLineTaken)) return;
  if (!FindSupportFile(behaviour, "bhv", &path)) {
    Log("%s: unknown fax behaviour! \"%s.%s\" file not found.", name.c_str(), behaviour.c_str(), "bhv");
    return;
  }
  BehaviourRunner* runner = GetBehaviourRunner();
  if (!runner) return;
  Log("%s: the fax behaviour \"%s\" takes the call", name.c_str(), behaviour.c_str());
  device->ChangeState(0, kStateBreak);  // the break ended the answering, not the call
  runner->RunBehaviour(device, path, "Incoming");
}

}  // namespace

bool FindBehaviourFile(Device* device, std::string* path) {
  const std::string name = Truncated(device->GetName(), 67);
  std::string behaviour;
  GetString((name + "_behaviour").c_str(), &behaviour, 128);
  // A port without a chosen behaviour (no setting, or an empty one) answers calls with the
  // shipped answering machine.
  if (behaviour.empty()) behaviour = kDefaultBehaviour;
  if (!FindSupportFile(behaviour, "bhv", path)) {
    Log("%s: unknown behaviour! \"%s.%s\" file not found.", name.c_str(), behaviour.c_str(), "bhv");
    return false;
  }
  return true;
}

void DeviceWorker(Device* device) {
  // The worker plays and records the line's audio, which must keep pace with the line while
  // other programs load the processors: it runs at the highest normal priority it may have.
  std::string refused;
  const int nice = RaiseCurrentThreadPriority(&refused);
  if (!refused.empty())
    LogDetail("%s: the line's thread runs at nice %d (a higher priority was refused: %s)", device->GetName().c_str(),
              nice, refused.c_str());
  // A modem that does not take its initialisation ends the worker; the port scan notices the
  // ended worker and opens the port again on its next pass.
  if (!device->Initialize()) return;
  // The state of an idle line: what the modem reported while the set-up commands ran (a ring
  // read among their input, caller ID) is a change still to be handled, not the new normal.
  uint16_t seen = kStateReady;
  while (KeepRunning()) {
    uint16_t state = device->GetState();
    if (state == seen) {
      device->WaitEvents(kIdleWaitMs);
      continue;
    }
    if (!(state & kStateReady)) {
      // The device is being stopped, or its port was closed (given to another application,
      // or the modem has gone): close the call and end. Commands sent now would only wait in
      // vain; the port scan opens the port again when it can.
      device->ResetCall();
      device->ChangeState(0, kStateReady);
      return;
    }
    if (!(state & kCallFlags)) {
      device->ChangeState(0, static_cast<uint16_t>(state & ~kStateReady));
      seen = device->GetState();
      continue;
    }
    if (!(state & (kStateHasRung | kStateLocalOffHook | kStateLineTaken))) {
      // Caller ID ahead of the first ring: no set-up commands while the call is announced.
      if (AwaitAnnouncedCall(device)) continue;
      if (!(device->GetState() & kStateReady)) continue;
      device->ResetCall();  // announced, never rang: logged once, the modem is untouched
      seen = kStateReady;
      continue;
    }
    if ((state & kStateLocalOffHook) && (state & (kStateCallerIdentified | kStateCallerDigitsComplete)) &&
        !(state & (kStateHasRung | kStateLineTaken))) {
      // Caller ID with no ring while a telephone on the line is in use: a second call waiting
      // for the person on the line. It is logged once, when the telephone is put down; the
      // modem is left alone meanwhile.
      AwaitTelephonePutDown(device);
      if (!(device->GetState() & kStateReady)) continue;
      device->MarkCallOutcome(CallOutcome::kCallWaiting);
      device->ResetCall();
      seen = kStateReady;
      continue;
    }
    std::string path;
    const char* direction = nullptr;
    if (device->IsIncomingCall()) {
      direction = "Incoming";
    } else if (state & kStateLocalOffHook) {
      direction = "Outgoing";
    }
    if (direction && FindBehaviourFile(device, &path)) {
      if (BehaviourRunner* runner = GetBehaviourRunner()) {
        runner->RunBehaviour(device, path, direction);
        if (device->MarkedOutcome() == CallOutcome::kFax) RunFaxBehaviour(device);
      } else {
        Log("%s: no behaviour interpreter in this build; \"%s\" is not run.",
            device->GetName().c_str(), path.c_str());
      }
    }
    AwaitEndOfRinging(device);
    if (!(device->GetState() & kStateReady)) continue;
    // The call is over: Initialize hangs up (its first command resets the modem), logs the
    // call once and sets the modem up for the next one.
    if (!device->Initialize()) return;
    ReturnFreeMemory();  // the call's buffers
    seen = kStateReady;
  }
}

}  // namespace tarvolin
