// The notifications' module: the sending of mail (libcurl) and the MQTT connection
// (libmosquitto) live in a shared library of their own, tarvolin-notify.so, loaded only when
// a mail is to be sent or a broker is set up. A program that sends nothing maps neither
// library nor what they pull in (TLS, Kerberos, LDAP, SSH).
//
// The module carries nothing of the engine and needs nothing of it: everything it uses comes
// in through the arguments below. Its one C entry point returns the parts; this header is
// all the two sides share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin::notify {

// The module's file, beside the program (the build tree) or in <prefix>/lib/tarvolin/ for
// a program in <prefix>/bin/.
constexpr const char* kNotifyModuleFile = "tarvolin-notify.so";
constexpr const char* kNotifyModuleEntry = "tarvolin_notify_module";
// Changes whenever NotifyModule or a type it uses changes.
constexpr uint32_t kNotifyModuleVersion = 2;

// One mail as it goes to the server, its header lines already composed.
struct MailDelivery {
  std::string url;  // smtp://host[:port] or smtps://host[:port]
  std::string user;
  std::string password;
  std::string ca_file;
  // smtp:// with a login: false requires STARTTLS (no TLS, no mail); true lets the login go
  // unencrypted when the server offers no STARTTLS.
  bool allow_plain_login = false;
  std::string envelope_from;              // <address>
  std::vector<std::string> envelope_to;   // <address> each
  std::vector<std::string> header_lines;  // "Name: value", without line ends
  std::string body;                       // text/plain, UTF-8
  struct Attachment {
    std::string path;  // the file to send
    std::string name;  // the name the recipient sees
  };
  std::vector<Attachment> attachments;  // audio/wav each
  int timeout_seconds = 120;
  // Asked while the transfer runs; false ends it.
  bool (*keep_going)() = nullptr;
};

// The connection to an MQTT broker (MQTT 3.1.1).
struct MqttOptions {
  std::string client_id;
  std::string host;
  int port = 1883;
  int keep_alive_seconds = 30;
  std::string will_topic;  // published retained (QoS 1) by the broker when the connection breaks
  std::string will_payload;
  std::string user;  // none when empty
  std::string password;
  bool tls = false;
  std::string ca_file;  // with tls: this file, else the system's certificates
};

// What the connection reports while Loop runs (on the thread that calls Loop).
class MqttEvents {
 public:
  // The broker's answer to the connection: 0 is accepted, else the refusal and its text.
  virtual void OnConnack(int code, const std::string& text) = 0;
  // The broker acknowledged the message with this id.
  virtual void OnPublished(int mid) = 0;

 protected:
  ~MqttEvents() = default;
};

class MqttConnection {
 public:
  virtual ~MqttConnection() = default;
  // Queues a QoS 1 message; *mid (when given) gets its id. False with the reason.
  virtual bool Publish(const std::string& topic, const std::string& payload, bool retain, int* mid,
                       std::string* error) = 0;
  // Does the network's work for at most ms; false with the reason when the connection
  // failed or was lost.
  virtual bool Loop(int ms, std::string* error) = 0;
  // Ends the session cleanly (no last will); Loop sends it.
  virtual void Disconnect() = 0;
};

// What the module provides.
struct NotifyModule {
  uint32_t version = kNotifyModuleVersion;
  // Sends the mail now; false with the server's or the connection's reason (which may quote
  // what the server said).
  bool (*send_mail)(const MailDelivery& mail, std::string* error) = nullptr;
  // Starts connecting without waiting for the network (Loop completes it). nullptr with the
  // reason; *warning says what of the options could not be used ("" when all could).
  MqttConnection* (*open_mqtt)(const MqttOptions& options, MqttEvents* events, std::string* error,
                               std::string* warning) = nullptr;
};

extern "C" {
// The entry point's type: the parts for the version the program was built with, or nullptr
// when the module was built for another.
using NotifyModuleEntry = const NotifyModule* (*)(uint32_t version);
}

// Loads the module once per process and returns its parts; nullptr, with *why saying what
// went wrong, when it is missing, does not load or is of another version. The first failure
// is logged; later calls answer the same without loading or logging again.
const NotifyModule* LoadNotifyModule(std::string* why);

}  // namespace tarvolin::notify
