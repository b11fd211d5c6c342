// The serial port of a modem: opening it with the port settings, DLE removal, reads,
// chunked writes, reply and voice readers.
#pragma once

#include <cstdint>

namespace tarvolin {

struct ModemPort;

// Closes the port (dropping DTR, which makes the modem release the line) and frees it.
void CloseModemPort(ModemPort* port);
// Ends a running voice stream on the port at its next check (the voice break counter).
void BreakVoiceStream(ModemPort* port);

}  // namespace tarvolin
