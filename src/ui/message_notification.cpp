/*
 * Sends desktop notifications of new messages over the session bus. For each notification it
 * remembers the message's recordings list under the id the server returns, so that the "Play" or
 * default action can open the Sound Player on it. DesktopMessageBridge builds the texts on the
 * calling thread and posts Show to the GUI thread. ActionInvoked looks the id up, and
 * NotificationClosed drops it again.
 */
#include "ui/message_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "ui/gui_thread.h"
#include "ui/sound_player_window.h"

namespace tarvolin::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

MessageNotifications* MessageNotifications::Instance() {
  // Created on the first call; later calls return the same object, whose constructor made the bus
  // connections once.
  static MessageNotifications* instance = new MessageNotifications;
  return instance;
}

MessageNotifications::MessageNotifications() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus no signal is connected, and Show returns early as well.
  if (!bus.isConnected()) return;
  connected_ = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                           SLOT(OnActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
}

void MessageNotifications::Show(const QString& summary, const QString& body, const QString& recordings) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  const QStringList actions = {QStringLiteral("default"), tr("Play"), QStringLiteral("play"), tr("Play")};
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  // Arguments in the order Notify takes them: application name, 0 for a new notification rather
  // than a replacement, icon name, summary, body, action key/label pairs, hints, and -1 for the
  // server's default timeout.
  call << QStringLiteral("Tarvolin") << 0u << QStringLiteral("call-start") << summary << body << actions << hints
       << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, recordings](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    // The reply carries the server's id for the notification; a failed call stores nothing, so its
    // actions are never matched.
    if (!reply.isError()) recordings_.insert(reply.value(), recordings);
    w->deleteLater();
  });
}

void MessageNotifications::OnActionInvoked(uint id, const QString& action) {
  // These signals arrive for every notification on the bus, so an id not stored here is ignored.
  auto it = recordings_.find(id);
  if (it == recordings_.end()) return;
  if (action == QStringLiteral("play") || action == QStringLiteral("default")) OpenSoundPlayer(it.value());
}

void MessageNotifications::OnClosed(uint id, uint) { recordings_.remove(id); }

void DesktopMessageBridge::NotifyNewMessage(const notify::CallEvent& e) {
  const QString summary = QStringLiteral("New message from %1 on %2 (%3)")
                              .arg(QString::fromStdString(notify::CleanText(e.CallerText())),
                                   QString::fromStdString(e.port), QString::fromStdString(notify::FormatLength(e.MessageSeconds())));
  QString body = QString::fromStdString(notify::FormatDate(e.time) + " " + notify::FormatTime(e.time));
  if (!e.number.empty()) body += QStringLiteral(" \u2013 ") + QString::fromStdString(notify::CleanText(e.number));
  QString list;
  for (const notify::Recording& r : e.recordings) {
    // Recordings are joined with '?', each written as its length in seconds, '|' and its path,
    // e.g. "12|/a.wav?30|/b.wav".
    if (!list.isEmpty()) list += QLatin1Char('?');
    list += QString::number(r.seconds) + QLatin1Char('|') + QString::fromStdString(r.path);
  }
  // The texts are captured by value because the lambda runs later on the GUI thread; the body is
  // escaped so that characters such as '<' show as text wherever the server reads markup.
  PostToGui([summary, body, list] { MessageNotifications::Instance()->Show(summary, body.toHtmlEscaped(), list); });
}

}  // namespace tarvolin::ui
