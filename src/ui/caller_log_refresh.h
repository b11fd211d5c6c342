// The caller-log writer's observer on the desktop: tells an open Caller Log window that an
// entry was appended. Free of Qt, so that main can install it into the writer.
#pragma once

#include "records/caller_log.h"

namespace tarvolin::ui {

// Called on the device thread that logged the call; only queues the window's reload
// (nothing when no desktop runs or the window is not open).
class CallerLogRefresher : public CallerLogObserver {
 public:
  void OnCallerLogAppended() override;
};

}  // namespace tarvolin::ui
