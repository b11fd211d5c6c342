#include "behaviour/behaviour_script.h"

#include "behaviour/behaviour_actions.h"
#include "behaviour/behaviour_file.h"
#include "core/program_log.h"
#include "core/text.h"
#include "devices/device.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

constexpr int kOnlyOnceDefault = 0;

// Waits up to ms between two passes while reading the modem, so that a hang-up, a key or a
// ring is seen whatever the section does; ends early when the call state or the keys change.
// 0 when the thread was asked to stop.
int ListenBetweenPasses(Device* device, uint32_t ms) {
  const uint32_t start = TickCount();
  const uint16_t state = device->GetState();
  const std::string keys = device->GetAllKeys();
  for (;;) {
    if (!KeepRunning()) return 0;
    const uint32_t spent = TickCount() - start;
    if (spent >= ms) return 1;
    device->WaitEvents(static_cast<int>(ms - spent));
    if (device->GetState() != state || device->GetAllKeys() != keys) return 1;
  }
}

// "max_passes={}=N [KEYPATH]": the section may run N passes in a row; on the pass after,
// the run goes on at the section of KEYPATH (as if the caller had keyed it), or ends when no
// key path is given. Returns true when this pass goes on.
bool AllowAnotherPass(BehaviourScript* s, const std::string& section, const std::string& parameter,
                      bool* jumped) {
  *jumped = false;
  const int most = ParseDecimal(parameter);
  if (s->passes_in_section <= most) return true;
  Device* device = s->device;
  std::string path;
  const size_t blank = parameter.find_first_of(" \t");
  if (blank != std::string::npos) path = CollapseBlanks(parameter.substr(blank + 1));
  if (!path.empty() && path != "*" && path[0] == '*') {
    Log("%s: [%s] ran %d times without a key; going on at [%s_%s] <BHV>", device->GetName().c_str(),
        section.c_str(), most, s->direction.c_str(), path.c_str());
    device->SetKeyEntry(path);
    *jumped = true;
    return false;
  }
  Log("%s: [%s] ran %d times without a key; ending <BHV>", device->GetName().c_str(), section.c_str(), most);
  return false;
}

void RunPasses(BehaviourScript* s) {
  Device* device = s->device;
  const std::string name = device->GetName();
  if (!IsCallAlive(device)) return;
  std::string last_section;
  for (;;) {
    const std::string section = s->direction + "_" + device->GetKeyEntry();
    s->passes_in_section = EqualsNoCase(section, last_section) ? s->passes_in_section + 1 : 1;
    last_section = section;
    const auto lines = ReadBehaviourSection(s->path, section);
    if (!lines) {
      Log("%s: section [%s] does not exist in \"%s\" <BHV>", name.c_str(), section.c_str(), s->path.c_str());
      return;
    }
    Log("%s: executing [%s] of \"%s\" <BHV>", name.c_str(), section.c_str(), s->path.c_str());
    s->result = 1;
    bool jumped = false;
    // A key that keys stop the voice for decides the path: what is left of this section (the
    // rest of a prompt, a pause for the key) is not run, and the next section starts at once.
    const std::string keys_at_start = device->GetAllKeys();
    bool keyed = false;
    for (const std::string& line : *lines) {
      if (!IsCallAlive(device)) break;
      if (device->GetTouchToneStopsVoice() && device->GetAllKeys() != keys_at_start) {
        Log("%s: a key was pressed; going on at [%s_%s] <BHV>", name.c_str(), s->direction.c_str(),
            device->GetKeyEntry().c_str());
        keyed = true;
        break;
      }
      BehaviourStatement statement;
      if (!ParseBehaviourLine(device, &s->variables, line, &statement)) continue;
      if (EqualsNoCase(statement.action, "set_var")) {
        if (statement.variable.empty()) {
          Log("%s: %s - no variable name specified", name.c_str(), statement.action.c_str());
        } else if (statement.variable == "dtmf_stop") {
          device->SetTouchToneStopsVoice(ParseDecimal(statement.parameter) != 0);
        }
        s->result = 1;
        s->stop_request = false;
      } else if (EqualsNoCase(statement.action, "max_passes")) {
        s->stop_request = false;
        if (!AllowAnotherPass(s, section, statement.parameter, &jumped)) {
          s->result = jumped ? 1 : 0;
          break;
        }
        s->result = 1;
      } else {
        Log("%s: Executing: %s \"%s\"... <BHV>", name.c_str(), statement.action.c_str(),
            statement.parameter.c_str());
        s->result = DispatchAction(device, &s->variables, &s->stop_request, statement.action, statement.parameter);
        Log("%s: \"%s\" returned %d. <BHV>", name.c_str(), statement.action.c_str(), s->result);
      }
      if (!statement.variable.empty()) s->variables.Set(statement.variable, statement.parameter);
      if (s->result < 1 || s->stop_request) break;
    }
    if (s->result < 1 || s->stop_request) return;
    if (jumped) continue;
    if (s->variables.GetInt("only_once", kOnlyOnceDefault) > 0) {
      Log("%s: breaking the loop because of only_once.", name.c_str());
      return;
    }
    // The caller chose: the section of the new path runs without the wait between passes.
    if (keyed || device->GetAllKeys() != keys_at_start) {
      if (!IsCallAlive(device)) return;
      continue;
    }
    const auto& wait = s->wait_between_passes;
    if (wait) {
      wait(kPassIntervalMs);
    } else {
      ListenBetweenPasses(device, kPassIntervalMs);
    }
    if (!IsCallAlive(device)) return;
  }
}

}  // namespace

bool IsCallAlive(Device* device) {
  const uint16_t state = device->GetState();
  const char* reason = nullptr;
  if (!KeepRunning()) {
    reason = "thread terminate";
  } else if (!(state & kStateReady)) {
    reason = "device is off";
  } else if (state & kStateBreak) {
    reason = "disconnected";
  } else if (state & (kStateLocalOffHook | kStateLineTaken)) {
    return true;
  } else if (device->GetRingCount() > 0 && device->MsSinceLastRing() < 36000) {
    return true;
  } else if (state & kStateHasRung) {
    return true;
  } else {
    reason = "unspecified reason";
  }
  Log("%s: stopping because '%s' <0x%04x>", device->GetName().c_str(), reason, state);
  return false;
}

int RunBehaviourScript(BehaviourScript* script) {
  if (!script || !script->device) return 0;
  script->stop_request = false;
  RunPasses(script);
  Log("%s: done all operations. <BHV>", script->device->GetName().c_str());
  return script->result;
}

int RunBehaviour(Device* device, const std::string& path, const char* direction) {
  if (!device) return 0;
  BehaviourScript script;
  script.device = device;
  script.path = path;
  script.direction = direction ? direction : "";
  return RunBehaviourScript(&script);
}

int BehaviourInterpreter::RunBehaviour(Device* device, const std::string& behaviourPath, const char* direction) {
  return tarvolin::RunBehaviour(device, behaviourPath, direction);
}

}  // namespace tarvolin
