// The desktop notification of a new message, sent over a private D-Bus session bus started
// here to a notification server of the test's own: the notification's text and its "Play"
// action, which opens the Sound Player.
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QTest>
#include <QVariantMap>
#include <signal.h>
#include <unistd.h>

#include "support/child_process.h"
#include "ui/message_notification.h"
#include "ui/sound_player_window.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

// What a notification daemon does: takes Notify calls and numbers them.
class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // Each Notify call appends to summaries and bodies, while actions keeps only the list from the
  // latest call.
  QStringList summaries, bodies, actions;

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& acts, const QVariantMap&, int) {
    summaries << summary;
    bodies << body;
    actions = acts;
    // Notification ids start at 41 for the first call, which is why the test later sends
    // ActionInvoked with id 41.
    return static_cast<uint>(summaries.size()) + 40;
  }
};

class MessageNotificationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const std::string out = testing::UiTestHome() + "/dbus.out";
    QVERIFY(bus_.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}, out));
    // The address is the line that begins with "unix:" (warnings may come before it).
    auto address = [&] {
      const std::string text = testing::ReadText(out);
      const size_t at = text.find("unix:");
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      return end == std::string::npos ? std::string() : text.substr(at, end - at);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!address().empty(), 10000);
    address_ = QString::fromStdString(address());
    // Before the program's first use of the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  }
  void cleanupTestCase() {
    int status = 0;
    // Stops the private bus daemon; the exit status is collected but not checked.
    bus_.Signal(SIGTERM);
    bus_.Wait(5000, &status);
  }
  void init() { testing::StartUiServices(); }
  void cleanup() { testing::StopUiServices(); }

  void ANewMessageIsShownAndPlayOpensTheSoundPlayer() {
    // A separate, named connection to the private bus, so the test's notification server is a
    // different bus peer from the program's own session connection.
    QDBusConnection server_bus = QDBusConnection::connectToBus(address_, QStringLiteral("notification-server"));
    QVERIFY2(server_bus.isConnected(), qPrintable(address_ + " " + server_bus.lastError().message()));
    NotificationServer server;
    // ExportAllSlots makes Notify callable over the bus, and owning the well-known name routes the
    // bridge's calls to this object.
    QVERIFY(server_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(server_bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    notify::CallEvent e;
    e.port = "COM2";
    e.number = "5551234";
    e.name = "Anna <b>&";
    e.time = CallTime{2026, 3, 6, 21, 14, 5, 9, 0};
    // The summary shows this recording's 17 as "0:17".
    e.recordings = {{17, testing::UiTestHome() + "/message.wav"}};
    e.kind = notify::CallEventKind::kMessage;
    DesktopMessageBridge bridge;
    bridge.NotifyNewMessage(e);
    QTRY_COMPARE_WITH_TIMEOUT(server.summaries.size(), 1, 10000);
    // The name appears in the summary exactly as given, with its "<" and "&" unescaped.
    QCOMPARE(server.summaries[0], QStringLiteral("New message from Anna <b>& on COM2 (0:17)"));
    // The expected date takes the day 21 from the fourth field of CallTime; the third field (6)
    // does not appear in it.
    QVERIFY2(server.bodies[0].startsWith(QStringLiteral("2026-03-21 14:05:09")), qPrintable(server.bodies[0]));
    QVERIFY(server.actions.contains(QStringLiteral("play")));

    // Checked first, so the window found later can only have been opened by the action.
    QVERIFY(FindWindowByTemplate(kTemplateSoundPlayer) == nullptr);
    QDBusMessage invoked = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                      QStringLiteral("org.freedesktop.Notifications"),
                                                      QStringLiteral("ActionInvoked"));
    // The id must match the 41 returned by the first Notify, and "play" is the action key that the
    // bridge offered.
    invoked << 41u << QStringLiteral("play");
    QVERIFY(server_bus.send(invoked));
    QTRY_VERIFY_WITH_TIMEOUT(FindWindowByTemplate(kTemplateSoundPlayer) != nullptr, 10000);
    // Releases the well-known name before the server object and the connection go out of scope.
    server_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  }

 private:
  testing::ChildProcess bus_;
  QString address_;
};

TARVOLIN_UI_TEST(MessageNotificationTest)
#include "message_notification_test.moc"
