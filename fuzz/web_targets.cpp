// The web view's bodies: one serves raw requests to a running server, the other sends form
// bodies to the API calls that change settings and lists. Both run against one server per
// process, listening on a free loopback port with a password set, a caller log with a
// message, and a logged-in session; after every input they check what a web user must
// never reach: the settings only the box may change, and the password hash.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "notifications/notify_settings.h"
#include "platform/paths.h"
#include "records/caller_log.h"
#include "records/new_messages.h"
#include "web/web_options.h"
#include "web/web_password.h"
#include "web/web_server.h"

namespace tarvolin::fuzz {

namespace {

constexpr const char kPassword[] = "fuzzing web password";

// A small 8 kHz 16-bit mono WAVE file of silence, for the one message of the caller log.
std::string SilentWave() {
  const uint32_t samples = 800, data_size = samples * 2;
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  u32(36 + data_size);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  w += "data";
  u32(data_size);
  w.append(data_size, '\0');
  return w;
}

class FuzzedWebView {
 public:
  FuzzedWebView() {
    SetUpOnce();
    std::string error;
    Check(CreateSettingsStore(&error), "settings store made");
    // The server reads the hash's cost from the stored hash: a cheap one of the harness's own
    // keeps inputs that log out (and the login after them) from costing a second each.
    char cheap[crypto_pwhash_STRBYTES];
    Check(sodium_init() >= 0 &&
              crypto_pwhash_str(cheap, kPassword, sizeof kPassword - 1, crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN) == 0 &&
              SetString(kWebPasswordHashSetting, cheap, &error),
          "web password set");
    Check(ReadValueBytes(kWebPasswordHashSetting, &hash_) > 0, "password hash stored");
    const std::string recording = GetDataDirectory("records/message1.wav");
    Check(MakeDirectories(GetDataDirectory("records")) && WriteWholeFile(recording, SilentWave()), "recording written");
    CallRecord call;
    call.time = CallTime{2026, 12, 0, 13, 15, 15, 0, 0};
    call.device_name = "COM1";
    call.caller_number = "5551234";
    call.caller_name = "EXAMPLE ANNA";
    call.recordings = "2|" + recording;
    Check(AppendCallerLogLine(GetDataDirectory(kCallerLogFileName), call, &error), "caller log written");
    Check(NewMessages::ForDataDirectory().Add({recording}, &error), "message state written");
    SetDword("COM1_enabled", 1);
    WebOptions options = ReadWebOptions();
    options.address = "127.0.0.1";
    options.port = 0;
    Check(server_.Start(options, &error), "web server started");
    host_ = "127.0.0.1:" + std::to_string(server_.Port());
    LogIn();
  }
  ~FuzzedWebView() { server_.Stop(); }

  int Port() const { return server_.Port(); }
  const std::string& Host() const { return host_; }
  const std::string& Cookie() const { return cookie_; }
  const std::string& Csrf() const { return csrf_; }

  // After an input: a request may have ended the session (a logout); log in again.
  void KeepSession() {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(10, 0);
    auto res = client.Get("/api/session", {{"Cookie", cookie_}});
    Check(static_cast<bool>(res), "the server still answers");
    if (res->status != 200 || res->body.find("\"csrf\"") == std::string::npos) LogIn();
  }

  // What no request of a web user may change.
  void CheckBoxOnlySettings() {
    for (const notify::NotifySettingDefinition& d : notify::NotifySettingsTable()) {
      if (d.access != notify::SettingAccess::kBoxOnly) continue;
      std::string value;
      if (ReadValueBytes(d.name, &value) >= 0) Broken("a web request set a setting only the box may change");
    }
    std::string hash;
    Check(ReadValueBytes(kWebPasswordHashSetting, &hash) > 0 && hash == hash_, "the password hash is unchanged");
    std::string address;
    Check(ReadValueBytes("Web_Address", &address) < 0 && ReadValueBytes("Web_Hosts", &address) < 0,
          "the web view's own address settings are unchanged");
  }

 private:
  void LogIn() {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(30, 0);
    // With the device cookie of the first login: the fuzzer's wrong guesses must not lock
    // the harness itself out.
    httplib::Headers headers;
    if (!device_.empty()) headers.emplace("Cookie", device_);
    auto res = client.Post("/api/login", headers, "password=fuzzing+web+password", "application/x-www-form-urlencoded");
    Check(res && res->status == 200, "login");
    cookie_.clear();
    for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
      const std::string cookie = res->get_header_value("Set-Cookie", i);
      const std::string pair = cookie.substr(0, cookie.find(';'));
      if (pair.rfind("tarvolin_session=", 0) == 0) cookie_ = pair;
      if (pair.rfind("tarvolin_device=", 0) == 0) device_ = pair;
    }
    csrf_ = nlohmann::json::parse(res->body, nullptr, false).value("csrf", "");
    Check(!cookie_.empty() && !csrf_.empty(), "a session and its token");
  }

  WebServer server_;
  std::string hash_, host_, cookie_, csrf_, device_;
};

FuzzedWebView& WebView() {
  static FuzzedWebView view;
  return view;
}

// Every occurrence of a placeholder replaced.
void Substitute(std::string* text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text->find(placeholder); at != std::string::npos; at = text->find(placeholder, at + value.size()))
    text->replace(at, placeholder.size(), value);
}

// Sends the bytes on a new connection, says it has no more to send, and reads the answer
// until the server closes (or, for an event stream, until its head). The answer's text.
std::string Exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "socket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    Broken("the server takes connections");
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early on a request it refuses
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::array<char, 16384> buffer;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<size_t>(n));
    if (answer.find("text/event-stream") != std::string::npos && answer.find("\r\n\r\n") != std::string::npos) break;
  }
  close(fd);
  return answer;
}

}  // namespace

// Input: the bytes of one or more requests; "{host}", "{session}" and "{csrf}" become the
// server's address, the session cookie and its token, so that the fuzzer reaches what only a
// logged-in browser may ask.
int FuzzWebRequest(const uint8_t* data, size_t size) {
  FuzzedWebView& view = WebView();
  std::string request(reinterpret_cast<const char*>(data), size);
  Substitute(&request, "{host}", view.Host());
  Substitute(&request, "{session}", view.Cookie());
  Substitute(&request, "{csrf}", view.Csrf());
  const std::string answer = Exchange(view.Port(), request);
  Check(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0, "every answer is HTTP");
  view.CheckBoxOnlySettings();
  view.KeepSession();
  return 0;
}

// Input: a byte that picks the API call, then its form body, sent by the logged-in browser.
int FuzzSettingsApi(const uint8_t* data, size_t size) {
  static const char* const kCalls[] = {
      "/api/settings",        "/api/settings/notify", "/api/phonebook/save", "/api/phonebook/delete",
      "/api/screen/rule",     "/api/screen/block",    "/api/screen/permit",  "/api/screen/unblock",
      "/api/screen/remove",
      "/api/calls/0/delete",  "/api/calls/0/restore", "/api/calls/0/heard",  "/api/calls/0/unheard",
  };
  FuzzedWebView& view = WebView();
  InputReader in(data, size);
  const char* call = kCalls[in.Byte() % (sizeof kCalls / sizeof kCalls[0])];
  const std::string body = in.Rest();
  httplib::Client client("127.0.0.1", view.Port());
  client.set_read_timeout(15, 0);
  auto res = client.Post(call, {{"Cookie", view.Cookie()}, {"X-CSRF-Token", view.Csrf()}}, body,
                         "application/x-www-form-urlencoded");
  Check(static_cast<bool>(res), "the server answers");
  Check(res->status != 500 || res->body.find("could not be saved") != std::string::npos,
        "no answer is an unexplained server fault");
  view.CheckBoxOnlySettings();
  view.KeepSession();
  return 0;
}

}  // namespace tarvolin::fuzz
