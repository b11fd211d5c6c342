// Popup call windows: a small notice per key (the device name) near a screen corner, on top
// of everything without taking the focus, updated in place, closing by itself; dragged
// notices snap into corners and their place is remembered per key ("rc_<key>").
//
// Everything here runs on the GUI thread. Device threads reach it through the device popup
// sink that StartDesktopServices installs, which only queues the call.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace tarvolin::ui {

enum PopupMode : int { kPopupCloseSoon = -1, kPopupUpdateOnly = 0, kPopupCreate = 1 };

// Icon numbers a notice can show (the number is part of the notice's text).
enum PopupIcon : int {
  kPopupIconClosed = 1,
  kPopupIconAnsweredAfterRing = 172,
  kPopupIconTest = 173,
  kPopupIconOffHook = 175,
  kPopupIconAnswered = 177,
  kPopupIconPlayback = 179,
  kPopupIconReady = 180,
  kPopupIconRecord = 181,
  kPopupIconIncoming = 182,
};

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
// key is empty. The message keeps at most 1024 characters; trailing blanks, CR, LF and TAB
// are dropped; CR LF separates its lines.
void ShowPopup(PopupMode mode, int icon, const QString& key, const QString& message);
// Closes every notice (program exit, popups switched off); each stores its place first.
void ClosePopups();
int OpenPopupCount();

// How long (seconds) a notice stays after "close soon".
constexpr uint32_t kPopupCloseSoonSeconds = 6;

// One notice window.
class PopupNotice : public QWidget {
  Q_OBJECT

 public:
  PopupNotice(const QString& key, int icon, const QString& message);
  ~PopupNotice() override;

  const QString& Key() const { return key_; }
  int IconNumber() const { return icon_number_; }
  const QString& Message() const { return message_; }
  // "<icon>;<key>;<message>": everything the notice shows (also its window title).
  QString TitleText() const;
  // Icon size in pixels (16 or 32), 0 when the icon number has no picture.
  int IconSize() const { return icon_size_; }
  // Seconds counted since the text last changed ("tm").
  int SecondsShown() const { return seconds_; }
  // The corner the notice is snapped to (PopupStick), 0 for none.
  int Stick() const { return stick_; }

  // New text: lay out again where the notice is (or in its corner); the count restarts.
  void SetContent(int icon, const QString& message);
  // Lay out again with the current text (font or colours changed).
  void Restyle();
  // Close about 6 s from now; with a lifetime below that, at the next tick.
  void CloseSoon();
  // The one-second timer: counts, and closes the notice when its lifetime has passed or
  // popups have been disabled. Public so that tests can drive it.
  void Tick();

  // Dragging by global cursor positions (the mouse handlers use these).
  void BeginDrag(const QPoint& globalCursor);
  void DragTo(const QPoint& globalCursor);
  void EndDrag();
  bool Dragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void LayOut(bool withPlacement);
  QRect WorkArea() const;
  void SavePlace();
  QString DisplayText() const;

  QString key_;
  int icon_number_ = 0;
  QString message_;
  QIcon icon_;
  int loaded_icon_ = -1;
  int icon_size_ = 0;
  int seconds_ = 0;
  int stick_ = 0;
  bool dragging_ = false;
  QPoint drag_cursor_;
  QRect drag_start_;
  bool closed_ = false;
  QTimer timer_;
};

// The open notice of key (keys compare without regard to case), or null.
PopupNotice* FindPopup(const QString& key);

// What a device's notice shows for its state: the mode of ShowPopup, the icon and the
// message (caller name, CR LF and the number when there is one, CR LF, the status line).
struct DevicePopupContent {
  PopupMode mode = kPopupUpdateOnly;
  int icon = 0;
  QString status;
  QString message;
};
DevicePopupContent DevicePopupFor(uint16_t state, const QString& displayNumber,
                                  const QString& callerName);
// The notice of a device (key = device name) for its state (GUI thread).
void ShowDevicePopup(uint16_t state, const QString& deviceName, const QString& displayNumber,
                     const QString& callerName);
// Installs (or removes) the device popup sink that queues the devices' calls to the GUI.
void InstallDevicePopups(bool install);

}  // namespace tarvolin::ui
