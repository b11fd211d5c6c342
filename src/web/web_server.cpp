#include "web/web_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <atomic>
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
#include <utility>
#include <vector>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device.h"
#include "modem/port_settings.h"
#include "notifications/notify_settings.h"
#include "platform/shared_module.h"
#include "platform/threads.h"
#include "records/caller_log.h"
#include "records/new_messages.h"
#include "records/phone_book.h"
#include "web/recording_wave.h"
#include "web/web_password.h"

namespace tarvolin {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kCookieName = "tarvolin_session";
constexpr auto kSessionIdle = std::chrono::hours(12);
constexpr size_t kMaxSessions = 64;
constexpr int kLoginFailuresAllowed = 5;         // per address in the window below
constexpr auto kLoginWindow = std::chrono::seconds(60);
constexpr int kMaxEventStreams = 6;               // each holds one pool thread
constexpr int kPoolThreads = kMaxEventStreams + 4;
constexpr size_t kMaxBody = 64 * 1024;
constexpr unsigned kMaxFormFields = 64;
constexpr auto kStreamWake = std::chrono::seconds(1);
constexpr int kKeepAliveWakes = 15;
constexpr int kMaxPorts = 4;

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// JSON text with '<', '>' and '&' as \u escapes (they occur only inside strings), so that caller
// text never reads as markup even to a program that sniffs; bytes that are not UTF-8 become
// U+FFFD.
std::string Dump(const Json& json) {
  const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// One request as the handlers see it: the method, the decoded path, the parameters of the
// query and of a form body (in that order), and the number in /api/calls/<n>/... .
struct Request {
  mg_connection* conn = nullptr;
  std::string method;
  std::string path;
  std::string remote_address;
  std::string id;
  std::vector<std::pair<std::string, std::string>> params;

  // The first value of the parameter, "" when it is absent.
  std::string Param(const std::string& name) const {
    for (const auto& [key, value] : params)
      if (key == name) return value;
    return "";
  }
  std::string Header(const char* name) const {
    const char* value = mg_get_header(conn, name);
    return value ? value : "";
  }
};

// The answer a handler builds; Send writes it with the headers every answer carries.
struct Response {
  int status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void Set(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  void Content(std::string text, const char* content_type) {
    body = std::move(text);
    type = content_type;
  }
};

// The headers on every answer, the errors of the server included.
void AddSecurityHeaders(mg_connection* conn) {
  mg_response_header_add(conn, "Content-Security-Policy", kContentSecurityPolicy, -1);
  mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
  mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
  mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
}

void Send(mg_connection* conn, const Response& res, bool with_body) {
  if (mg_response_header_start(conn, res.status) != 0) return;  // an answer has gone already
  AddSecurityHeaders(conn);
  for (const auto& [name, value] : res.headers) mg_response_header_add(conn, name.c_str(), value.c_str(), -1);
  if (!res.type.empty()) mg_response_header_add(conn, "Content-Type", res.type.c_str(), -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(res.body.size()).c_str(), -1);
  mg_response_header_send(conn);
  if (with_body && !res.body.empty()) mg_write(conn, res.body.data(), res.body.size());
}

// Adds the pairs of a form-encoded text (a query or a form body), decoded.
void AddFormFields(std::string text, std::vector<std::pair<std::string, std::string>>* params) {
  if (text.empty()) return;
  std::vector<mg_header> fields(kMaxFormFields);
  const int n = mg_split_form_urlencoded(text.data(), fields.data(), static_cast<unsigned>(fields.size()));
  for (int i = 0; i < n; ++i) params->emplace_back(fields[i].name ? fields[i].name : "", fields[i].value ? fields[i].value : "");
}

// A decimal number of a Range header; saturates instead of overflowing.
bool ParseRangeNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
  }
  *value = n;
  return true;
}

enum class RangeAnswer { kWhole, kPart, kUnsatisfiable };

// The one byte range "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of size bytes, cut to
// the body (civetweb serves ranges of files only, and gets a suffix or an end past the file
// wrong). Anything else, several ranges included, is answered with the whole body.
RangeAnswer ParseRange(const std::string& header, uint64_t size, uint64_t* first, uint64_t* last) {
  const std::string unit = "bytes=";
  if (header.compare(0, unit.size(), unit) != 0) return RangeAnswer::kWhole;
  const std::string bounds = header.substr(unit.size());
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos || bounds.find_first_not_of("0123456789-") != std::string::npos ||
      bounds.find('-', dash + 1) != std::string::npos)
    return RangeAnswer::kWhole;
  const std::string from = bounds.substr(0, dash), to = bounds.substr(dash + 1);
  uint64_t a = 0, b = 0;
  if (from.empty()) {
    if (!ParseRangeNumber(to, &b)) return RangeAnswer::kWhole;
    if (b == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
    *first = b >= size ? 0 : size - b;
    *last = size - 1;
    return RangeAnswer::kPart;
  }
  if (!ParseRangeNumber(from, &a)) return RangeAnswer::kWhole;
  if (to.empty()) {
    b = UINT64_MAX;
  } else if (!ParseRangeNumber(to, &b) || b < a) {
    return RangeAnswer::kWhole;
  }
  if (a >= size) return RangeAnswer::kUnsatisfiable;
  *first = a;
  *last = b >= size ? size - 1 : b;
  return RangeAnswer::kPart;
}

void SendJson(Response& res, const Json& json, int status = 200) {
  res.status = status;
  res.Set("Cache-Control", "no-store");
  res.Content(Dump(json), "application/json");
}

void SendError(Response& res, int status, const std::string& message) {
  SendJson(res, Json{{"error", message}}, status);
}

// The session cookie's value, "" when the request has none.
std::string SessionCookie(const Request& req) {
  const std::string cookies = req.Header("Cookie");
  const std::string key = std::string(kCookieName) + "=";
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

bool ParseIndex(const std::string& text, size_t* index) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *index = static_cast<size_t>(std::stoul(text));
  return true;
}

std::string ReadWholeFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

WebOptions ReadWebOptions() {
  WebOptions options;
  options.enabled = GetDword("Web_Enabled", 1) != 0;
  options.port = static_cast<int>(GetDword("Web_Port", kWebDefaultPort) & 0xFFFF);
  std::string text;
  options.address = GetString("Web_Address", &text, 256) && !text.empty() ? text : "0.0.0.0";
  if (GetString("Web_Tls_Certificate", &text, 4096)) options.certificate = text;
  if (GetString("Web_Tls_Key", &text, 4096)) options.key = text;
  if (!HasWebPassword()) {
    options.loopback_only = true;
    options.address = "127.0.0.1";
  }
  return options;
}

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

  mg_context* context = nullptr;
  int port = 0;
  bool tls = false;
  std::string certificate, key_file;
  std::string tls_error;  // why OpenSSL refused the certificate or the key
  std::string wake_address;  // where Stop reaches the listener

  std::mutex sessions_lock;
  std::map<std::string, Session> sessions;
  std::map<std::string, std::deque<Clock::time_point>> failures;
  std::mutex verify_lock;  // one password check at a time (each takes 64 MiB)

  std::mutex lines_lock;
  std::condition_variable lines_changed;
  std::map<uint32_t, Line> lines;
  uint64_t lines_version = 1;
  bool stopping = false;
  std::atomic<int> streams{0};

  std::mutex book_lock;  // one phone-book edit at a time

  // ---- sessions ----

  // The session of the request, refreshed; nullptr (and 401 or 403 sent) when there is none
  // or a POST lacks its CSRF token.
  bool Authorize(const Request& req, Response& res, std::string* csrf = nullptr) {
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
    if (req.method == "POST" && !TokensEqual(req.Header("X-CSRF-Token"), it->second.csrf)) {
      SendError(res, 403, "The request lacks its CSRF token.");
      return false;
    }
    it->second.used = Clock::now();
    if (csrf) *csrf = it->second.csrf;
    return true;
  }

  // Failed logins from the address in the last minute; old ones are forgotten.
  int RecentFailures(const std::string& address) {
    auto& list = failures[address];
    const auto now = Clock::now();
    while (!list.empty() && now - list.front() > kLoginWindow) list.pop_front();
    return static_cast<int>(list.size());
  }

  void Login(const Request& req, Response& res) {
    {
      std::lock_guard<std::mutex> guard(sessions_lock);
      if (RecentFailures(req.remote_address) >= kLoginFailuresAllowed) {
        res.Set("Retry-After", "60");
        SendError(res, 429, "Too many failed logins: wait a minute.");
        return;
      }
    }
    std::string hash;
    if (!GetString(kWebPasswordHashSetting, &hash, 1024) || hash.empty()) {
      SendError(res, 403, "No password is set: set one with \"tarvolinctl web-password\".");
      return;
    }
    const std::string password = req.Param("password");
    bool good;
    {
      std::lock_guard<std::mutex> guard(verify_lock);
      good = password.size() <= kWebPasswordMaxLength && VerifyWebPassword(hash, password);
    }
    std::lock_guard<std::mutex> guard(sessions_lock);
    if (!good) {
      failures[req.remote_address].push_back(Clock::now());
      Log("Web view: failed login from %s.", req.remote_address.c_str());
      SendError(res, 401, "Wrong password.");
      return;
    }
    failures.erase(req.remote_address);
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
    res.Set("Set-Cookie", std::string(kCookieName) + "=" + token +
                                     "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : ""));
    SendJson(res, Json{{"csrf", csrf}});
  }

  void Logout(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    {
      std::lock_guard<std::mutex> guard(sessions_lock);
      sessions.erase(SessionCookie(req));
    }
    res.Set("Set-Cookie", std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                     (tls ? "; Secure" : ""));
    SendJson(res, Json::object());
  }

  // ---- calls and messages ----

  static size_t NewCount() { return NewMessages::ForDataDirectory().Count(); }

  void Calls(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    CallerLogFilter filter;
    filter.text = req.Param("text");
    filter.from = req.Param("from");
    filter.to = req.Param("to");
    filter.voice_records_only = req.Param("messages") == "1";
    const std::vector<CallerLogEntry> all = LoadCallerLog(GetDataDirectory(kCallerLogFileName), {});
    NewMessages state = NewMessages::ForDataDirectory();
    const std::vector<std::string> fresh = state.List();
    Json calls = Json::array();
    for (size_t i = all.size(); i-- > 0;) {
      const CallerLogEntry& e = all[i];
      if (!MatchesCallerLogFilter(e, filter)) continue;
      const std::string recording = FirstRecordingPath(e.recordings);
      const bool is_new = !recording.empty() && std::find(fresh.begin(), fresh.end(), recording) != fresh.end();
      calls.push_back(Json{{"id", i},
                           {"incoming", e.incoming},
                           {"date", e.date},
                           {"time", e.time},
                           {"device", e.device},
                           {"number", e.number},
                           {"name", e.name},
                           {"keys", e.keys},
                           {"length", RecordColumnText(e.recordings)},
                           {"message", !recording.empty()},
                           {"isNew", is_new}});
    }
    SendJson(res, Json{{"calls", calls}, {"newCount", fresh.size()}});
  }

  // The recording of caller-log entry id ("" with 404 sent when there is none).
  static std::string RecordingOf(const std::string& id, Response& res) {
    size_t index = 0;
    const std::vector<CallerLogEntry> all = LoadCallerLog(GetDataDirectory(kCallerLogFileName), {});
    std::string path;
    if (ParseIndex(id, &index) && index < all.size()) path = FirstRecordingPath(all[index].recordings);
    if (path.empty()) SendError(res, 404, "That call has no message.");
    return path;
  }

  void Audio(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    const std::string path = RecordingOf(req.id, res);
    if (path.empty()) return;
    std::string wave, error;
    if (!RecordingAsWave(path, &wave, &error)) {
      LogWarning("Web view: the message %s cannot be played: %s", path.c_str(), error.c_str());
      SendError(res, 404, "The message cannot be read.");
      return;
    }
    const std::string file = "message-" + req.id + ".wav";
    res.Set("Cache-Control", "private, no-cache");
    res.Set("Content-Disposition",
            (req.Param("download") == "1" ? "attachment" : "inline") + std::string("; filename=\"") + file + "\"");
    res.Set("Accept-Ranges", "bytes");
    const std::string range = req.Header("Range");
    uint64_t first = 0, last = 0;
    switch (range.empty() ? RangeAnswer::kWhole : ParseRange(range, wave.size(), &first, &last)) {
      case RangeAnswer::kWhole:
        res.Content(std::move(wave), "audio/wav");
        break;
      case RangeAnswer::kPart:
        res.status = 206;
        res.Set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                     std::to_string(wave.size()));
        res.Content(wave.substr(first, last - first + 1), "audio/wav");
        break;
      case RangeAnswer::kUnsatisfiable:
        res.status = 416;
        res.Set("Content-Range", "bytes */" + std::to_string(wave.size()));
        break;
    }
  }

  void Heard(const Request& req, Response& res, bool heard) {
    if (!Authorize(req, res)) return;
    const std::string path = RecordingOf(req.id, res);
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

  void PhoneBook(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    Json entries = Json::array();
    std::lock_guard<std::mutex> guard(book_lock);
    const std::vector<PhoneBookEntry> book = LoadPhoneBook(GetDataDirectory(kPhoneBookFileName));
    for (size_t i = 0; i < book.size(); ++i) {
      Json numbers = Json::array();
      for (size_t n = 1; n < kPhoneBookColumns; ++n) numbers.push_back(book[i][n]);
      entries.push_back(Json{{"index", i}, {"name", book[i][0]}, {"numbers", numbers}});
    }
    SendJson(res, Json{{"entries", entries}});
  }

  // index (empty: a new entry), name, n1..n9; or with remove=1 the entry goes.
  void SavePhoneBookEntry(const Request& req, Response& res, bool remove) {
    if (!Authorize(req, res)) return;
    std::lock_guard<std::mutex> guard(book_lock);
    std::vector<PhoneBookEntry> book = LoadPhoneBook(GetDataDirectory(kPhoneBookFileName));
    size_t index = book.size();
    const std::string index_text = req.Param("index");
    if ((remove || !index_text.empty()) && (!ParseIndex(index_text, &index) || index >= book.size())) {
      SendError(res, 404, "No such entry.");
      return;
    }
    if (remove) {
      book.erase(book.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      PhoneBookEntry entry;
      entry[0] = CleanNameCell(req.Param("name"));
      bool any = !entry[0].empty();
      for (size_t n = 1; n < kPhoneBookColumns; ++n) {
        entry[n] = CleanNumberCell(req.Param(("n" + std::to_string(n)).c_str()));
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

  void Settings(const Request& req, Response& res) {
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
               {"editable", WebEditable(d.name)}};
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

  // Settings that name a program to run or a file to read stay for tarvolinctl on the box.
  static bool WebEditable(const std::string& name) {
    return name != "Notify_Hook_Program" && name.find("_File") == std::string::npos;
  }

  // name and value of one notification setting; an empty secret keeps the stored one.
  void SaveNotifySetting(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    const std::string name = req.Param("name");
    const std::string value = req.Param("value");
    const notify::NotifySettingDefinition* d = notify::FindNotifySetting(name);
    if (!d || !WebEditable(name)) {
      SendError(res, 400, "That setting cannot be changed here.");
      return;
    }
    std::string error;
    bool ok = true;
    if (d->type == kSettingNumber) {
      size_t number = 0;
      if (!ParseIndex(value, &number) || number > 0xFFFFFFFFu) {
        SendError(res, 400, "A number, please.");
        return;
      }
      ok = SetDword(d->name, static_cast<uint32_t>(number), &error);
    } else if (value.size() > 4000 || value.find('\0') != std::string::npos) {
      SendError(res, 400, "The text is too long.");
      return;
    } else if (!(d->secret && value.empty())) {
      ok = SetString(d->name, value, &error);
    }
    if (!ok) {
      SendError(res, 500, "The setting could not be saved: " + error);
      return;
    }
    SendJson(res, Json::object());
  }

  void SaveSettings(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    const std::string port = req.Param("port");
    size_t rings = 0;
    const bool port_ok = port.size() == 4 && port.compare(0, 3, "COM") == 0 && port[3] >= '1' &&
                         port[3] <= '0' + kMaxPorts;
    if (!port_ok || !ParseIndex(req.Param("rings"), &rings) || rings < 1 || rings > 15) {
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

  void Lines(const Request& req, Response& res) {
    if (!Authorize(req, res)) return;
    std::lock_guard<std::mutex> guard(lines_lock);
    SendJson(res, Json{{"lines", LinesJson()}});
  }

  // Server-sent events: "lines" with every line's state when one changes, "calls" with the
  // count of new messages when the caller log or the message state changes. The stream holds
  // its pool thread until the browser goes or the server stops; true when it was answered
  // here, false with the refusal in res.
  bool Events(const Request& req, Response& res) {
    if (!Authorize(req, res)) return false;
    if (++streams > kMaxEventStreams) {
      --streams;
      SendError(res, 503, "Too many open event streams.");
      return false;
    }
    mg_response_header_start(req.conn, 200);
    AddSecurityHeaders(req.conn);
    mg_response_header_add(req.conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(req.conn, "Content-Type", "text/event-stream", -1);
    mg_response_header_add(req.conn, "Transfer-Encoding", "chunked", -1);
    bool open = mg_response_header_send(req.conn) == 0 && req.method != "HEAD";
    uint64_t seen_lines = 0;
    std::string seen_log, seen_messages;
    int quiet = 0;
    while (open) {
      std::string out;
      {
        std::unique_lock<std::mutex> guard(lines_lock);
        if (seen_lines == lines_version && !stopping) lines_changed.wait_for(guard, kStreamWake);
        if (stopping) break;
        if (seen_lines != lines_version) {
          seen_lines = lines_version;
          out += "event: lines\ndata: " + Dump(LinesJson()) + "\n\n";
        }
      }
      const std::string log = FileStampText(GetDataDirectory(kCallerLogFileName));
      const std::string messages = FileStampText(GetDataDirectory(kNewMessagesFileName));
      if (log != seen_log || messages != seen_messages) {
        seen_log = log;
        seen_messages = messages;
        out += "event: calls\ndata: " + Dump(Json{{"newCount", NewCount()}}) + "\n\n";
      }
      if (out.empty() && ++quiet >= kKeepAliveWakes) out = ": still here\n\n";
      if (out.empty()) continue;
      quiet = 0;
      open = mg_send_chunk(req.conn, out.data(), static_cast<unsigned>(out.size())) > 0;
    }
    if (open) mg_send_chunk(req.conn, "", 0);  // the end of the stream
    --streams;
    return true;
  }

  // ---- files shipped with the program ----

  static void Page(const std::string& name, const char* type, Response& res) {
    bool ok = false;
    std::string text = ReadWholeFile(GetProgramDirectory(("web/" + name).c_str()), &ok);
    if (!ok) {
      SendError(res, 404, "The web pages are not installed.");
      return;
    }
    res.Set("Cache-Control", "no-cache");
    res.Content(std::move(text), type);
  }

  // "/api/calls/<n>/<what>" with n of 1 to 9 digits, n in *id.
  static bool CallPath(const std::string& path, const char* what, std::string* id) {
    const std::string prefix = "/api/calls/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, what) != 0) return false;
    const std::string number = path.substr(prefix.size(), slash - prefix.size());
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return false;
    *id = number;
    return true;
  }

  // Answers the request into res; true when the handler has answered on the connection itself
  // (the event stream).
  bool Route(Request& req, Response& res) {
    const std::string& p = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    if (get && p == "/") Page("index.html", "text/html; charset=utf-8", res);
    else if (get && p == "/app.js") Page("app.js", "text/javascript; charset=utf-8", res);
    else if (get && p == "/app.css") Page("app.css", "text/css; charset=utf-8", res);
    else if (post && p == "/api/login") Login(req, res);
    else if (post && p == "/api/logout") Logout(req, res);
    else if (get && p == "/api/session") {
      std::string csrf;
      if (Authorize(req, res, &csrf)) SendJson(res, Json{{"csrf", csrf}, {"newCount", NewCount()}});
    } else if (get && p == "/api/calls") Calls(req, res);
    else if (get && CallPath(p, "audio", &req.id)) Audio(req, res);
    else if (post && CallPath(p, "heard", &req.id)) Heard(req, res, true);
    else if (post && CallPath(p, "unheard", &req.id)) Heard(req, res, false);
    else if (get && p == "/api/phonebook") PhoneBook(req, res);
    else if (post && p == "/api/phonebook/save") SavePhoneBookEntry(req, res, false);
    else if (post && p == "/api/phonebook/delete") SavePhoneBookEntry(req, res, true);
    else if (get && p == "/api/settings") Settings(req, res);
    else if (post && p == "/api/settings") SaveSettings(req, res);
    else if (post && p == "/api/settings/notify") SaveNotifySetting(req, res);
    else if (get && p == "/api/lines") Lines(req, res);
    else if (get && p == "/api/events") return Events(req, res);
    else res = NotFound();
    return false;
  }

  static Response NotFound() {
    Response res;
    res.status = 404;
    res.Content("Not found.\n", "text/plain");
    return res;
  }

  // The body of a POST, its form fields added to the parameters; false with the refusal in
  // res when it is larger than any form of the pages.
  static bool ReadBody(Request& req, long long length, Response& res) {
    std::string body;
    char buffer[4096];
    while (length <= static_cast<long long>(kMaxBody) && body.size() <= kMaxBody) {
      const int n = mg_read(req.conn, buffer, sizeof buffer);
      if (n <= 0) break;
      body.append(buffer, static_cast<size_t>(n));
    }
    if (length > static_cast<long long>(kMaxBody) || body.size() > kMaxBody) {
      mg_disable_connection_keep_alive(req.conn);
      SendError(res, 413, "The request is too large.");
      return false;
    }
    const std::string type = req.Header("Content-Type");
    const std::string form = "application/x-www-form-urlencoded";
    if (type.size() >= form.size() && ::strncasecmp(type.c_str(), form.c_str(), form.size()) == 0)
      AddFormFields(std::move(body), &req.params);
    return true;
  }

  int Handle(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    Request req;
    req.conn = conn;
    req.method = info->request_method ? info->request_method : "";
    const char* path = info->local_uri_raw ? info->local_uri_raw : info->local_uri;
    req.path = path ? path : "";
    req.remote_address = info->remote_addr;
    if (info->query_string) AddFormFields(info->query_string, &req.params);
    Response res;
    if (req.method != "POST" || ReadBody(req, info->content_length, res)) {
      if (Route(req, res)) return 200;
    }
    Send(conn, res, req.method != "HEAD");
    return res.status;
  }

  // ---- civetweb's callbacks: nothing thrown may leave them ----

  static Impl& Of(const mg_connection* conn) {
    return *static_cast<Impl*>(mg_get_user_data(mg_get_context(conn)));
  }

  static int Answer(mg_connection* conn) {
    try {
      return Of(conn).Handle(conn);
    } catch (const std::exception& e) {
      LogError("Web view: a request failed: %s", e.what());
    } catch (...) {
      LogError("Web view: a request failed.");
    }
    mg_disable_connection_keep_alive(conn);
    try {
      Response res;
      SendError(res, 500, "The request failed.");
      Send(conn, res, true);
    } catch (...) {
    }
    return 500;
  }

  // Debian's civetweb gives its pool threads 100 kB stacks, too small for what the answers
  // call (64 kB read buffers, libsndfile, SQLite): each request is answered on a thread of
  // our own with the usual stack while civetweb's thread waits for it.
  static int OnRequest(mg_connection* conn) {
    int status = 500;
    try {
      std::thread answer([conn, &status] {
        SetCurrentThreadName("web request");
        status = Answer(conn);
      });
      answer.join();
    } catch (const std::exception& e) {
      LogError("Web view: no thread for a request: %s", e.what());
      mg_disable_connection_keep_alive(conn);
    }
    return status;
  }

  // The server's own refusals (a malformed request, a request too large) carry the same
  // headers as every other answer.
  static int OnError(mg_connection* conn, int status, const char*) {
    try {
      Response res = NotFound();
      res.status = status;
      if (status != 404) res.body = std::string(mg_get_response_code_text(conn, status)) + ".\n";
      const mg_request_info* info = mg_get_request_info(conn);
      const bool head = info && info->request_method && std::string(info->request_method) == "HEAD";
      const std::string version = info && info->http_version ? info->http_version : "";
      if (version == "1.0" || version == "1.1") {
        Send(conn, res, !head && status >= 200 && status != 204 && status != 304);
        return 0;
      }
      // A request line civetweb could not read: its status line would repeat the request's
      // text as the version, so this answer is written whole here.
      std::string head_text = "HTTP/1.1 " + std::to_string(status) + " " + mg_get_response_code_text(conn, status) +
                              "\r\nContent-Security-Policy: " + kContentSecurityPolicy +
                              "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
                              "Referrer-Policy: no-referrer\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
      mg_write(conn, head_text.data(), head_text.size());
      return 0;
    } catch (...) {
      return 1;
    }
  }

  static int OnLog(const mg_connection*, const char* message) {
    LogWarning("Web view: %s", message);
    return 1;
  }

  // HTTPS: the certificate (with its chain) and the key from their own files, loaded into
  // the context civetweb made with the libssl it loaded.
  bool UseCertificate(void* context, std::string* why) {
    void* ssl = LoadSharedModule("libssl.so", why);
    if (!ssl) return false;
    auto chain = reinterpret_cast<decltype(&::SSL_CTX_use_certificate_chain_file)>(
        SharedModuleSymbol(ssl, "SSL_CTX_use_certificate_chain_file", why));
    auto key = reinterpret_cast<decltype(&::SSL_CTX_use_PrivateKey_file)>(
        SharedModuleSymbol(ssl, "SSL_CTX_use_PrivateKey_file", why));
    auto check = reinterpret_cast<decltype(&::SSL_CTX_check_private_key)>(
        SharedModuleSymbol(ssl, "SSL_CTX_check_private_key", why));
    auto next_error = reinterpret_cast<decltype(&::ERR_get_error)>(SharedModuleSymbol(ssl, "ERR_get_error", why));
    auto error_text =
        reinterpret_cast<decltype(&::ERR_error_string_n)>(SharedModuleSymbol(ssl, "ERR_error_string_n", why));
    if (!chain || !key || !check || !next_error || !error_text) return false;
    SSL_CTX* ctx = static_cast<SSL_CTX*>(context);
    if (chain(ctx, certificate.c_str()) == 1 && key(ctx, key_file.c_str(), SSL_FILETYPE_PEM) == 1 && check(ctx) == 1)
      return true;
    char text[256] = "";
    if (const unsigned long code = next_error()) error_text(code, text, sizeof text);
    while (next_error() != 0) {
    }
    *why = text;
    return false;
  }

  static int OnTlsContext(void* context, void* user_data) {
    Impl& impl = *static_cast<Impl*>(user_data);
    try {
      std::string why;
      if (impl.UseCertificate(context, &why)) return 1;
      impl.tls_error = why.empty() ? "unknown reason" : why;
    } catch (...) {
      impl.tls_error = "unknown reason";
    }
    return -1;
  }
};

namespace {

// civetweb's form of the address and port: a.b.c.d:port, [v6]:port, or +port for every IPv4
// and IPv6 address ("::"); an "s" after the port for HTTPS. Only IP addresses are taken, so
// nothing else can reach civetweb's list of ports. Debian's civetweb 1.15 is built without
// IPv6: "::" then means every IPv4 address, and another IPv6 address cannot be served.
bool ListeningPorts(const std::string& address, int port, bool tls, std::string* out, std::string* error) {
  const std::string number = std::to_string(port) + (tls ? "s" : "");
  const bool ipv6 = mg_check_feature(MG_FEATURES_IPV6) != 0;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    *out = address + ":" + number;
  } else if (address == "::") {
    if (!ipv6) LogWarning("Web view: this civetweb has no IPv6; it listens on every IPv4 address.");
    *out = (ipv6 ? "+" : "0.0.0.0:") + number;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (!ipv6) {
      *error = "the address " + address + " is an IPv6 address, and this civetweb has no IPv6";
      return false;
    }
    *out = "[" + address + "]:" + number;
  } else {
    *error = "the address " + address + " is not an IP address";
    return false;
  }
  return true;
}

}  // namespace

WebServer::WebServer() : impl_(std::make_unique<Impl>()) {}
WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebOptions& options, std::string* error) {
  Stop();
  Impl& d = *impl_;
  d.tls = !options.certificate.empty() && !options.key.empty();
  d.certificate = options.certificate;
  d.key_file = options.key;
  d.tls_error.clear();
  std::string ports, why;
  if (!ListeningPorts(options.address, options.port, d.tls, &ports, &why)) {
    if (error) *error = why;
    return false;
  }
  // OpenSSL is loaded only for HTTPS.
  const unsigned features = d.tls ? MG_FEATURES_TLS : 0;
  if ((mg_init_library(features) & features) != features) {
    mg_exit_library();
    if (error) *error = "HTTPS cannot be set up: civetweb cannot load OpenSSL (libssl.so and libcrypto.so of lib/tarvolin)";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(d.lines_lock);
    d.stopping = false;
  }
  const std::string threads = std::to_string(kPoolThreads);
  std::vector<const char*> config = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                                     "request_timeout_ms", "10000", "enable_keep_alive", "yes",
                                     "keep_alive_timeout_ms", "1000"};
  if (d.tls) config.insert(config.end(), {"ssl_protocol_version", "4"});
  config.push_back(nullptr);
  mg_callbacks callbacks{};
  callbacks.begin_request = &Impl::OnRequest;
  callbacks.http_error = &Impl::OnError;
  callbacks.log_message = &Impl::OnLog;
  if (d.tls) callbacks.init_ssl = &Impl::OnTlsContext;
  mg_init_data init{&callbacks, &d, config.data()};
  char text[256] = "";
  unsigned code = 0;
  mg_error_data failure{&code, text, sizeof text};
  d.context = mg_start2(&init, &failure);
  if (!d.context) {
    mg_exit_library();
    if (!error) return false;
    if (!d.tls_error.empty())
      *error = "the certificate " + options.certificate + " or the key " + options.key + " cannot be used: " + d.tls_error;
    else
      *error = "cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " + text;
    return false;
  }
  mg_server_port bound[4]{};
  const int n = mg_get_server_ports(d.context, 4, bound);
  d.port = n > 0 ? bound[0].port : options.port;
  d.wake_address = options.address == "0.0.0.0" || options.address == "::" ? "127.0.0.1" : options.address;
  return true;
}

void WebServer::Stop() {
  Impl& d = *impl_;
  if (!d.context) return;
  {
    std::lock_guard<std::mutex> guard(d.lines_lock);
    d.stopping = true;
  }
  d.lines_changed.notify_all();
  // civetweb's listener looks at its stop flag only between waits of up to 2 s for a
  // connection: connections of our own wake it until it has stopped.
  std::atomic<bool> stopped{false};
  std::thread waker([&d, &stopped] {
    while (!stopped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stopped) break;
      char text[128] = "";
      if (mg_connection* knock = mg_connect_client(d.wake_address.c_str(), d.port, 0, text, sizeof text))
        mg_close_connection(knock);
    }
  });
  mg_stop(d.context);  // waits for the pool's threads; the event streams end above
  stopped = true;
  waker.join();
  d.context = nullptr;
  mg_exit_library();
  d.port = 0;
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
