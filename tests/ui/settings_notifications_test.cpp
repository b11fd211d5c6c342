// The Notifications page of the Settings window: its fields round-trip through the settings
// store, and passwords never come back into the page.
#include <QLineEdit>

#include "core/settings_store.h"
#include "ui/settings_notifications_page.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

class SettingsNotificationsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Empties every value these tests read or write, so missing values fall back to the page's
    // defaults.
    for (const char* name : {"Notify_Mail_Url", "Notify_Mail_Password", "Notify_Mqtt_Port", "Notify_Mqtt_Password",
                             "Notify_Desktop", "Notify_Mail_Attach_Limit_KB"})
      WriteValue(name, nullptr, 0, 0);
  }

  void AStoredPasswordIsNeverShownAndOnlyATypedOneIsStored() {
    SetString("Notify_Mail_Password", "old-secret");
    SettingsNotificationsPage page;
    page.Load();
    QVERIFY(page.MailPassword()->text().isEmpty());
    QCOMPARE(page.MailPassword()->echoMode(), QLineEdit::Password);
    // The mail field gets a placeholder because a mail password is stored; no MQTT password is
    // stored, so that field has none.
    QVERIFY(!page.MailPassword()->placeholderText().isEmpty());
    QVERIFY(page.MqttPassword()->placeholderText().isEmpty());
    page.Save();  // nothing typed: the stored password stays
    std::string stored;
    QVERIFY(GetString("Notify_Mail_Password", &stored, 256));
    QCOMPARE(QString::fromStdString(stored), QStringLiteral("old-secret"));
    page.MqttPassword()->setText(QStringLiteral("new-secret"));
    page.Save();
    QVERIFY(GetString("Notify_Mqtt_Password", &stored, 256));
    QCOMPARE(QString::fromStdString(stored), QStringLiteral("new-secret"));
    // After saving, the typed password is cleared from the field, so a password never stays on
    // show in the page.
    QVERIFY(page.MqttPassword()->text().isEmpty());
  }

  void DefaultsAreShownAndStored() {
    SettingsNotificationsPage page;
    page.Load();
    page.Save();
    // Load puts the defaults into the fields and Save writes them: port 1883, desktop notices on
    // and an attachment limit of 10240.
    QCOMPARE(GetDword("Notify_Mqtt_Port", 0), 1883u);
    QCOMPARE(GetDword("Notify_Desktop", 0), 1u);
    QCOMPARE(GetDword("Notify_Mail_Attach_Limit_KB", 0), 10240u);
  }
};

TARVOLIN_UI_TEST(SettingsNotificationsTest)
#include "settings_notifications_test.moc"
