// Handing work from engine threads (devices, converters, the log) to the GUI thread.
#pragma once

#include <functional>

namespace tarvolin::ui {

// Runs fn on the GUI thread soon (queued), or drops it when no GUI runs. Any thread.
void PostToGui(std::function<void()> fn);
// While a QApplication runs: the GUI accepts posted work (set by the desktop loop and by
// tests; cleared before the application goes).
void SetGuiAcceptsPosts(bool accepts);

}  // namespace tarvolin::ui
