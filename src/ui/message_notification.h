// Desktop notifications of new messages: a freedesktop notification (the session bus's
// org.freedesktop.Notifications) with a "Play" action that opens the Sound Player on the
// message's recordings. The engine reaches it through notify::DesktopMessageNotifier.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "notifications/desktop_messages.h"

namespace tarvolin::ui {

class MessageNotifications : public QObject {
  Q_OBJECT

 public:
  // The GUI thread's instance.
  static MessageNotifications* Instance();
  // Sends the notification without waiting for the bus; recordings as the caller log lists them.
  void Show(const QString& summary, const QString& body, const QString& recordings);

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  MessageNotifications();
  bool connected_ = false;
  QHash<uint, QString> recordings_;  // notification id -> recordings list
};

// The engine's side: each new message is queued to the GUI thread (dropped without one).
class DesktopMessageBridge : public notify::DesktopMessageNotifier {
 public:
  void NotifyNewMessage(const notify::CallEvent& event) override;
};

}  // namespace tarvolin::ui
