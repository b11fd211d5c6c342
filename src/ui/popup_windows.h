// Popup call windows: a small notice per key (the device name) near a screen corner, on top
// of everything without taking the focus, updated in place, closing by itself; dragged
// notices snap into corners and their place is remembered per key ("rc_<key>").
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

namespace tarvolin::ui {

enum PopupMode : int { kPopupCloseSoon = -1, kPopupUpdateOnly = 0, kPopupCreate = 1 };

// The popup settings in memory (loaded at start-up; the popups always use these).
struct PopupSettings {
  bool enabled = true;          // popup_e
  uint32_t lifetime_s = 600;    // popup_t
  QColor background{0xff, 0xff, 0xef};  // clrBg 0x00EFFFFF (0x00BBGGRR)
  QColor text{0, 0, 0};                 // clrTx
  QFont font;                           // font (60-byte logical-font record)
};

PopupSettings& CurrentPopupSettings();  // GUI thread only
// Reads popup_e, popup_t, clrBg, clrTx and font from the store and applies the style.
void LoadPopupSettings();
// Re-makes what the notices draw with after the font or colours changed.
void ApplyPopupStyle();
// Stores the font as the popup font ("font", the 60-byte logical-font record); the caller
// puts it into CurrentPopupSettings and calls ApplyPopupStyle.
void SavePopupFont(const QFont& font);

// Shows or updates the notice of key (GUI thread). Nothing when popups are disabled or the
// key is empty.
void ShowPopup(PopupMode mode, int icon, const QString& key, const QString& message);
// Closes every notice (program exit, popups switched off).
void ClosePopups();
int OpenPopupCount();

}  // namespace tarvolin::ui
