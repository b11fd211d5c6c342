// The module's own parts (src/notifications/module is built into tarvolin-notify.so only).
#pragma once

#include <string>

#include "notifications/notify_module.h"

namespace tarvolin::notify::module {

// Sends a mail through libcurl's SMTP and MIME support.
bool SendMail(const MailDelivery& mail, std::string* error);

// A libmosquitto client that connects without waiting.
MqttConnection* OpenMqtt(const MqttOptions& options, MqttEvents* events, std::string* error, std::string* warning);

}  // namespace tarvolin::notify::module
