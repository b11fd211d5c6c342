/*
 * Implements the module's MqttConnection over libmosquitto. OpenMqtt creates a new client for each
 * connection and points its user data at a MosquittoConnection that owns it. It then sets the
 * protocol, will, login and TLS, and starts a connect that does not wait. Publish and Loop pass
 * straight through to libmosquitto with QoS 1. The connect and publish callbacks, which
 * libmosquitto calls from within Loop, forward the broker's answers to the caller's MqttEvents.
 */
#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "notifications/module/parts.h"

namespace tarvolin::notify::module {

namespace {

std::string Reason(int rc) {
  // MOSQ_ERR_ERRNO means the failure is a system error held in errno, so its text comes from
  // strerror.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

class MosquittoConnection : public MqttConnection {
 public:
  MosquittoConnection(struct mosquitto* client, MqttEvents* events) : client_(client), events_(events) {}
  // The connection owns the client, so destroying it also destroys the libmosquitto client; this
  // includes the failure path in OpenMqtt.
  ~MosquittoConnection() override { mosquitto_destroy(client_); }

  bool Publish(const std::string& topic, const std::string& payload, bool retain, int* mid,
               std::string* error) override {
    const int rc = mosquitto_publish(client_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                     retain);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    if (error) *error = Reason(rc);
    return false;
  }

  bool Loop(int ms, std::string* error) override {
    const int rc = mosquitto_loop(client_, ms, 1);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    if (error) *error = Reason(rc);
    return false;
  }

  void Disconnect() override { mosquitto_disconnect(client_); }

  static void ConnectCallback(struct mosquitto*, void* self, int rc) {
    // self is the MosquittoConnection set as the client's user data in OpenMqtt. An accepted
    // connection (rc 0) passes an empty text.
    static_cast<MosquittoConnection*>(self)->events_->OnConnack(rc, rc ? mosquitto_connack_string(rc) : "");
  }
  static void PublishCallback(struct mosquitto*, void* self, int mid) {
    static_cast<MosquittoConnection*>(self)->events_->OnPublished(mid);
  }

 private:
  struct mosquitto* client_;
  MqttEvents* events_;
};

}  // namespace

MqttConnection* OpenMqtt(const MqttOptions& options, MqttEvents* events, std::string* error, std::string* warning) {
  static std::once_flag once;
  // libmosquitto's global setup runs once per process; call_once makes concurrent first callers
  // wait for it.
  std::call_once(once, [] { mosquitto_lib_init(); });
  // Cleared first, so the caller sees an empty warning when every option could be applied.
  warning->clear();
  // A fresh client for every connection: its own queue never holds anything of the last one.
  struct mosquitto* client = mosquitto_new(options.client_id.c_str(), true, nullptr);
  if (!client) {
    *error = "could not create a client";
    return nullptr;
  }
  auto* connection = new MosquittoConnection(client, events);
  // The user data must be set before connecting, so that the callbacks can find this connection.
  mosquitto_user_data_set(client, connection);
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(client, MosquittoConnection::ConnectCallback);
  mosquitto_publish_callback_set(client, MosquittoConnection::PublishCallback);
  if (!options.will_topic.empty())
    mosquitto_will_set(client, options.will_topic.c_str(), static_cast<int>(options.will_payload.size()),
                       options.will_payload.data(), 1, true);
  if (!options.user.empty())
    mosquitto_username_pw_set(client, options.user.c_str(), options.password.empty() ? nullptr : options.password.c_str());
  if (options.tls) {
    // Without a CA file, the certificates in /etc/ssl/certs are used as the trusted directory.
    int rc = mosquitto_tls_set(client, options.ca_file.empty() ? nullptr : options.ca_file.c_str(),
                               options.ca_file.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
    // A TLS setup failure is only reported as a warning; the connect below still runs.
    if (rc != MOSQ_ERR_SUCCESS) *warning = "TLS cannot be set up: " + Reason(rc);
  }
  const int rc = mosquitto_connect_async(client, options.host.c_str(), options.port, options.keep_alive_seconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = Reason(rc);
    delete connection;
    return nullptr;
  }
  return connection;
}

}  // namespace tarvolin::notify::module
