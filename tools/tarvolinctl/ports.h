// tarvolinctl ports: the serial devices of the machine and which of them are voice modems.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

// Lists the serial devices (and the extra paths), probes each one no other program holds
// with short time-outs, and prints what it found and the line that makes it a port's
// device. verbose: the modem commands and replies go to standard error. Returns 0.
int ListPorts(const std::vector<std::string>& extra, bool verbose);

}  // namespace tarvolin
