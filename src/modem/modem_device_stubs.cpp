// Placeholders until the modem driver lands: no port can be opened yet.
#include "core/program_log.h"
#include "devices/modem_device.h"
#include "modem/command_engine.h"
#include "modem/modem_port.h"

namespace tarvolin {

struct ModemPort {};

void CloseModemPort(ModemPort* port) { delete port; }
void BreakVoiceStream(ModemPort*) {}
int RunCommandSection(ModemPort* port, const std::vector<std::string>* lines) {
  return port && lines ? 1 : 0;
}

int ModemDevice::Open(const char* portName) {
  Log("%s: could not open modem", portName ? portName : "<?>");
  return 0;
}

int ModemDevice::WaitEvents(int timeoutMs) {
  SleepMs(static_cast<uint32_t>(timeoutMs));
  return 0;
}

}  // namespace tarvolin
