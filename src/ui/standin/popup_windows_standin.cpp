// Keeps the program linking while the popup windows are not built yet: popups are not
// shown, their settings live in memory only. CMakeLists.txt leaves this file out as soon as
// popup_windows.cpp exists.
#include "ui/popup_windows.h"

namespace tarvolin::ui {

PopupSettings& CurrentPopupSettings() {
  static PopupSettings settings;
  return settings;
}
void LoadPopupSettings() {}
void ApplyPopupStyle() {}
void SavePopupFont(const QFont&) {}
void ShowPopup(PopupMode, int, const QString&, const QString&) {}
void ClosePopups() {}
int OpenPopupCount() { return 0; }

}  // namespace tarvolin::ui
