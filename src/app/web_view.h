// The web view as the engine runs it: the module tarvolin-web.so, loaded only when the
// settings have it on.
#pragma once

#include <string>

#include "web/web_module.h"

namespace tarvolin {

// "Web_Enabled" (default on).
bool WebViewEnabled();

// Loads the web view's module and returns its parts; nullptr, with *why saying what went
// wrong, when it is missing, does not load or is of another version. Load it once per
// process.
const WebModule* LoadWebModule(std::string* why);

}  // namespace tarvolin
