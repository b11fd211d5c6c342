/*
 * Edits the mail, hook program, MQTT and desktop notification settings. Load reads texts and
 * numbers through the notify settings readers, and Save writes them through SetString and
 * SetDword. The two password fields are handled apart: LoadPassword only reports whether a
 * password is stored, and Save writes one only when it was typed.
 */
#include "ui/settings_notifications_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "notifications/notify_settings.h"

namespace tarvolin::ui {

namespace {

// The page's window template id, defined here rather than with the other ids.
constexpr uint32_t kTemplateSetNotifications = 190;

// Read through the notify settings, so a field shows whatever that reader returns for a setting
// that is not stored.
QString Text(const char* name) { return QString::fromStdString(notify::NotifyString(name)); }

// Trimmed before storing, so blanks typed around a value are dropped.
void StoreText(const char* name, const QLineEdit* field) { SetString(name, field->text().trimmed().toStdString()); }

QLineEdit* PasswordField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

void LoadPassword(const char* name, QLineEdit* field) {
  std::string stored;
  // Read, up to 4096, only to learn whether a non-empty password is stored; the field itself is
  // always cleared and only its placeholder tells.
  const bool has = GetString(name, &stored, 4096) && !stored.empty();
  field->clear();
  field->setPlaceholderText(has ? QObject::tr("(stored; type a new one to change it)") : QString());
}

}  // namespace

SettingsNotificationsPage::SettingsNotificationsPage(QWidget* parent)
    : SettingsPage(kTemplateSetNotifications, tr("Notifications"), parent) {
  auto* layout = new QVBoxLayout(this);

  auto* mail = new QGroupBox(tr("E-mail after a message"), this);
  auto* mailForm = new QFormLayout(mail);
  mail_url_ = new QLineEdit(mail);
  mail_url_->setPlaceholderText(QStringLiteral("smtp://mail.example.org:587"));
  mail_user_ = new QLineEdit(mail);
  mail_password_ = PasswordField(mail);
  mail_from_ = new QLineEdit(mail);
  mail_to_ = new QLineEdit(mail);
  mail_to_->setPlaceholderText(tr("addresses, separated by commas"));
  mail_missed_ = new QCheckBox(tr("Also for &missed calls with caller ID"), mail);
  mail_limit_ = new QSpinBox(mail);
  mail_limit_->setRange(0, 1024);
  mail_limit_->setSuffix(tr(" MB"));
  mailForm->addRow(tr("&Server:"), mail_url_);
  mailForm->addRow(tr("&User:"), mail_user_);
  mailForm->addRow(tr("&Password:"), mail_password_);
  mailForm->addRow(tr("&From:"), mail_from_);
  mailForm->addRow(tr("&To:"), mail_to_);
  mailForm->addRow(QString(), mail_missed_);
  mailForm->addRow(tr("&Largest attachment:"), mail_limit_);
  layout->addWidget(mail);

  auto* hook = new QGroupBox(tr("Program run after each call"), this);
  auto* hookForm = new QFormLayout(hook);
  hook_program_ = new QLineEdit(hook);
  hook_timeout_ = new QSpinBox(hook);
  hook_timeout_->setRange(1, 3600);
  hook_timeout_->setSuffix(tr(" s"));
  hookForm->addRow(tr("P&rogram:"), hook_program_);
  hookForm->addRow(tr("T&ime limit:"), hook_timeout_);
  layout->addWidget(hook);

  auto* mqtt = new QGroupBox(tr("MQTT (home automation)"), this);
  auto* mqttForm = new QFormLayout(mqtt);
  mqtt_host_ = new QLineEdit(mqtt);
  mqtt_port_ = new QSpinBox(mqtt);
  mqtt_port_->setRange(1, 65535);
  mqtt_tls_ = new QCheckBox(tr("T&LS"), mqtt);
  mqtt_user_ = new QLineEdit(mqtt);
  mqtt_password_ = PasswordField(mqtt);
  mqtt_prefix_ = new QLineEdit(mqtt);
  mqtt_prefix_->setPlaceholderText(QString::fromStdString("tarvolin/<host name>"));
  mqtt_discovery_ = new QCheckBox(tr("Home Assistant &discovery"), mqtt);
  mqttForm->addRow(tr("&Broker:"), mqtt_host_);
  mqttForm->addRow(tr("P&ort:"), mqtt_port_);
  mqttForm->addRow(QString(), mqtt_tls_);
  mqttForm->addRow(tr("Us&er:"), mqtt_user_);
  mqttForm->addRow(tr("Pass&word:"), mqtt_password_);
  mqttForm->addRow(tr("Topic pre&fix:"), mqtt_prefix_);
  mqttForm->addRow(QString(), mqtt_discovery_);
  layout->addWidget(mqtt);

  desktop_ = new QCheckBox(tr("Desktop &notification for each new message"), this);
  layout->addWidget(desktop_);
  layout->addStretch(1);
}

void SettingsNotificationsPage::Load() {
  mail_url_->setText(Text("Notify_Mail_Url"));
  mail_user_->setText(Text("Notify_Mail_User"));
  LoadPassword("Notify_Mail_Password", mail_password_);
  mail_from_->setText(Text("Notify_Mail_From"));
  mail_to_->setText(Text("Notify_Mail_To"));
  mail_missed_->setChecked(notify::NotifyNumber("Notify_Mail_Missed") != 0);
  // The limit is stored in kilobytes and shown in whole megabytes, rounding down: 1536 KB shows as
  // 1 MB and is saved back as 1024 KB.
  mail_limit_->setValue(static_cast<int>(notify::NotifyNumber("Notify_Mail_Attach_Limit_KB") / 1024));
  hook_program_->setText(Text("Notify_Hook_Program"));
  // The spin box clamps values outside its range, so a stored timeout of 0 shows as 1 second and
  // is saved as 1.
  hook_timeout_->setValue(static_cast<int>(notify::NotifyNumber("Notify_Hook_Timeout")));
  mqtt_host_->setText(Text("Notify_Mqtt_Host"));
  mqtt_port_->setValue(static_cast<int>(notify::NotifyNumber("Notify_Mqtt_Port")));
  mqtt_tls_->setChecked(notify::NotifyNumber("Notify_Mqtt_Tls") != 0);
  mqtt_user_->setText(Text("Notify_Mqtt_User"));
  LoadPassword("Notify_Mqtt_Password", mqtt_password_);
  mqtt_prefix_->setText(Text("Notify_Mqtt_Prefix"));
  mqtt_discovery_->setChecked(notify::NotifyNumber("Notify_Mqtt_Discovery") != 0);
  desktop_->setChecked(notify::NotifyNumber("Notify_Desktop") != 0);
}

void SettingsNotificationsPage::Save() {
  StoreText("Notify_Mail_Url", mail_url_);
  StoreText("Notify_Mail_User", mail_user_);
  // Only a typed password is written, and untrimmed; an empty field leaves the stored one as it
  // is.
  if (!mail_password_->text().isEmpty()) SetString("Notify_Mail_Password", mail_password_->text().toStdString());
  StoreText("Notify_Mail_From", mail_from_);
  StoreText("Notify_Mail_To", mail_to_);
  SetDword("Notify_Mail_Missed", mail_missed_->isChecked() ? 1 : 0);
  // Megabytes back to kilobytes: 1024 MB, the top of the range, becomes 1048576.
  SetDword("Notify_Mail_Attach_Limit_KB", static_cast<uint32_t>(mail_limit_->value()) * 1024u);
  StoreText("Notify_Hook_Program", hook_program_);
  SetDword("Notify_Hook_Timeout", static_cast<uint32_t>(hook_timeout_->value()));
  StoreText("Notify_Mqtt_Host", mqtt_host_);
  // The spin box range keeps the stored port between 1 and 65535.
  SetDword("Notify_Mqtt_Port", static_cast<uint32_t>(mqtt_port_->value()));
  SetDword("Notify_Mqtt_Tls", mqtt_tls_->isChecked() ? 1 : 0);
  StoreText("Notify_Mqtt_User", mqtt_user_);
  if (!mqtt_password_->text().isEmpty()) SetString("Notify_Mqtt_Password", mqtt_password_->text().toStdString());
  StoreText("Notify_Mqtt_Prefix", mqtt_prefix_);
  SetDword("Notify_Mqtt_Discovery", mqtt_discovery_->isChecked() ? 1 : 0);
  SetDword("Notify_Desktop", desktop_->isChecked() ? 1 : 0);
  // A typed password is stored once and then leaves the page.
  LoadPassword("Notify_Mail_Password", mail_password_);
  // Afterwards both fields are empty again with the placeholder set, so a second Apply without
  // typing keeps the passwords just stored.
  LoadPassword("Notify_Mqtt_Password", mqtt_password_);
}

}  // namespace tarvolin::ui
