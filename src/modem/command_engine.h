// Modem command sets and the command engine.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

struct ModemPort;

// Runs the command lines in order; 0 when the port or the list is missing or a line fails,
// 1 otherwise (an empty list succeeds).
int RunCommandSection(ModemPort* port, const std::vector<std::string>* lines);

}  // namespace tarvolin
