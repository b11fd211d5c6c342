// The Notifications page: mail, the hook program, MQTT and the desktop notification
// ("Notify_*" settings). Passwords are never loaded into the page: their fields are masked
// and empty, and only a typed password is stored.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "ui/settings_page.h"

namespace tarvolin::ui {

class SettingsNotificationsPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsNotificationsPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;

  QLineEdit* MailPassword() { return mail_password_; }
  QLineEdit* MqttPassword() { return mqtt_password_; }

 private:
  QLineEdit* mail_url_;
  QLineEdit* mail_user_;
  QLineEdit* mail_password_;
  QLineEdit* mail_from_;
  QLineEdit* mail_to_;
  QCheckBox* mail_missed_;
  QSpinBox* mail_limit_;
  QLineEdit* hook_program_;
  QSpinBox* hook_timeout_;
  QLineEdit* mqtt_host_;
  QSpinBox* mqtt_port_;
  QCheckBox* mqtt_tls_;
  QLineEdit* mqtt_user_;
  QLineEdit* mqtt_password_;
  QLineEdit* mqtt_prefix_;
  QCheckBox* mqtt_discovery_;
  QCheckBox* desktop_;
};

}  // namespace tarvolin::ui
