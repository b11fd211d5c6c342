// The ModemDevice operations that belong to the modem driver: opening a device (command set
// lookup or modem detection, then the port) and waiting for modem events.
#include <cstdlib>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/modem_device.h"
#include "modem/command_engine.h"
#include "modem/command_set.h"
#include "modem/device_events.h"
#include "modem/modem_port.h"
#include "platform/threads.h"
#include "platform/windows.h"

namespace tarvolin {

namespace {

constexpr size_t kOtherAppTitleMax = 259;
constexpr size_t kReleaseTitleMax = 4095;

// True for an empty text as well; the caller checks the length first.
bool AllBlanks(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  return true;
}

}  // namespace

int ModemDevice::Open(const char* portName) {
  // A null name counts as empty and the COM prefix is optional in any case: "COM3" and "com3" give
  // 3, and a name without digits gives 0. Digits stop adding once the number reaches 100000, so it
  // cannot overflow.
  const char* p = portName ? portName : "";
  if (StartsWithNoCase(p, "COM")) p += 3;
  int number = 0;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    digits = true;
    if (number < 100000) number = number * 10 + (*p - '0');
    ++p;
  }
  // A bad number is only logged; the settings lookup decides whether the port exists.
  if (!digits || number < 1) Log("Wrong port number: %d", number);

  std::unique_ptr<PortSettings> settings = LoadPortSettings(number);
  if (!settings) {
    Log("Could not get COM%d port info", number);
    return 0;
  }
  SetName(settings->port_name);
  const std::string name = GetName();

  std::string title;
  if (FindWindowByTitle(settings->windows, &title)) {
    Log("%s: Other application is active: \"%s\"", name.c_str(), Truncated(title, kOtherAppTitleMax).c_str());
    return 0;
  }

  std::string path;
  // The type is detected when none is set or its command set file is missing; the probe port is
  // opened without an owner and closed before the real open.
  if (settings->modem_type.empty() || !FindSupportFile(settings->modem_type, "mdm", &path)) {
    int best = 0;
    std::string type;
    ModemPort* probe = OpenModemPort(settings.get(), nullptr);
    if (!probe) {
      Log("%s: could not open modem", name.c_str());
    } else {
      best = DetectModemType(probe, &type);
      CloseModemPort(probe);
    }
    // best stays 0 when no probe could be opened, so both failures end here.
    if (!probe || best < 1) {
      Log("%s: could not detect modem type", name.c_str());
      return 0;
    }
    settings->modem_type = type;
    if (!FindSupportFile(type, "mdm", &path)) {
      Log("%s: modem command set not found: \"%s\"", name.c_str(), type.c_str());
      return 0;
    }
    Log("%s: detected type: %s", name.c_str(), type.c_str());
  }

  {
    std::lock_guard<std::mutex> guard(device_lock_);
    port_settings_ = std::move(settings);
    for (int i = 0; i < kCommandSectionCount; ++i) {
      commands_[i] = ReadSection(kCommandSectionNames[i], path);
      // The first kRequiredCommandSections sections must exist; the others may be absent.
      if (i < kRequiredCommandSections && !commands_[i]) {
        Log("%s: section [%s] is missing in \"%s\"", name.c_str(), kCommandSectionNames[i], path.c_str());
        return 0;
      }
    }
    std::string error;
    // The real port is opened with this device as its owner, under device_lock_ like the settings
    // and sections.
    port_ = OpenModemPort(port_settings_.get(), this, &error);
    if (!port_) {
      Log("%s: Error - %s", name.c_str(), error.c_str());
      return 0;
    }
  }
  ChangeState(kStateReady, 0xFFFF);
  return 1;
}

int ModemDevice::WaitEvents(int timeoutMs) {
  ModemPort* port = port_;
  if (!port) {
    // Nothing to read: spend the time, so that a caller's loop does not spin.
    SleepMs(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0);
    return 0;
  }
  char buffer[kReplyBufferSize];
  size_t length = ReadReply(port, timeoutMs, 0, buffer);
  if (length > 0) {
    // A bare line end is no event of its own.
    if (!AllBlanks(buffer, length)) DecodeEvents(this, Commands(kCmdModem), std::string(buffer, length));
    // Any text read counts as a read, even when it is only line ends.
    return 1;
  }
  std::string title;
  // The window list is checked only after a quiet wait; finding another application closes the
  // device so that application can take the port.
  if (port_settings_ && FindWindowByTitle(port_settings_->windows, &title)) {
    Log("%s: Releasing device for: \"%s\"", GetName().c_str(), Truncated(title, kReleaseTitleMax).c_str());
    Close();
    return 0;
  }
  return 0;
}

}  // namespace tarvolin
