// The icon in the notification area: its four click gestures, its menu, the port-scan
// timer, and the retry while no notification area is there.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "records/new_messages.h"

namespace tarvolin::ui {

enum TrayGesture { kLeftClick = 0, kRightClick = 1, kLeftDoubleClick = 2, kRightDoubleClick = 3 };

// The window command a gesture runs: the "tray<n+1>" setting, or the gesture's default when
// it is missing or below 1.
int TrayGestureCommand(int gesture);

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // startScans: run the port-scan timer (the desktop does; tests do not).
  explicit TrayIcon(bool startScans);
  ~TrayIcon() override;

  // The notification area's reports; public so that tests can click.
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  // The tray menu's Exit; shiftHeld re-creates the icon instead of ending the program.
  void Exit(bool shiftHeld);
  void ShowMenu();

  bool IconShown() const;
  QMenu* Menu() { return &menu_; }
  // A gesture resolved (after the double-click wait for single clicks).
  void RunGesture(int gesture);
  // The new-message count shown on the icon and in its tooltip. The tray reads it from the
  // new-message state of the data directory when the state file changes (looked at every
  // second) and on RefreshNewMessages.
  void SetNewMessages(size_t count);
  void RefreshNewMessages();
  size_t NewMessagesShown() const { return new_messages_; }
  QString ToolTip() const;
  QIcon CurrentIcon() const;

  // The X11 notification area's icon is a widget of Qt's own that turns a second right press
  // into a double-click event and then drops it (Qt reports double clicks for the left button
  // only). The desktop watches that widget for it; a test adds a widget that stands in.
  void WatchIconWidget(QObject* widget) { watched_ = widget; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddIcon();
  void OnScanTimer();

  std::unique_ptr<QSystemTrayIcon> icon_;
  QMenu menu_;
  QTimer retry_timer_;  // no notification area yet
  QTimer left_timer_;   // single left click, unless a double click follows
  QTimer right_timer_;  // single right click, unless a double click follows
  QTimer scan_timer_;
  bool first_scan_ = true;
  QObject* watched_ = nullptr;
  std::unique_ptr<NewMessages> messages_;
  QTimer messages_timer_;
  size_t new_messages_ = 0;
};

}  // namespace tarvolin::ui
