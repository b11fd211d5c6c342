// The desktop's side of the notifications: told of each new message, so that the desktop
// can raise a notification of its own. Implemented by the desktop module.
#pragma once

#include "notifications/call_event.h"

namespace tarvolin::notify {

class DesktopMessageNotifier {
 public:
  virtual ~DesktopMessageNotifier() = default;
  // Called on a device thread: an implementation must only queue.
  virtual void NotifyNewMessage(const CallEvent& event) = 0;
};

}  // namespace tarvolin::notify
