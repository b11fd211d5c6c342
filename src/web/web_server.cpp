#include "web/web_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device.h"
#include "devices/phone_number_format.h"
#include "modem/port_settings.h"
#include "notifications/notify_settings.h"
#include "platform/connection_gate.h"
#include "platform/listening_socket.h"
#include "platform/network_address.h"
#include "records/caller_log.h"
#include "records/new_messages.h"
#include "records/phone_book.h"
#include "platform/memory.h"
#include "web/call_actions.h"
#include "web/call_list.h"
#include "web/recording_wave.h"
#include "web/web_json.h"
#include "web/web_password.h"

namespace tarvolin {

namespace {

// A server that serves a socket someone else bound and listens on: the engine holds the web
// view's socket until the first browser connects, and that connection waits in its queue.
// Plain HTTP is served from a connection gate (platform/connection_gate.h): the server gets
// only requests that arrived whole, so slow clients never hold its threads.
template <typename Server>
class Adopting : public Server {
 public:
  using Server::Server;
  void Adopt(int listening_socket) { this->svr_sock_ = listening_socket; }
  int ListeningSocket() const { return this->svr_sock_; }
  // The socket now belongs to the gate; INVALID_SOCKET tells event streams to end.
  void Release() { this->svr_sock_ = INVALID_SOCKET; }
  // Answers one request read from stream; *closed tells whether the connection must close.
  void Answer(httplib::Stream& stream, bool* closed) {
    bool connection_closed = false;
    this->process_request(stream, false, connection_closed, nullptr);
    *closed = connection_closed;
  }
};

// A whole request as the gate passed it on, read from its bytes; the answer goes to the
// connection.
class GatedStream : public httplib::Stream {
 public:
  GatedStream(const GatedRequest& request, int timeout_ms) : request_(request), timeout_ms_(timeout_ms) {}
  bool is_readable() const override {
    return at_ < request_.bytes.size() || ConnectionGate::WaitReadable(request_.fd, timeout_ms_);
  }
  bool is_writable() const override { return ConnectionGate::WaitWritable(request_.fd, timeout_ms_); }
  ssize_t read(char* ptr, size_t size) override {
    if (at_ < request_.bytes.size()) {
      const size_t n = std::min(size, request_.bytes.size() - at_);
      std::memcpy(ptr, request_.bytes.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    // Past the request: nothing the gate did not check is read by the server.
    return -1;
  }
  ssize_t write(const char* ptr, size_t size) override {
    return ConnectionGate::Send(request_.fd, ptr, size, timeout_ms_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = request_.address;
    port = request_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = request_.local_address;
    port = request_.local_port;
  }
  socket_t socket() const override { return request_.fd; }

 private:
  const GatedRequest& request_;
  int timeout_ms_;
  size_t at_ = 0;
};

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kCookieName = "tarvolin_session";
constexpr auto kSessionIdle = std::chrono::hours(12);
constexpr size_t kMaxSessions = 64;
// Password checks: every attempt counts from before its check (a success is taken back), in
// a window of a minute. A browser that logged in before shows its device cookie and has a
// budget of its own, which nobody else can use up; every other attempt counts for its
// network (/24, /64, all of loopback) and for all of them together.
constexpr const char* kDeviceCookieName = "tarvolin_device";
constexpr int kLoginsPerNetwork = 5;
constexpr int kLoginsOverall = 20;
constexpr int kLoginsPerDevice = 5;
constexpr auto kLoginWindow = std::chrono::seconds(60);
constexpr size_t kMaxDevices = 32;
constexpr size_t kMaxAttemptKeys = 1024;  // networks remembered before the idle ones are dropped
constexpr int kDeviceCookieDays = 365;
constexpr int kMaxEventStreams = 8;               // each holds one pool thread
constexpr int kPoolThreads = kMaxEventStreams + 8;
constexpr int kWriteTimeoutMs = 10000;
constexpr auto kStreamWake = std::chrono::seconds(1);
constexpr int kKeepAliveWakes = 15;
constexpr int kMaxPorts = 4;

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

std::string Dump(const Json& json) { return DumpWebJson(json); }

// cpp-httplib (0.11) cuts a range that runs past the end of the body but still names the
// uncut end in Content-Range; the ranges it parsed are cut to the body's size here first.
void ClampRanges(const httplib::Request& req, size_t size) {
  auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
  for (auto& [first, last] : ranges) {
    if (first >= 0 && (last < 0 || static_cast<size_t>(last) >= size)) last = size == 0 ? 0 : static_cast<ssize_t>(size) - 1;
    if (first < 0 && last > 0 && static_cast<size_t>(last) > size) last = static_cast<ssize_t>(size);
  }
}

void SendJson(httplib::Response& res, const Json& json, int status = 200) { SendWebJson(res, json, status); }
void SendError(httplib::Response& res, int status, const std::string& message) { SendWebError(res, status, message); }

// The value of the request's cookie of that name, "" when it has none.
std::string CookieValue(const httplib::Request& req, const char* name) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  while (at < cookies.size()) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
    size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    if (cookies.compare(at, key.size(), key) == 0) return cookies.substr(at + key.size(), end - at - key.size());
    at = end;
  }
  return "";
}

std::string SessionCookie(const httplib::Request& req) { return CookieValue(req, kCookieName); }

// A file's size and modification time, to see that it changed.
std::string FileStampText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ino);
}

std::string StateText(uint16_t state) {
  if (state & kStateRecording) return "Recording";
  if (state & kStatePlaying) return "Playing";
  if (state & kStateLineTaken) return "Line taken";
  if (state & (kStateRinging | kStateHasRung)) return "Ringing";
  if (state & kStateLocalOffHook) return "Off hook";
  if (state & kStateReady) return "Idle";
  return "Not ready";
}

bool ParseIndex(const std::string& text, size_t* index) { return ParseWebIndex(text, index); }

// Takes "br" out of the request's Accept-Encoding, so that cpp-httplib (built with Brotli)
// compresses with gzip.
void DropBrotli(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Headers&>(req.headers);
  const auto [first, last] = headers.equal_range("Accept-Encoding");
  for (auto it = first; it != last; ++it) {
    std::string kept;
    size_t at = 0;
    const std::string& value = it->second;
    while (at <= value.size()) {
      size_t end = value.find(',', at);
      if (end == std::string::npos) end = value.size();
      std::string item = value.substr(at, end - at);
      const size_t start = item.find_first_not_of(' ');
      item = start == std::string::npos ? "" : item.substr(start);
      if (!item.empty() && item.compare(0, 2, "br") != 0) kept += (kept.empty() ? "" : ", ") + item;
      at = end + 1;
    }
    it->second = kept;
  }
}

// The names the web view answers under, lower case: "Web_Hosts" (names and addresses separated
// by commas or blanks; "*" takes any), else this computer's names and addresses, and then
// *by_connection is set: the address a connection came in on counts too.
std::vector<std::string> AllowedHosts(bool* by_connection) {
  *by_connection = false;
  std::string text;
  std::vector<std::string> hosts;
  if (GetString("Web_Hosts", &text, 4096) && !text.empty()) {
    hosts = notify::SplitAddresses(text);
  } else {
    hosts = LocalHostNames();
    *by_connection = true;
  }
  for (std::string& h : hosts) {
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  }
  return hosts;
}

// Whether the request's Host header names this web view: one of hosts, or the address the
// connection came in on (local_address; a sandbox without netlink cannot list the interfaces'
// addresses, and an address literal is no name an attacker's DNS can point here), with no
// port or the port it listens on. A page of another name (a name an attacker's DNS turned to
// this address) gets no answer from it.
bool HostAllowed(const std::string& header, const std::vector<std::string>& hosts, int port,
                 std::string local_address = "") {
  if (std::find(hosts.begin(), hosts.end(), "*") != hosts.end()) return true;
  std::string host = header;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string port_text;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port_text = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
    port_text = host.substr(colon + 1);
    host.resize(colon);
  }
  if (!port_text.empty() && port_text != std::to_string(port)) return false;
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  // An IPv4 client of a socket for both families shows its address as ::ffff:a.b.c.d.
  if (local_address.rfind("::ffff:", 0) == 0 && local_address.find('.') != std::string::npos)
    local_address.erase(0, 7);
  for (char& c : local_address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!local_address.empty() && host == local_address) return true;
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

std::string ReadWholeFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

struct WebServer::Impl {
  struct Session {
    std::string csrf;
    Clock::time_point used;
  };
  struct Line {
    std::string name;
    uint16_t state = 0;
    uint32_t seconds = 0;
    std::string number;
    std::string caller_name;
  };

  std::unique_ptr<httplib::Server> server;
  Adopting<httplib::Server>* plain = nullptr;  // the server when it is plain HTTP, behind the gate
  ConnectionGate gate;
  std::unique_ptr<httplib::ThreadPool> pool;
  std::thread listener;
  int port = 0;
  bool tls = false;
  std::vector<std::string> hosts;  // the names it answers under (AllowedHosts)
  bool hosts_by_connection = false;  // and the address a connection came in on

  std::mutex sessions_lock;
  std::map<std::string, Session> sessions;
  std::map<std::string, std::deque<Clock::time_point>> attempts;  // login attempts by key
  std::deque<std::string> devices;  // device cookies of browsers that logged in, oldest first
  std::mutex verify_lock;  // one password check at a time (each takes 64 MiB)

  std::mutex lines_lock;
  std::condition_variable lines_changed;
  std::map<uint32_t, Line> lines;
  uint64_t lines_version = 1;
  bool stopping = false;
  std::atomic<int> streams{0};

  std::mutex book_lock;  // one phone-book edit at a time

  CallList calls;
  CallActions actions{calls};

  // ---- sessions ----

  // The session of the request, refreshed; nullptr (and 401 or 403 sent) when there is none
  // or a POST lacks its CSRF token.
  bool Authorize(const httplib::Request& req, httplib::Response& res, std::string* csrf = nullptr) {
    const std::string token = SessionCookie(req);
    std::lock_guard<std::mutex> guard(sessions_lock);
    auto it = token.empty() ? sessions.end() : sessions.find(token);
    if (it != sessions.end() && Clock::now() - it->second.used > kSessionIdle) {
      sessions.erase(it);
      it = sessions.end();
    }
    if (it == sessions.end()) {
      SendError(res, 401, "Please log in.");
      return false;
    }
    if (req.method == "POST" && !TokensEqual(req.get_header_value("X-CSRF-Token"), it->second.csrf)) {
      SendError(res, 403, "The request lacks its CSRF token.");
      return false;
    }
    it->second.used = Clock::now();
    if (csrf) *csrf = it->second.csrf;
    return true;
  }

  // Attempts counted for key in the last minute; older ones are forgotten.
  int RecentAttempts(const std::string& key) {
    auto& list = attempts[key];
    const auto now = Clock::now();
    while (!list.empty() && now - list.front() > kLoginWindow) list.pop_front();
    return static_cast<int>(list.size());
  }

  // Counts an attempt for every key before its password is checked, so that concurrent
  // attempts cannot all pass one count: true with the attempt's time in *at, false when a key
  // has no slot left (one frees within the window).
  bool ReserveAttempt(const std::vector<std::pair<std::string, int>>& keys, Clock::time_point* at) {
    const auto now = Clock::now();
    if (attempts.size() > kMaxAttemptKeys) {
      for (auto it = attempts.begin(); it != attempts.end();) {
        while (!it->second.empty() && now - it->second.front() > kLoginWindow) it->second.pop_front();
        it = it->second.empty() ? attempts.erase(it) : std::next(it);
      }
    }
    for (const auto& [key, limit] : keys)
      if (RecentAttempts(key) >= limit) return false;
    for (const auto& [key, limit] : keys) attempts[key].push_back(now);
    *at = now;
    return true;
  }

  // A successful attempt does not count.
  void TakeBackAttempt(const std::vector<std::pair<std::string, int>>& keys, Clock::time_point at) {
    for (const auto& [key, limit] : keys) {
      auto& list = attempts[key];
      auto it = std::find(list.begin(), list.end(), at);
      if (it != list.end()) list.erase(it);
    }
  }

  void Login(const httplib::Request& req, httplib::Response& res) {
    const std::string device = CookieValue(req, kDeviceCookieName);
    std::vector<std::pair<std::string, int>> keys;
    Clock::time_point at;
    {
      std::lock_guard<std::mutex> guard(sessions_lock);
      bool known_device = false;
      for (const std::string& d : devices) known_device = known_device || (!device.empty() && TokensEqual(d, device));
      if (known_device) {
        keys = {{"device " + device, kLoginsPerDevice}};
      } else {
        keys = {{"network " + AddressNetwork(req.remote_addr), kLoginsPerNetwork}, {"all", kLoginsOverall}};
      }
      if (!ReserveAttempt(keys, &at)) {
        res.set_header("Retry-After", std::to_string(kLoginWindow.count()));
        SendError(res, 429, "Too many failed logins: wait a minute.");
        return;
      }
    }
    std::string hash;
    if (!GetString(kWebPasswordHashSetting, &hash, 1024) || hash.empty()) {
      SendError(res, 403, "No password is set: set one with \"tarvolinctl web-password\".");
      return;
    }
    const std::string password = req.get_param_value("password");
    bool good;
    {
      std::lock_guard<std::mutex> guard(verify_lock);
      good = password.size() <= kWebPasswordMaxLength && VerifyWebPassword(hash, password);
      // The hash's working memory goes back to the system before the next one is made.
      ReturnFreeMemory();
      // A hash of earlier, costlier parameters is made anew once, so that later logins cost
      // what a new hash costs.
      if (good && RenewWebPasswordHash(hash, password)) {
        Log("Web view: the password's hash was made anew with the current parameters.");
        ReturnFreeMemory();
      }
    }
    std::lock_guard<std::mutex> guard(sessions_lock);
    if (!good) {
      Log("Web view: failed login from %s.", req.remote_addr.c_str());
      SendError(res, 401, "Wrong password.");
      return;
    }
    TakeBackAttempt(keys, at);
    if (sessions.size() >= kMaxSessions) {
      auto oldest = sessions.begin();
      for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      sessions.erase(oldest);
    }
    const std::string token = RandomToken(32);
    const std::string csrf = RandomToken(32);
    if (token.empty() || csrf.empty()) {
      SendError(res, 500, "No random tokens.");
      return;
    }
    sessions[token] = Session{csrf, Clock::now()};
    const std::string secure = tls ? "; Secure" : "";
    res.set_header("Set-Cookie", std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" + secure);
    if (keys.size() > 1) {
      // A browser new to the web view: from now on its logins have a budget of their own.
      const std::string new_device = RandomToken(32);
      if (!new_device.empty()) {
        if (devices.size() >= kMaxDevices) devices.pop_front();
        devices.push_back(new_device);
        res.set_header("Set-Cookie", std::string(kDeviceCookieName) + "=" + new_device +
                                         "; Path=/api/login; Max-Age=" + std::to_string(kDeviceCookieDays * 86400) +
                                         "; HttpOnly; SameSite=Strict" + secure);
      }
    }
    SendJson(res, Json{{"csrf", csrf}});
  }

  void Logout(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    {
      std::lock_guard<std::mutex> guard(sessions_lock);
      sessions.erase(SessionCookie(req));
    }
    res.set_header("Set-Cookie", std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                     (tls ? "; Secure" : ""));
    SendJson(res, Json::object());
  }

  // ---- calls and messages ----

  static size_t NewCount() { return NewMessages::ForDataDirectory().Count(); }

  void Audio(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    const std::string path = calls.RecordingOf(req.matches[1], res);
    if (path.empty()) return;
    std::string wave, error;
    if (!RecordingAsWave(path, &wave, &error)) {
      LogWarning("Web view: the message %s cannot be played: %s", path.c_str(), error.c_str());
      SendError(res, 404, "The message cannot be read.");
      return;
    }
    std::string file = "message-" + std::string(req.matches[1]) + ".wav";
    res.set_header("Cache-Control", "private, no-cache");
    res.set_header("Content-Disposition",
                   (req.get_param_value("download") == "1" ? "attachment" : "inline") + std::string("; filename=\"") +
                       file + "\"");
    res.set_header("Accept-Ranges", "bytes");
    ClampRanges(req, wave.size());
    res.set_content(std::move(wave), "audio/wav");
  }

  void Heard(const httplib::Request& req, httplib::Response& res, bool heard) {
    if (!Authorize(req, res)) return;
    const std::string path = calls.RecordingOf(req.matches[1], res);
    if (path.empty()) return;
    NewMessages state = NewMessages::ForDataDirectory();
    std::string error;
    if (!(heard ? state.MarkHeard(path, &error) : state.MarkUnheard(path, &error))) {
      SendError(res, 500, "The message state could not be saved: " + error);
      return;
    }
    SendJson(res, Json{{"newCount", state.Count()}});
  }

  // ---- the phone book ----

  void PhoneBook(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    Json entries = Json::array();
    std::lock_guard<std::mutex> guard(book_lock);
    const std::vector<PhoneBookEntry> book = LoadPhoneBook(GetDataDirectory(kPhoneBookFileName));
    for (size_t i = 0; i < book.size(); ++i) {
      Json numbers = Json::array(), displays = Json::array();
      for (size_t n = 1; n < kPhoneBookColumns; ++n) {
        std::string display = book[i][n];
        if (!display.empty()) FormatPhoneNumber(display);
        numbers.push_back(book[i][n]);
        displays.push_back(display);
      }
      entries.push_back(Json{{"index", i}, {"name", book[i][0]}, {"numbers", numbers}, {"displays", displays}});
    }
    SendJson(res, Json{{"entries", entries}});
  }

  // index (empty: a new entry), name, n1..n9; or with remove=1 the entry goes.
  void SavePhoneBookEntry(const httplib::Request& req, httplib::Response& res, bool remove) {
    if (!Authorize(req, res)) return;
    std::lock_guard<std::mutex> guard(book_lock);
    std::vector<PhoneBookEntry> book = LoadPhoneBook(GetDataDirectory(kPhoneBookFileName));
    size_t index = book.size();
    const std::string index_text = req.get_param_value("index");
    if ((remove || !index_text.empty()) && (!ParseIndex(index_text, &index) || index >= book.size())) {
      SendError(res, 404, "No such entry.");
      return;
    }
    if (remove) {
      book.erase(book.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      PhoneBookEntry entry;
      entry[0] = CleanNameCell(req.get_param_value("name"));
      bool any = !entry[0].empty();
      for (size_t n = 1; n < kPhoneBookColumns; ++n) {
        entry[n] = CleanNumberCell(req.get_param_value(("n" + std::to_string(n)).c_str()));
        any = any || !entry[n].empty();
      }
      if (!any) {
        SendError(res, 400, "The entry is empty.");
        return;
      }
      if (index == book.size()) book.push_back(entry);
      else book[index] = entry;
    }
    std::string error;
    if (!SavePhoneBook(GetDataDirectory(), book, &error)) {
      LogError("Web view: the phone book could not be saved: %s", error.c_str());
      SendError(res, 500, "The phone book could not be saved: " + error);
      return;
    }
    SendJson(res, Json::object());
  }

  // ---- settings ----

  static bool PortShown(int n) {
    const std::string port = "COM" + std::to_string(n);
    std::string device;
    return GetDword((port + "_enabled").c_str(), 0) != 0 || GetString((port + "_device").c_str(), &device, 512);
  }

  void Settings(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    Json ports = Json::array();
    for (int n = 1; n <= kMaxPorts; ++n) {
      if (!PortShown(n)) continue;
      const std::string port = "COM" + std::to_string(n);
      ports.push_back(Json{{"port", port}, {"rings", ClampAnswerRing(GetDword((port + "_rings").c_str(), 4))}});
    }
    Json notify = Json::array();
    for (const notify::NotifySettingDefinition& d : notify::NotifySettingsTable()) {
      const bool number = d.type == kSettingNumber;
      Json row{{"name", d.name}, {"number", number}, {"secret", d.secret}, {"meaning", d.meaning},
               {"editable", WebEditable(d)}, {"credential", d.credential ? d.credential : ""}};
      if (d.secret) {
        std::string value;
        row["set"] = GetString(d.name, &value, 4096) && !value.empty();
        row["value"] = "";
      } else {
        row["value"] = number ? std::to_string(notify::NotifyNumber(d.name)) : notify::NotifyString(d.name);
      }
      notify.push_back(row);
    }
    SendJson(res, Json{{"ports", ports}, {"notify", notify}});
  }

  // Only settings the table lets the web view's users change: the decision is made on the
  // table's definition, found as the store finds names, never on the spelling asked for.
  static bool WebEditable(const notify::NotifySettingDefinition& d) {
    return d.access == notify::SettingAccess::kWebEditable;
  }

  // name and value of one notification setting; an empty secret keeps the stored one. A
  // setting that says where a password goes (d->credential) keeps that password only when the
  // request gives it again as "password"; otherwise the stored password is cleared, so that
  // nobody can send it to a server of their own, and the answer says so.
  void SaveNotifySetting(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    const std::string name = req.get_param_value("name");
    const std::string value = req.get_param_value("value");
    const notify::NotifySettingDefinition* d = notify::FindNotifySetting(name);
    if (!d || !WebEditable(*d)) {
      SendError(res, 400, "That setting cannot be changed here.");
      return;
    }
    size_t number = 0;
    bool changes = false;
    if (d->type == kSettingNumber) {
      if (!ParseIndex(value, &number) || number > 0xFFFFFFFFu) {
        SendError(res, 400, "A number, please.");
        return;
      }
      changes = notify::NotifyNumber(d->name) != number;
    } else if (value.size() > 4000 || value.find('\0') != std::string::npos) {
      SendError(res, 400, "The text is too long.");
      return;
    } else {
      changes = notify::NotifyString(d->name) != value;
    }
    const std::string password = req.get_param_value("password");
    if (password.size() > 4000 || password.find('\0') != std::string::npos) {
      SendError(res, 400, "The password is too long.");
      return;
    }
    std::string error;
    Json answer = Json::object();
    // The stored password goes first: never for a moment with the new destination.
    const bool rebind = d->credential && changes;
    if (rebind) {
      std::string stored;
      const bool had = GetString(d->credential, &stored, 4096) && !stored.empty();
      if (!WriteValue(d->credential, nullptr, 0, kSettingString, &error)) {
        SendError(res, 500, "The setting could not be saved: " + error);
        return;
      }
      if (password.empty() && had) {
        answer["passwordCleared"] = d->credential;
        answer["message"] = std::string(d->name) + " saved; the stored " + d->credential +
                            " was cleared because it would now go to another server: enter it again.";
        LogWarning("Web view: %s changed without its password; %s cleared", d->name, d->credential);
      }
    }
    bool ok = true;
    if (d->type == kSettingNumber) {
      ok = SetDword(d->name, static_cast<uint32_t>(number), &error);
    } else if (!(d->secret && value.empty())) {
      ok = SetString(d->name, value, &error);
    }
    if (ok && rebind && !password.empty()) ok = SetString(d->credential, password, &error);
    if (!ok) {
      SendError(res, 500, "The setting could not be saved: " + error);
      return;
    }
    SendJson(res, answer);
  }

  void SaveSettings(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    const std::string port = req.get_param_value("port");
    size_t rings = 0;
    const bool port_ok = port.size() == 4 && port.compare(0, 3, "COM") == 0 && port[3] >= '1' &&
                         port[3] <= '0' + kMaxPorts;
    if (!port_ok || !ParseIndex(req.get_param_value("rings"), &rings) || rings < 1 || rings > 15) {
      SendError(res, 400, "A port COM1 to COM4 and 1 to 15 rings, please.");
      return;
    }
    std::string error;
    if (!SetDword((port + "_rings").c_str(), static_cast<uint32_t>(rings), &error)) {
      SendError(res, 500, "The setting could not be saved: " + error);
      return;
    }
    SendJson(res, Json::object());
  }

  // ---- lines ----

  Json LinesJson() {
    Json out = Json::array();
    for (const auto& [id, line] : lines) {
      if (line.name.empty()) continue;
      out.push_back(Json{{"id", id},
                         {"name", line.name},
                         {"state", StateText(line.state)},
                         {"seconds", line.seconds},
                         {"number", line.number},
                         {"callerName", line.caller_name}});
    }
    return out;
  }

  void Lines(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    std::lock_guard<std::mutex> guard(lines_lock);
    SendJson(res, Json{{"lines", LinesJson()}});
  }

  // Server-sent events: "lines" with every line's state when one changes, "calls" with the
  // count of new messages when the caller log or the message state changes.
  void Events(const httplib::Request& req, httplib::Response& res) {
    if (!Authorize(req, res)) return;
    if (++streams > kMaxEventStreams) {
      --streams;
      SendError(res, 503, "Too many open event streams.");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    struct Seen {
      uint64_t lines = 0;
      std::string log, messages;
      CallList::StreamPosition calls;
      int quiet = 0;
    };
    auto seen = std::make_shared<Seen>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock<std::mutex> guard(lines_lock);
            if (seen->lines == lines_version && !stopping) lines_changed.wait_for(guard, kStreamWake);
            if (stopping) return false;
            if (seen->lines != lines_version) {
              seen->lines = lines_version;
              out += "event: lines\ndata: " + Dump(LinesJson()) + "\n\n";
            }
          }
          const std::string log = FileStampText(GetDataDirectory(kCallerLogFileName));
          const std::string messages = FileStampText(GetDataDirectory(kNewMessagesFileName));
          if (log != seen->log || messages != seen->messages) {
            // Each new call as one row; a log rewritten, or many calls at once, as "calls"
            // with reset, after which the page asks for its list again.
            bool reset = false;
            const Json rows = log != seen->log ? calls.NewRows(&seen->calls, &reset) : Json::array();
            seen->log = log;
            seen->messages = messages;
            for (const Json& row : rows) out += "event: call\ndata: " + Dump(row) + "\n\n";
            Json counts{{"newCount", NewCount()}};
            if (reset) counts["reset"] = true;
            out += "event: calls\ndata: " + Dump(counts) + "\n\n";
          }
          if (out.empty() && ++seen->quiet >= kKeepAliveWakes) out = ": still here\n\n";
          if (out.empty()) return true;
          seen->quiet = 0;
          return sink.write(out.data(), out.size());
        },
        [this](bool) { --streams; });
  }

  // ---- files shipped with the program ----

  static void Page(const std::string& name, const char* type, httplib::Response& res) {
    bool ok = false;
    std::string text = ReadWholeFile(GetProgramDirectory(("web/" + name).c_str()), &ok);
    if (!ok) {
      SendError(res, 404, "The web pages are not installed.");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(text), type);
  }

  // Acting on calls, the screening lists and the statistics (call_actions.h).
  void CallRoutes(httplib::Server& s) {
    auto authorized = [this](auto handler) {
      return [this, handler](const httplib::Request& q, httplib::Response& r) {
        if (Authorize(q, r)) handler(q, r);
      };
    };
    s.Post(R"(/api/calls/(\d{1,9})/delete)", authorized([this](auto& q, auto& r) { actions.DeleteMessage(q, r, false); }));
    s.Post(R"(/api/calls/(\d{1,9})/restore)", authorized([this](auto& q, auto& r) { actions.DeleteMessage(q, r, true); }));
    for (const char* command : {"block", "permit", "unblock"}) {
      s.Post(std::string("/api/screen/") + command,
             authorized([this, command](auto& q, auto& r) { actions.Screen(q, r, command); }));
    }
    s.Get("/api/screen", authorized([this](auto& q, auto& r) { actions.Lists(q, r); }));
    s.Post("/api/screen/remove", authorized([this](auto& q, auto& r) { actions.RemoveEntry(q, r); }));
    s.Post("/api/screen/rule", authorized([this](auto& q, auto& r) { actions.SaveRule(q, r); }));
    s.Get("/api/stats", authorized([this](auto& q, auto& r) { actions.Statistics(q, r); }));
  }

  void Routes() {
    httplib::Server& s = *server;
    s.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"}});
    s.set_payload_max_length(64 * 1024);
    s.set_read_timeout(10, 0);
    s.set_keep_alive_timeout(5);
    s.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
    // One handler before routing (the server keeps only one): the Host check, then gzip for
    // Brotli, which costs several times gzip's CPU for a few percent less on these answers (a
    // 2-core box serves a page in a fraction of the time with gzip).
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      DropBrotli(req);
      if (HostAllowed(req.get_header_value("Host"), hosts, port, hosts_by_connection ? req.local_addr : "")) return httplib::Server::HandlerResponse::Unhandled;
      SendError(res, 421, "This web view does not answer under that name (see the setting Web_Hosts).");
      return httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) res.set_content("Not found.\n", "text/plain");
    });
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { Page("index.html", "text/html; charset=utf-8", res); });
    s.Get("/app.js", [](const httplib::Request&, httplib::Response& res) { Page("app.js", "text/javascript; charset=utf-8", res); });
    s.Get("/app.css", [](const httplib::Request&, httplib::Response& res) { Page("app.css", "text/css; charset=utf-8", res); });
    s.Post("/api/login", [this](const httplib::Request& q, httplib::Response& r) { Login(q, r); });
    s.Post("/api/logout", [this](const httplib::Request& q, httplib::Response& r) { Logout(q, r); });
    s.Get("/api/session", [this](const httplib::Request& q, httplib::Response& r) {
      std::string csrf;
      if (Authorize(q, r, &csrf)) SendJson(r, Json{{"csrf", csrf}, {"newCount", NewCount()}});
    });
    s.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { Page("favicon.svg", "image/svg+xml", res); });
    s.Get("/favicon.svg", [](const httplib::Request&, httplib::Response& res) { Page("favicon.svg", "image/svg+xml", res); });
    s.Get("/api/calls", [this](const httplib::Request& q, httplib::Response& r) {
      if (Authorize(q, r)) calls.Page(q, r);
    });
    CallRoutes(s);
    s.Get(R"(/api/calls/(\d{1,9})/audio)", [this](const httplib::Request& q, httplib::Response& r) { Audio(q, r); });
    s.Post(R"(/api/calls/(\d{1,9})/heard)", [this](const httplib::Request& q, httplib::Response& r) { Heard(q, r, true); });
    s.Post(R"(/api/calls/(\d{1,9})/unheard)", [this](const httplib::Request& q, httplib::Response& r) { Heard(q, r, false); });
    s.Get("/api/phonebook", [this](const httplib::Request& q, httplib::Response& r) { PhoneBook(q, r); });
    s.Post("/api/phonebook/save", [this](const httplib::Request& q, httplib::Response& r) { SavePhoneBookEntry(q, r, false); });
    s.Post("/api/phonebook/delete", [this](const httplib::Request& q, httplib::Response& r) { SavePhoneBookEntry(q, r, true); });
    s.Get("/api/settings", [this](const httplib::Request& q, httplib::Response& r) { Settings(q, r); });
    s.Post("/api/settings", [this](const httplib::Request& q, httplib::Response& r) { SaveSettings(q, r); });
    s.Post("/api/settings/notify", [this](const httplib::Request& q, httplib::Response& r) { SaveNotifySetting(q, r); });
    s.Get("/api/lines", [this](const httplib::Request& q, httplib::Response& r) { Lines(q, r); });
    s.Get("/api/events", [this](const httplib::Request& q, httplib::Response& r) { Events(q, r); });
  }
};

WebServer::WebServer() : impl_(std::make_unique<Impl>()) {}
WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebOptions& options, std::string* error, int listening_socket) {
  Stop();
  impl_->tls = !options.certificate.empty() && !options.key.empty();
  if (impl_->tls) {
    auto tls = std::make_unique<Adopting<httplib::SSLServer>>(options.certificate.c_str(), options.key.c_str());
    if (!tls->is_valid()) {
      if (error) *error = "the certificate " + options.certificate + " or the key " + options.key + " cannot be used";
      CloseListening(listening_socket);
      return false;
    }
    if (listening_socket >= 0) tls->Adopt(listening_socket);
    impl_->server = std::move(tls);
  } else {
    auto plain = std::make_unique<Adopting<httplib::Server>>();
    if (listening_socket >= 0) plain->Adopt(listening_socket);
    impl_->plain = plain.get();
    impl_->server = std::move(plain);
  }
  impl_->Routes();
  {
    std::lock_guard<std::mutex> guard(impl_->lines_lock);
    impl_->stopping = false;
  }
  int port = options.port;
  if (listening_socket < 0)
    port = options.port == 0 ? impl_->server->bind_to_any_port(options.address)
                             : (impl_->server->bind_to_port(options.address, options.port) ? options.port : -1);
  if (port <= 0) {
    if (error) *error = "cannot listen on " + options.address + " port " + std::to_string(options.port);
    impl_->server.reset();
    return false;
  }
  impl_->port = port;
  impl_->hosts = AllowedHosts(&impl_->hosts_by_connection);
  if (!impl_->plain) {
    impl_->listener = std::thread([this] { impl_->server->listen_after_bind(); });
    return true;
  }
  Impl* impl = impl_.get();
  impl->pool = std::make_unique<httplib::ThreadPool>(kPoolThreads);
  auto answer = [impl](GatedRequest&& request) {
    impl->pool->enqueue([impl, request = std::move(request)]() mutable {
      bool closed = true;
      {
        GatedStream stream(request, kWriteTimeoutMs);
        impl->plain->Answer(stream, &closed);
      }
      impl->gate.Finish(std::move(request), !closed);
    });
  };
  if (!impl->gate.Start(impl->plain->ListeningSocket(), GateLimits{}, answer, error)) {
    impl->plain->Release();
    impl->pool->shutdown();
    impl->pool.reset();
    impl->plain = nullptr;
    impl->server.reset();
    return false;
  }
  return true;
}

void WebServer::Stop() {
  if (!impl_->server) return;
  {
    std::lock_guard<std::mutex> guard(impl_->lines_lock);
    impl_->stopping = true;
  }
  impl_->lines_changed.notify_all();
  if (impl_->plain) {
    impl_->plain->Release();
    impl_->gate.Stop();
    impl_->pool->shutdown();
    impl_->pool.reset();
    impl_->plain = nullptr;
  } else {
    impl_->server->stop();
  }
  if (impl_->listener.joinable()) impl_->listener.join();
  impl_->server.reset();
  impl_->port = 0;
}

int WebServer::Port() const { return impl_->port; }

void WebServer::OnDeviceNotice(const DeviceNotice& notice) {
  {
    std::lock_guard<std::mutex> guard(impl_->lines_lock);
    if (notice.code == kNoticeDeviceRemoved) {
      impl_->lines.erase(notice.device_id);
    } else {
      Impl::Line& line = impl_->lines[notice.device_id];
      const uint16_t before = line.state;
      line.state = notice.state;
      line.seconds = notice.seconds_in_state;
      if (notice.code == kNoticeDeviceName) line.name = notice.text;
      if (notice.code == kNoticeCaller) {
        const size_t slash = notice.text.find('/');
        line.number = notice.text.substr(0, slash);
        line.caller_name = slash == std::string::npos ? "" : notice.text.substr(slash + 1);
      }
      const uint16_t call = kStateRinging | kStateHasRung | kStateLineTaken;
      if (!(notice.state & call)) line.number.clear(), line.caller_name.clear();
      // A tick that changes nothing but the seconds wakes nobody.
      if (notice.code == kNoticeTick && before == notice.state) return;
    }
    ++impl_->lines_version;
  }
  impl_->lines_changed.notify_all();
}

}  // namespace tarvolin
