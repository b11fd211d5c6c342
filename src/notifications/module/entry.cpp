// The entry point of tarvolin-notify.so.
#include "notifications/module/parts.h"

namespace {

// Returns the module's table only when the caller asks for the version this module was built with;
// any other version gets nullptr, which the loader reports as a mismatch.
const tarvolin::notify::NotifyModule kParts = {
    tarvolin::notify::kNotifyModuleVersion,
    tarvolin::notify::module::SendMail,
    tarvolin::notify::module::OpenMqtt,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tarvolin::notify::NotifyModule* tarvolin_notify_module(
    uint32_t version) {
  return version == tarvolin::notify::kNotifyModuleVersion ? &kParts : nullptr;
}
