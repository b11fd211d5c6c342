#include "app/web_view.h"

#include "app/module_loader.h"
#include "core/settings_store.h"
#include "platform/shared_module.h"
#include "web/web_server.h"

namespace tarvolin {

bool WebViewEnabled() { return GetDword("Web_Enabled", kWebEnabledDefault) != 0; }

const WebModule* LoadWebModule(std::string* why) {
  auto entry = reinterpret_cast<WebModuleEntry>(LoadModuleEntry("web view", kWebModuleFile, kWebModuleEntry, why));
  if (!entry) return nullptr;
  const WebModule* parts = entry(kWebModuleVersion);
  if (!parts || parts->version != kWebModuleVersion || !parts->start || !parts->stop) {
    if (why) *why = "the web view module " + SharedModulePath(kWebModuleFile) + " was built for another version of the program";
    return nullptr;
  }
  return parts;
}

}  // namespace tarvolin
