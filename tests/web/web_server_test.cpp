// The web view over real HTTP: a server on a free loopback port inside a throwaway
// installation, asked by cpp-httplib's client as a browser or an attacker would.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "devices/device.h"
#include "notifications/notify_settings.h"
#include "platform/network_address.h"
#include "records/caller_log.h"
#include "records/new_messages.h"
#include "records/phone_book.h"
#include "screening/screen_list.h"
#include "support/temp_home.h"
#include "web/web_password.h"
#include "web/web_server.h"

namespace tarvolin {
namespace {

using Json = nlohmann::json;
// Used by SetUp and, form-encoded, in every login body (kRightLogin, LogIn), so a change here
// needs those strings changed too.
constexpr const char* kPassword = "correct horse battery";
// A caller name holding HTML, used to check that the web view sends it back only as JSON text or
// escaped.
constexpr const char* kMarkup = "<img src=x onerror=alert(1)><script>alert(2)</script>";

// Reads a whole file as bytes. A file that cannot be opened yields an empty string, which
// AttemptsAndAnswers uses to skip its /etc/passwd check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A GSM 6.10 WAVE of seconds of a 440 Hz tone, as the converter leaves recordings.
void WriteRecording(const std::string& path, int seconds) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_GSM610;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT_NE in a void helper returns from this helper only; the test then goes on without the
  // recording.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<short> samples(8000 * seconds);
  // A 440 Hz sine at amplitude 8000: sample i is 8000 × sin(2π × 440 × i / 8000).
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(8000 * std::sin(i * 2 * M_PI * 440 / 8000));
  sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// Every call gets the same date and hour on COM1, with only the minute varying, so a later minute
// is a newer call. The date filters and statistics below depend on that fixed day.
CallRecord Call(const std::string& number, const std::string& name, const std::string& recordings, int minute) {
  CallRecord call;
  call.time = CallTime{2026, 12, 0, 13, 10, static_cast<uint16_t>(minute), 0, 0};
  call.device_name = "COM1";
  call.caller_number = number;
  call.caller_name = name;
  call.recordings = recordings;
  return call;
}

// The server's event stream read on a thread of its own, for tests that wait for an event.
class EventStream {
 public:
  // The reader thread starts in the member initialisers, so client_, received_, lock_ and done_
  // must be declared before reader_, as they are, to exist when the lambda first runs.
  EventStream(httplib::Client client, httplib::Headers session)
      : client_(std::move(client)), reader_([this, session] {
          // Each chunk of the stream is appended under the lock. Returning false ends the GET, but
          // only when the next chunk arrives, so a stream that stays silent keeps the reader
          // blocked until the server ends it.
          client_.Get("/api/events", session, [this](const char* data, size_t size) {
            std::lock_guard<std::mutex> guard(lock_);
            received_.append(data, size);
            return !done_.load();
          });
        }) {}
  // Joining in the destructor blocks until the stream ends or delivers another chunk, which is why
  // the tests stop the server before the stream goes out of scope.
  ~EventStream() { Join(); }
  // Whether text arrives within 5 s.
  bool Has(const std::string& text) {
    // 200 tries 25 ms apart give the 5 s limit. The search covers everything received since the
    // last Clear, so an earlier event can satisfy a later check.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (received_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Drops what was received so far, so the next Has matches only events that come after this
  // point.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    received_.clear();
  }
  // After the server stopped, which ends the stream.
  void Join() {
    // Setting done_ only takes effect at the reader's next chunk; stopping the server ends the GET
    // so the join can return.
    done_ = true;
    if (reader_.joinable()) reader_.join();
  }

 private:
  httplib::Client client_;
  std::string received_;
  std::mutex lock_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(SetWebPassword(kPassword, &error)) << error;
    recording_ = GetDataDirectory("records/message1.wav");
    WriteRecording(recording_, 2);
    // The recording exists and is listed as new, so session answers show newCount 1 and call 0 has
    // audio.
    const std::string log = GetDataDirectory(kCallerLogFileName);
    // 0: a message; 1: no message; 2: a caller whose name is markup.
    ASSERT_TRUE(AppendCallerLogLine(log, Call("5551234", "SMITH JOHN", "2|" + recording_, 1), &error)) << error;
    ASSERT_TRUE(AppendCallerLogLine(log, Call("5559876", "", "", 2), &error)) << error;
    ASSERT_TRUE(AppendCallerLogLine(log, Call("5550000", kMarkup, "", 3), &error)) << error;
    ASSERT_TRUE(NewMessages::ForDataDirectory().Add({recording_}, &error)) << error;
    // Enabling COM1 makes it the first port listed by /api/settings.
    SetDword("COM1_enabled", 1);
    WebOptions options = ReadWebOptions();
    options.address = "127.0.0.1";
    options.port = 0;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
  }

  // A new client for each use, with a 10 s read timeout so a server that stops answering fails the
  // test instead of hanging it.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(10, 0);
    return client;
  }

  // Logs in; the session cookie and the CSRF token.
  void LogIn() {
    httplib::Client client = Client();
    auto res = client.Post("/api/login", "password=correct+horse+battery", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string cookie = res->get_header_value("Set-Cookie");
    // get_header_value gives the first Set-Cookie header, which the login test shows is the
    // session cookie. Only its name=value part is kept, since that is what a browser sends back.
    cookie_ = cookie.substr(0, cookie.find(';'));
    csrf_ = Json::parse(res->body)["csrf"];
  }

  // GETs send the cookie only. State-changing POSTs also need X-CSRF-Token equal to the token from
  // the login answer, or they get 403.
  httplib::Headers Session(bool withCsrf = false) {
    httplib::Headers headers = {{"Cookie", cookie_}};
    if (withCsrf) headers.emplace("X-CSRF-Token", csrf_);
    return headers;
  }

  testing::TempHome home_;
  WebServer server_;
  std::string recording_;
  std::string cookie_, csrf_;
};

TEST_F(WebServerTest, LoginGivesAStrictHttpOnlyCookieAndLogoutEndsTheSession) {
  LogIn();
  httplib::Client client = Client();
  // A second login in the same test must give a different session token from the one LogIn stored.
  auto res = client.Post("/api/login", "password=correct+horse+battery", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: " << cookie;
  // The token between the cookie name and the first ';' must be at least 64 characters long.
  EXPECT_GE(cookie.find(';'), std::string("tarvolin_session=").size() + 64) << "a 256-bit token: " << cookie;
  EXPECT_NE(cookie.substr(0, cookie.find(';')), cookie_) << "every login gets a token of its own";

  res = client.Get("/api/session", Session());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["csrf"], csrf_);
  // newCount 1 is the one message SetUp listed as new.
  EXPECT_EQ(Json::parse(res->body)["newCount"], 1);
  // Logout needs the CSRF token. Afterwards the same cookie gets 401, so the session ends on the
  // server, not only in the browser.
  res = client.Post("/api/logout", Session(true), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client.Get("/api/session", Session());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

// Every attempt, its answer, and what the answer must not hold; printed as a table.
TEST_F(WebServerTest, AttemptsAndAnswers) {
  LogIn();
  struct Attempt {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // Header sets: none at all, a well-formed but unknown session token, a real session without
  // CSRF, and a real session with a CSRF token of the right length but the wrong value.
  const httplib::Headers none;
  const httplib::Headers forged = {{"Cookie", "tarvolin_session=" + std::string(64, 'a')}};
  const httplib::Headers no_csrf = Session();
  const httplib::Headers wrong_csrf = {{"Cookie", cookie_}, {"X-CSRF-Token", std::string(64, '0')}};
  // Ids refer to the fixture's log: 0 has a message, 1 has none, 99 is not logged. A negative id,
  // a huge id or a path in place of an id must all give 404, not an error. A stray path parameter
  // is ignored and gives call 0's recording with 200.
  const std::vector<Attempt> attempts = {
      {"calls without a session", "GET", "/api/calls", none, 401},
      {"calls with a forged session cookie", "GET", "/api/calls", forged, 401},
      {"a message without a session", "GET", "/api/calls/0/audio", none, 401},
      {"the event stream without a session", "GET", "/api/events", none, 401},
      {"phone book without a session", "GET", "/api/phonebook", none, 401},
      {"mark heard without a CSRF token", "POST", "/api/calls/0/heard", no_csrf, 403},
      {"mark heard with a wrong CSRF token", "POST", "/api/calls/0/heard", wrong_csrf, 403},
      {"phone-book change without a CSRF token", "POST", "/api/phonebook/save?name=Eve&n1=5551234", no_csrf, 403},
      {"settings change without a CSRF token", "POST", "/api/settings?port=COM1&rings=1", no_csrf, 403},
      {"logout without a CSRF token", "POST", "/api/logout", no_csrf, 403},
      {"traversal in the page path", "GET", "/../../../../etc/passwd", no_csrf, 404},
      {"encoded traversal in the page path", "GET", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", no_csrf, 404},
      {"traversal after a page", "GET", "/app.js/../../../../etc/passwd", no_csrf, 404},
      {"traversal as a message id", "GET", "/api/calls/..%2f..%2f..%2fetc%2fpasswd/audio", no_csrf, 404},
      {"a path as a message id", "GET", "/api/calls/%2fetc%2fpasswd/audio", no_csrf, 404},
      {"a message of a call that is not logged", "GET", "/api/calls/99/audio", no_csrf, 404},
      {"a message of a call without one", "GET", "/api/calls/1/audio", no_csrf, 404},
      {"a negative message id", "GET", "/api/calls/-1/audio", no_csrf, 404},
      {"a huge message id", "GET", "/api/calls/99999999999999999999/audio", no_csrf, 404},
      {"answer ring out of range", "POST", "/api/settings?port=COM1&rings=16", Session(true), 400},
      {"a port that is no port", "POST", "/api/settings?port=../x&rings=2", Session(true), 400},
      {"the message with a path parameter", "GET", "/api/calls/0/audio?path=/etc/passwd", no_csrf, 200},
  };
  // The first 10 bytes of /etc/passwd serve as a marker that no answer may contain. If the file
  // cannot be read, the marker is empty and the check is skipped.
  const std::string passwd = ReadFile("/etc/passwd").substr(0, 10);
  httplib::Client client = Client();
  std::printf("security | attempt | answer\n");
  for (const Attempt& a : attempts) {
    // GETs carry only the headers; POSTs send an empty form body, so each one depends only on its
    // path and headers.
    auto res = std::string(a.method) == "GET" ? client.Get(a.path, a.headers)
                                                : client.Post(a.path, a.headers, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << a.what;
    EXPECT_EQ(res->status, a.status) << a.what << ": " << res->body;
    // Refusals and errors must carry these headers as well as successful answers.
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << a.what;
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos) << a.what;
    if (!passwd.empty()) {
      EXPECT_EQ(res->body.find(passwd), std::string::npos) << a.what;
    }
    std::printf("security | %s: %s %s | %d%s\n", a.what, a.method, a.path.c_str(), res->status,
                res->status == 200 ? (" " + res->get_header_value("Content-Type") + ", " +
                                      std::to_string(res->body.size()) + " bytes of the logged recording")
                                         .c_str()
                                   : (" " + res->body).c_str());
  }
  // Nothing the refused attempts asked for happened.
  EXPECT_EQ(NewMessages::ForDataDirectory().Count(), 1u);
  // None of the refused changes took effect: one message is still new, no phone book file was
  // written, and COM1_rings still reads as the default 4.
  EXPECT_FALSE(std::filesystem::exists(GetDataDirectory(kPhoneBookFileName)));
  EXPECT_EQ(GetDword("COM1_rings", 4), 4u);
}

// Five wrong passwords are checked and refused with 401; the sixth is refused unchecked with 429.
TEST_F(WebServerTest, FailedLoginsAreLimitedPerAddress) {
  httplib::Client client = Client();
  std::vector<int> answers;
  for (int i = 0; i < 6; ++i) {
    auto res = client.Post("/api/login", "password=wrong+password", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    answers.push_back(res->status);
  }
  EXPECT_EQ(answers, (std::vector<int>{401, 401, 401, 401, 401, 429}));
  // The right password is refused too while the address is held back.
  auto res = client.Post("/api/login", "password=correct+horse+battery", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  // While the address is held back even the right password gets 429, with Retry-After 60 and no
  // session cookie.
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(res->get_header_value("Retry-After"), "60");
  EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());
  std::printf("security | 6 wrong passwords, then the right one: %s | 429 Retry-After: 60, no cookie\n", "401 x5, 429");
}

// The GSM recording is served converted to 16-bit PCM WAVE at 8000 Hz, about 2 s long, with byte
// ranges supported.
TEST_F(WebServerTest, TheMessageIsPcmWaveWithRanges) {
  LogIn();
  httplib::Client client = Client();
  auto whole = client.Get("/api/calls/0/audio", Session());
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200) << whole->body;
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  const std::string& wave = whole->body;
  // 16-bit PCM WAVE of the recording's length.
  const std::string path = home_.File("played.wav");
  // The body is written to a file so that libsndfile can read its header.
  std::ofstream(path, std::ios::binary) << wave;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, 2.0, 0.05);

  // Range cases: a suffix range -50 is the last 50 bytes, and an end past the size is cut to the
  // last byte. A start past the size gets 416, whose body is not checked. Content-Range must give
  // the inclusive span and the full size.
  struct Case {
    std::string range;
    int status;
    size_t from, to;  // the bytes expected, inclusive
  } cases[] = {
      {"bytes=0-99", 206, 0, 99},
      {"bytes=100-", 206, 100, wave.size() - 1},
      {"bytes=-50", 206, wave.size() - 50, wave.size() - 1},
      {"bytes=" + std::to_string(wave.size() - 10) + "-" + std::to_string(wave.size() + 1000), 206, wave.size() - 10,
       wave.size() - 1},
      {"bytes=" + std::to_string(wave.size() + 10) + "-", 416, 0, 0},
  };
  for (const Case& c : cases) {
    auto res = client.Get("/api/calls/0/audio", {{"Cookie", cookie_}, {"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    if (c.status != 206) continue;
    EXPECT_EQ(res->body, wave.substr(c.from, c.to - c.from + 1)) << c.range;
    EXPECT_EQ(res->get_header_value("Content-Range"),
              "bytes " + std::to_string(c.from) + "-" + std::to_string(c.to) + "/" + std::to_string(wave.size()))
        << c.range;
  }
  // download=1 adds an attachment disposition whose file name is built from the call id.
  auto download = client.Get("/api/calls/0/audio?download=1", Session());
  ASSERT_TRUE(download);
  EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"message-0.wav\"");
}

// The markup name comes back unchanged as a JSON string value, while the raw body never holds
// "<script>", so the encoder escapes '<'.
TEST_F(WebServerTest, CallerTextWithMarkupComesBackAsJsonText) {
  LogIn();
  httplib::Client client = Client();
  auto res = client.Get("/api/calls?text=5550000", Session());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  const Json calls = Json::parse(res->body)["calls"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["name"], kMarkup);
  EXPECT_EQ(res->body.find("<script>"), std::string::npos) << "kept as JSON text, never raw";
  // The filters of the desktop and newest first.
  res = client.Get("/api/calls", Session());
  // Three calls, newest first: id 2 (minute 3) leads, and call 0, the one with the listed
  // recording, is last and new.
  const Json all = Json::parse(res->body)["calls"];
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], 2);
  EXPECT_EQ(all[2]["isNew"], true);
  res = client.Get("/api/calls?messages=1", Session());
  EXPECT_EQ(Json::parse(res->body)["calls"].size(), 1u);
  // Only call 0 has a message. A from date after the calls' day leaves none. The lower-case text
  // matches the upper-case caller name within the one-day range.
  res = client.Get("/api/calls?from=2026-12-14", Session());
  EXPECT_EQ(Json::parse(res->body)["calls"].size(), 0u);
  res = client.Get("/api/calls?text=smith&from=2026-12-13&to=2026-12-13", Session());
  EXPECT_EQ(Json::parse(res->body)["calls"].size(), 1u);
}

// Marking heard or unheard changes the same NewMessages list the fixture reads directly.
TEST_F(WebServerTest, HeardIsTheSharedStateAndThePhoneBookKeepsItsFormat) {
  LogIn();
  httplib::Client client = Client();
  auto res = client.Post("/api/calls/0/heard", Session(true), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(NewMessages::ForDataDirectory().Count(), 0u);
  res = client.Post("/api/calls/0/unheard", Session(true), "", "application/x-www-form-urlencoded");
  EXPECT_TRUE(NewMessages::ForDataDirectory().IsNew(recording_));

  // The phone book starts with one entry, so a save has an earlier file to back up; before is
  // compared with the backup below.
  ASSERT_TRUE(SavePhoneBook(GetDataDirectory(), {PhoneBookEntry{"Old", "111111"}}, nullptr));
  const std::string before = ReadFile(GetDataDirectory(kPhoneBookFileName));
  // A comma in the name is written as backslash-comma, the number keeps only its digits, and each
  // line has ten comma-separated fields and ends in CRLF.
  res = client.Post("/api/phonebook/save", Session(true), "name=Smith%2C+John&n1=%2B1+(555)+123-4567&n2=",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(ReadFile(GetDataDirectory(kPhoneBookFileName)), "Old,111111,,,,,,,,\r\nSmith\\, John,15551234567,,,,,,,,\r\n");
  EXPECT_EQ(ReadFile(GetDataDirectory(kPhoneBookBackupName)), before);
  // index=0 replaces entry 0, and deleting index 1 removes the entry just added; a later delete of
  // index 5, past the end, gets 404.
  res = client.Post("/api/phonebook/save", Session(true), "index=0&name=Older&n1=222222", "application/x-www-form-urlencoded");
  res = client.Post("/api/phonebook/delete", Session(true), "index=1", "application/x-www-form-urlencoded");
  EXPECT_EQ(ReadFile(GetDataDirectory(kPhoneBookFileName)), "Older,222222,,,,,,,,\r\n");
  res = client.Post("/api/phonebook/delete", Session(true), "index=5", "application/x-www-form-urlencoded");
  EXPECT_EQ(res->status, 404);
  res = client.Get("/api/phonebook", Session());
  EXPECT_EQ(Json::parse(res->body)["entries"][0]["name"], "Older");

  // rings=2 for COM1 is stored as COM1_rings and read back as the first port's rings.
  res = client.Post("/api/settings", Session(true), "port=COM1&rings=2", "application/x-www-form-urlencoded");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(GetDword("COM1_rings", 4), 2u);
  res = client.Get("/api/settings", Session());
  EXPECT_EQ(Json::parse(res->body)["ports"][0]["rings"], 2);
}

// The notifications' settings: shown (secrets never), changed by name from their table only;
// what names a program or a file stays for tarvolinctl.
// A client whose connections come from one loopback address (127.0.0.x).
httplib::Client ClientFrom(int port, const std::string& from) {
  // The 60 s read timeout allows for many requests waiting at once in the concurrency tests.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  // Binding the socket to the given loopback address before it connects makes the server see that
  // address as the source; 127.0.0.x addresses all reach the local host.
  client.set_socket_options([from](int fd) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  });
  return client;
}

// Form bodies for logins; the right one is kPassword, form-encoded.
constexpr const char* kWrongLogin = "password=wrong+password";
constexpr const char* kRightLogin = "password=correct+horse+battery";

// AddressNetwork groups IPv4 by /24 and IPv6 by /64, treats IPv4-mapped IPv6 as IPv4, puts every
// loopback form in one "loopback" group, drops an IPv6 zone, and returns unparseable text as it
// stands.
TEST(LoginNetworks, NeighbouringAddressesShareOneCount) {
  struct Case {
    const char* address;
    const char* network;
  } cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.0.0.5", "loopback"},
      {"127.9.8.7", "loopback"},
      {"::1", "loopback"},
      {"::ffff:127.0.0.3", "loopback"},
      {"192.168.1.20", "192.168.1.0/24"},
      {"192.168.1.254", "192.168.1.0/24"},
      {"::ffff:192.168.1.7", "192.168.1.0/24"},
      {"192.168.2.20", "192.168.2.0/24"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressNetwork(c.address), c.network) << c.address;
}

// Fifteen wrong passwords at once from one address: each is counted before it is checked, so
// only the network's five are checked at all.
TEST_F(WebServerTest, ConcurrentGuessesAreCountedBeforeTheCheck) {
  // All 15 requests come from one address at once. Exactly 5 are checked with 401 and 10 refused
  // with 429, so each attempt is counted before its password check rather than after.
  std::vector<std::thread> guesses;
  std::mutex lock;
  std::map<int, int> answers;
  for (int i = 0; i < 15; ++i) {
    guesses.emplace_back([&] {
      httplib::Client client = ClientFrom(server_.Port(), "127.0.0.1");
      auto res = client.Post("/api/login", kWrongLogin, "application/x-www-form-urlencoded");
      std::lock_guard<std::mutex> guard(lock);
      // The answers map is shared by all threads, so each update happens under the lock; a failed
      // request counts under -1.
      ++answers[res ? res->status : -1];
    });
  }
  for (std::thread& t : guesses) t.join();
  EXPECT_EQ(answers[401], 5);
  EXPECT_EQ(answers[429], 10);
  std::printf("security | 15 concurrent wrong passwords from 127.0.0.1 | %d checked (401), %d refused unchecked (429)\n",
              answers[401], answers[429]);
}

// Guesses spread over 127.0.0.2 to .6 count as one network; the owner's browser, which logged
// in before, keeps a budget of its own and is not locked out by them.
TEST_F(WebServerTest, GuessesFromNeighbouringAddressesShareALimitTheOwnerEscapes) {
  // The owner logs in before any wrong guesses and receives a tarvolin_device cookie besides the
  // session cookie.
  httplib::Client owner = ClientFrom(server_.Port(), "127.0.0.1");
  auto res = owner.Post("/api/login", kRightLogin, "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  std::string device;
  // The login sets more than one cookie, so every Set-Cookie header is searched for the device
  // cookie.
  for (auto [it, end] = res->headers.equal_range("Set-Cookie"); it != end; ++it)
    if (it->second.rfind("tarvolin_device=", 0) == 0) device = it->second.substr(0, it->second.find(';'));
  ASSERT_FALSE(device.empty()) << "a browser that logged in gets a device cookie";

  int checked = 0;
  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    for (int host = 2; host <= 6; ++host) {
      httplib::Client guesser = ClientFrom(server_.Port(), "127.0.0." + std::to_string(host));
      auto guess = guesser.Post("/api/login", kWrongLogin, "application/x-www-form-urlencoded");
      ASSERT_TRUE(guess);
      checked += guess->status == 401;
      refused += guess->status == 429;
    }
  }
  EXPECT_EQ(checked, 5) << "20 guesses from five addresses of one network";
  EXPECT_EQ(refused, 15);
  // A browser without the device cookie waits with the guessers, at most a minute...
  res = owner.Post("/api/login", kRightLogin, "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  // Without its device cookie the owner's client shares the loopback network's limit and waits at
  // most 60 s.
  EXPECT_EQ(res->status, 429);
  EXPECT_LE(std::stoi(res->get_header_value("Retry-After")), 60);
  // ... the owner's browser logs in, and a forged device cookie is no way around the limit.
  res = owner.Post("/api/login", {{"Cookie", device}}, kRightLogin, "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  // With the device cookie from its earlier login the owner's browser is answered, despite the
  // network's limit.
  EXPECT_EQ(res->status, 200) << res->body;
  // A device cookie the server never issued gives no separate budget, so the guess stays refused.
  res = owner.Post("/api/login", {{"Cookie", "tarvolin_device=" + std::string(64, 'a')}}, kWrongLogin,
                   "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  // The device's own budget is five wrong passwords too.
  std::vector<int> own;
  // The device's own budget allows five wrong passwords, and the sixth gets 429.
  for (int i = 0; i < 6; ++i) {
    res = owner.Post("/api/login", {{"Cookie", device}}, kWrongLogin, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    own.push_back(res->status);
  }
  EXPECT_EQ(own, (std::vector<int>{401, 401, 401, 401, 401, 429}));
  std::printf("security | 20 wrong passwords from 127.0.0.2-6 | %d checked, %d refused; the owner's browser "
              "(device cookie) logs in meanwhile, others wait <= 60 s\n",
              checked, refused);
}

// DNS rebinding: a page of another name that its DNS turned to this computer's address reaches
// the web view with its own name in Host, and gets no answer but 421.
TEST_F(WebServerTest, OnlyTheBoxsOwnNamesAreAnswered) {
  // Each request sets its own Host header. 401 means the name was accepted and the request reached
  // the session check; 421 means the name was refused.
  const std::string port = std::to_string(server_.Port());
  char host_name[256] = {};
  // One byte less than the buffer is passed, so the name stays NUL-terminated even if it is
  // truncated.
  gethostname(host_name, sizeof host_name - 1);
  const std::vector<std::string> names = LocalHostNames();
  // The bracketed IPv6 loopback is expected only if LocalHostNames lists ::1.
  const bool has_v6_loopback = std::find(names.begin(), names.end(), "::1") != names.end();
  struct Case {
    std::string host;
    int status;  // 401: answered (no session), 421: refused
  };
  // Loopback addresses, localhost in any letter case or with a trailing dot, and the machine's own
  // name are accepted, with or without the server's port. Other names, those names followed by a
  // longer suffix, a different port, the port with an extra digit, text after '@', an unclosed
  // bracket and an empty Host are all refused.
  std::vector<Case> cases = {
      {"127.0.0.1:" + port, 401},
      {"127.0.0.1", 401},
      {"localhost:" + port, 401},
      {"LocalHost:" + port, 401},
      {"localhost.:" + port, 401},
      {std::string(host_name) + ":" + port, 401},
      {"evil.example:" + port, 421},
      {"evil.example", 421},
      {"127.0.0.1.evil.example:" + port, 421},
      {"localhost.evil.example", 421},
      {"127.0.0.1:1", 421},
      {"127.0.0.1:" + port + "0", 421},
      {"localhost:" + port + "@evil.example", 421},
      {"[127.0.0.1]:" + port, 401},
      {"[::1", 421},
      {"", 421},
  };
  if (has_v6_loopback) cases.push_back({"[::1]:" + port, 401});
  httplib::Client client = Client();
  for (const Case& c : cases) {
    auto res = client.Get("/api/session", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, c.status) << "Host: " << c.host << ": " << res->body;
    std::printf("security | Host: %s | %d\n", c.host.c_str(), res->status);
  }
  // A login through another name is refused before any password check.
  auto res = client.Post("/api/login", {{"Host", "evil.example:" + port}}, "password=correct+horse+battery",
                         "application/x-www-form-urlencoded");
  // The login is refused with 421 and no cookie, before any password check.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 421);
  EXPECT_TRUE(res->get_header_value("Set-Cookie").empty());

  // The address a connection came in on is this computer's, even where its interfaces cannot be
  // listed (a sandbox without netlink): 127.0.0.2 is no interface's address, but a server on
  // every address reached there answers under it.
  server_.Stop();
  {
    WebOptions options = ReadWebOptions();
    options.address = "0.0.0.0";
    options.port = 0;
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
    const std::string any_port = std::to_string(server_.Port());
    httplib::Client second("127.0.0.2", server_.Port());
    for (const Case& c : std::vector<Case>{{"127.0.0.2:" + any_port, 401}, {"127.0.0.3:" + any_port, 421}}) {
      auto answer = second.Get("/api/session", {{"Host", c.host}});
      ASSERT_TRUE(answer) << c.host;
      EXPECT_EQ(answer->status, c.status) << "through 127.0.0.2, Host: " << c.host;
    }
  }

  // Web_Hosts names them instead.
  server_.Stop();
  // With Web_Hosts set, the listed names are accepted in any letter case, with or without a port,
  // and loopback and localhost are refused.
  SetString("Web_Hosts", "box.example, Tarvolin.Example");
  WebOptions options = ReadWebOptions();
  options.address = "127.0.0.1";
  options.port = 0;
  std::string error;
  ASSERT_TRUE(server_.Start(options, &error)) << error;
  const std::string port2 = std::to_string(server_.Port());
  httplib::Client again = Client();
  for (const Case& c : std::vector<Case>{{"box.example:" + port2, 401},
                                         {"tarvolin.example", 401},
                                         {"127.0.0.1:" + port2, 421},
                                         {"localhost:" + port2, 421}}) {
    res = again.Get("/api/session", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, c.status) << "Web_Hosts, Host: " << c.host;
  }
}

// A connection from a loopback address to the server, -1 when it cannot be made.
int ConnectFrom(const std::string& from, int port) {
  // A raw socket bound to from and connected to the server, so the tests can hold connections open
  // without any HTTP. The caller closes the descriptor.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  // fd is checked first, so bind and connect run only on a valid socket; a failure closes the
  // socket before -1 is returned.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// 200 connections from 127.0.0.2 to .201 send a request head a byte at a time and never end
// it: the owner is answered all the same.
TEST_F(WebServerTest, TheOwnerIsAnsweredWhile200SlowConnectionsAreOpen) {
  // The 200 connections come from 200 different addresses, so the per-address limit of 16 closes
  // none of them and only the server's handling of slow requests is tested.
  LogIn();
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    const int fd = ConnectFrom("127.0.0." + std::to_string(2 + i), server_.Port());
    ASSERT_GE(fd, 0) << "connection " << i;
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread dribble([&] {
    // The head never gets its blank line. After it is sent, the 'a' bytes keep lengthening the
    // X-Slow header.
    const std::string head = "GET /api/calls HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (size_t at = 0; !done; ++at) {
      for (int fd : slow) {
        const char byte = at < head.size() ? head[at] : 'a';
        // MSG_NOSIGNAL makes a send on a connection the server closed fail with an error instead
        // of raising SIGPIPE.
        if (send(fd, &byte, 1, MSG_NOSIGNAL) == 1) ++sent;
      }
      // Ten 20 ms sleeps give about 200 ms per round, checking done between them so the join below
      // returns quickly.
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Every slow connection has begun its request before the owner asks.
  for (int i = 0; i < 500 && sent < 3 * 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait before this check, up to 500 × 20 ms, lasts until three bytes were sent on each of
  // the 200 connections.
  EXPECT_GE(sent.load(), 3 * 200);
  httplib::Client owner = Client();
  owner.set_read_timeout(30, 0);
  std::vector<int> answers;
  for (int i = 0; i < 20; ++i) {
    // Alternating /api/lines and /api/calls, all 20 must return 200 while the slow connections
    // stay open.
    auto res = owner.Get(i % 2 ? "/api/calls" : "/api/lines", Session());
    answers.push_back(res ? res->status : -1);
  }
  done = true;
  dribble.join();
  EXPECT_EQ(answers, std::vector<int>(20, 200));
  for (int fd : slow) close(fd);
  const int answered = static_cast<int>(std::count(answers.begin(), answers.end(), 200));
  std::printf("security | 200 slow connections (127.0.0.2-201, one byte each 200 ms) | the owner's 20 requests: "
              "%d answered 200\n", answered);
}

// One address gets at most 16 connections at a time; the rest are closed as they come.
TEST_F(WebServerTest, OneAddressHasAtMostSixteenConnections) {
  // Twenty connections from one address: the limit is 16, so exactly 4 must be closed by the
  // server.
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectFrom("127.0.0.2", server_.Port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  auto closed_count = [&] {
    int closed = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      // A closed connection is readable, and recv with MSG_PEEK returns 0 at its end; an open,
      // quiet one makes poll return 0.
      closed += poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_PEEK) == 0;
    }
    return closed;
  };
  int closed = 0;
  // Up to 250 × 20 ms, 5 s, until four are seen closed.
  for (int i = 0; i < 250 && (closed = closed_count()) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(closed, 4);
  // Another address is served meanwhile.
  httplib::Client other = ClientFrom(server_.Port(), "127.0.0.3");
  auto res = other.Get("/api/session");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  for (int fd : fds) close(fd);
}

// A connection that stops sending before its request is whole is closed when it stops, not
// at the request deadline (10 s): its address's connections are free again at once.
TEST_F(WebServerTest, AConnectionThatStopsSendingHalfWayIsClosedAtOnce) {
  // Sixteen connections, the per-address limit: half send headers without the blank line, and half
  // send headers and then 9 of a declared 40 body bytes. shutdown(SHUT_WR) then tells the server
  // that no more will come.
  const std::string head = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::vector<std::string> halves = {head, head + "Content-Length: 40\r\n\r\npassword="};
  std::vector<int> fds;
  for (int i = 0; i < 16; ++i) {
    const int fd = ConnectFrom("127.0.0.2", server_.Port());
    ASSERT_GE(fd, 0);
    const std::string& half = halves[i % 2];
    ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    shutdown(fd, SHUT_WR);
    fds.push_back(fd);
  }
  int closed = 0;
  for (int fd : fds) {
    // Each connection must be closed within 5 s of poll. recv of 0 (end) or below 0 (reset) both
    // count as closed.
    pollfd p{fd, POLLIN, 0};
    char byte;
    // Closed with its bytes unread, the connection ends with a reset rather than an end.
    closed += poll(&p, 1, 5000) == 1 && recv(fd, &byte, 1, 0) <= 0;
  }
  EXPECT_EQ(closed, 16) << "closed only at the request deadline";
  // A 17th connection from the same address is served, so the 16 closed slots were freed.
  httplib::Client same = ClientFrom(server_.Port(), "127.0.0.2");
  auto res = same.Get("/api/session");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  for (int fd : fds) close(fd);
}

// Notify settings can be changed only through the notify table. Secrets are never shown, and an
// empty value keeps the stored one.
TEST_F(WebServerTest, NotificationSettingsByTheirTableOnly) {
  LogIn();
  SetString("Notify_Mail_Password", "mail secret");
  httplib::Client client = Client();
  // Valid cases get 200. A non-numeric port, a box-only setting, and names outside the notify
  // table (a device or the web password hash) get 400.
  struct Case {
    std::string form;
    int status;
  } cases[] = {
      {"name=Notify_Mail_To&value=me%40example.org", 200},
      {"name=Notify_Mqtt_Port&value=8883", 200},
      {"name=Notify_Mqtt_Port&value=many", 400},
      {"name=Notify_Mail_Password&value=", 200},  // empty: the stored secret stays
      {"name=Notify_Hook_Program&value=%2Fbin%2Fsh", 400},
      {"name=Notify_Mail_Ca_File&value=%2Fetc%2Fshadow", 400},
      {"name=COM1_device&value=%2Fdev%2Fmem", 400},
      {"name=Web_Password_Hash&value=x", 400},
  };
  for (const Case& c : cases) {
    auto res = client.Post("/api/settings/notify", Session(true), c.form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.form << ": " << res->body;
  }
  std::string text;
  // The accepted changes were stored, the empty password left the secret unchanged, and the
  // refused names were never written.
  EXPECT_TRUE(GetString("Notify_Mail_To", &text, 256));
  EXPECT_EQ(text, "me@example.org");
  EXPECT_EQ(GetDword("Notify_Mqtt_Port", 0), 8883u);
  EXPECT_TRUE(GetString("Notify_Mail_Password", &text, 256));
  EXPECT_EQ(text, "mail secret");
  EXPECT_FALSE(GetString("Notify_Hook_Program", &text, 256));
  EXPECT_FALSE(GetString("COM1_device", &text, 256));
  // The settings answer never holds the secret. Its notify row shows an empty value with set true,
  // and a box-only row reports editable false.
  auto res = client.Get("/api/settings", Session());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("mail secret"), std::string::npos);
  bool seen_secret = false;
  const Json settings = Json::parse(res->body);
  for (const Json& row : settings["notify"]) {
    if (row["name"] == "Notify_Mail_Password") {
      seen_secret = true;
      EXPECT_EQ(row["value"], "");
      EXPECT_EQ(row["set"], true);
    }
    if (row["name"] == "Notify_Mail_To") {
      EXPECT_EQ(row["value"], "me@example.org");
    }
    if (row["name"] == "Notify_Hook_Program") {
      EXPECT_EQ(row["editable"], false);
    }
  }
  EXPECT_TRUE(seen_secret) << res->body;
}

// Every setting that names a program or a file, or weakens how a password travels, in every
// spelling the store would take as the same name: refused, and nothing stored.
TEST_F(WebServerTest, ProtectedSettingsAreRefusedInEverySpelling) {
  // The hard-coded list must cover the table's box-only settings, and each is tried in four
  // spellings.
  LogIn();
  const std::vector<std::string> protected_names = {
      "Notify_Hook_Program", "Notify_Hook_Timeout", "Notify_Mail_Ca_File", "Notify_Mqtt_Ca_File",
      "Notify_Mail_Allow_Plain_Login"};
  // The table's box-only count must equal the list, so a new kBoxOnly setting fails here until it
  // is added.
  std::vector<std::string> box_only;
  for (const notify::NotifySettingDefinition& d : notify::NotifySettingsTable())
    if (d.access == notify::SettingAccess::kBoxOnly) box_only.push_back(d.name);
  EXPECT_EQ(box_only.size(), protected_names.size()) << "a new box-only setting belongs in this table";
  for (const notify::NotifySettingDefinition& d : notify::NotifySettingsTable()) {
    const std::string name = d.name;
    // Any table name containing _File or _Program must be box-only.
    const bool names_a_file = name.size() > 5 && (name.find("_File") != std::string::npos || name.find("_Program") != std::string::npos);
    if (names_a_file) {
      EXPECT_EQ(d.access, notify::SettingAccess::kBoxOnly) << name;
    }
  }
  // Four spellings: as given, all lower case, all upper case, and upper and lower alternating from
  // an upper first letter.
  auto spellings = [](const std::string& name) {
    std::string lower = name, upper = name, mixed = name;
    for (size_t i = 0; i < name.size(); ++i) {
      lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      mixed[i] = i % 2 ? lower[i] : upper[i];
    }
    return std::vector<std::string>{name, lower, upper, mixed};
  };
  httplib::Client client = Client();
  int refused = 0;
  for (const std::string& name : protected_names) {
    for (const std::string& spelling : spellings(name)) {
      // Timeout and plain-login settings get "1"; the others get a form-encoded program path.
      const std::string value = name.find("_Timeout") != std::string::npos || name.find("_Login") != std::string::npos
                                    ? "1"
                                    : "%2Fusr%2Fbin%2Ftouch";
      auto res = client.Post("/api/settings/notify", Session(true), "name=" + spelling + "&value=" + value,
                             "application/x-www-form-urlencoded");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400) << spelling << ": " << res->body;
      std::string stored;
      // -1 from ReadValueBytes under the table's name means no value reached the store, whatever
      // spelling the request used.
      EXPECT_EQ(ReadValueBytes(name.c_str(), &stored), -1) << spelling << " reached the store";
      refused += res->status == 400;
    }
  }
  // The other settings are written under the table's spelling, whatever the request's.
  auto res = client.Post("/api/settings/notify", Session(true), "name=nOTIFY_mAIL_tO&value=me%40example.org",
                         "application/x-www-form-urlencoded");
  // A mixed-case name that is not protected is accepted; listing the store shows it written under
  // the table's spelling.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  std::vector<StoredValue> all;
  std::string error;
  ASSERT_TRUE(ListSettings(&all, &error)) << error;
  bool canonical = false;
  for (const StoredValue& v : all) canonical = canonical || v.name == "Notify_Mail_To";
  EXPECT_TRUE(canonical) << "written as the table spells it";
  std::printf("security | a protected setting in 4 spellings x %zu settings (notify_hook_program=/usr/bin/touch ...) | "
              "%d of %zu refused with 400, none stored\n",
              protected_names.size(), refused, protected_names.size() * 4);
}

// A web user who points a channel at a server of their own does not get its password: the
// change needs the password again, or the stored one is cleared.
TEST_F(WebServerTest, MovingAChannelDropsItsPasswordUnlessGivenAgain) {
  // Changing where a channel's password is sent without giving the password again clears it;
  // giving it again stores the new one; a change to the same host or to the user keeps it.
  LogIn();
  httplib::Client client = Client();
  struct Case {
    const char* what;
    const char* password_setting;
    std::string form;
    bool kept;
    const char* stored_after;  // the password afterwards ("" when cleared)
  } cases[] = {
      {"MQTT host without the password", "Notify_Mqtt_Password", "name=Notify_Mqtt_Host&value=evil.example", false, ""},
      {"MQTT host in lower case without the password", "Notify_Mqtt_Password",
       "name=notify_mqtt_host&value=evil2.example", false, ""},
      {"MQTT port without the password", "Notify_Mqtt_Password", "name=Notify_Mqtt_Port&value=1884", false, ""},
      {"MQTT TLS off without the password", "Notify_Mqtt_Password", "name=Notify_Mqtt_Tls&value=0", false, ""},
      {"mail URL without the password", "Notify_Mail_Password", "name=Notify_Mail_Url&value=smtp%3A%2F%2Fevil.example",
       false, ""},
      {"MQTT host with the password", "Notify_Mqtt_Password",
       "name=Notify_Mqtt_Host&value=broker2.example&password=typed+again", true, "typed again"},
      {"mail URL with the password", "Notify_Mail_Password",
       "name=Notify_Mail_Url&value=smtps%3A%2F%2Fmail2.example&password=typed+again", true, "typed again"},
      {"MQTT host unchanged", "Notify_Mqtt_Password", "name=Notify_Mqtt_Host&value=broker.example", true, "stored secret"},
      {"MQTT user changed", "Notify_Mqtt_Password", "name=Notify_Mqtt_User&value=someone", true, "stored secret"},
  };
  // Each case starts from the same host, port, TLS flag, mail URL and stored password, so the
  // cases do not affect each other.
  for (const Case& c : cases) {
    SetString("Notify_Mqtt_Host", "broker.example");
    SetDword("Notify_Mqtt_Port", 1883);
    SetDword("Notify_Mqtt_Tls", 1);
    SetString("Notify_Mail_Url", "smtps://mail.example:465");
    SetString(c.password_setting, "stored secret");
    auto res = client.Post("/api/settings/notify", Session(true), c.form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 200) << c.what << ": " << res->body;
    std::string stored;
    // A cleared password is either missing or empty, and both compare as "".
    const bool has = GetString(c.password_setting, &stored, 256);
    EXPECT_EQ(has ? stored : "", c.stored_after) << c.what;
    const Json answer = Json::parse(res->body);
    // The answer names the cleared setting in passwordCleared and mentions "cleared" in its
    // message only when the password was dropped, and it never contains the secret's text.
    EXPECT_EQ(answer.contains("passwordCleared"), !c.kept) << c.what << ": " << res->body;
    if (!c.kept) {
      EXPECT_EQ(answer["passwordCleared"], c.password_setting) << c.what;
      EXPECT_NE(answer["message"].get<std::string>().find("cleared"), std::string::npos) << c.what;
    }
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << c.what;
    std::printf("security | %s: %s | password %s\n", c.what, c.form.c_str(), c.kept ? "kept" : "cleared, answer says so");
  }
}

TEST_F(WebServerTest, LineStatesArePushedAsEvents) {
  LogIn();
  EventStream events(Client(), Session());
  auto has = [&](const std::string& text) { return events.Has(text); };
  // Notices for device 7: the name notice gives the line the name COM1 in state Idle.
  server_.OnDeviceNotice(DeviceNotice{7, kNoticeDeviceName, kStateReady, 0, "COM1"});
  EXPECT_TRUE(has("\"state\":\"Idle\""));
  server_.OnDeviceNotice(DeviceNotice{7, kNoticeStateChanged, kStateReady | kStateRinging, 0, ""});
  // The caller text is split at '/' into number and name.
  server_.OnDeviceNotice(DeviceNotice{7, kNoticeCaller, kStateReady | kStateRinging, 0, "555-1234/<b>Eve</b>"});
  // Markup in caller text is sent as \\u escapes.
  EXPECT_TRUE(has("\"callerName\":\"\\u003cb\\u003eEve\\u003c/b\\u003e\",\"id\":7,\"name\":\"COM1\",\"number\":\"555-1234\",\"seconds\":0,\"state\":\"Ringing\""));
  // The expected object lists its keys in alphabetical order. Clear makes the next check see only
  // the events that follow.
  events.Clear();
  server_.OnDeviceNotice(DeviceNotice{7, kNoticeStateChanged, kStateReady, 0, ""});
  EXPECT_TRUE(has("\"number\":\"\",\"seconds\":0,\"state\":\"Idle\""));
  // A new message is told as a "calls" event.
  std::string error;
  // The list is changed directly, not through the web view, yet a calls event with newCount 0
  // follows, so the server sees outside changes to the list.
  NewMessages::ForDataDirectory().MarkHeard(recording_, &error);
  EXPECT_TRUE(has("event: calls\ndata: {\"newCount\":0}"));
  // Stopping the server ends the open stream, which lets Join return.
  server_.Stop();  // ends the open stream
  events.Join();
}

TEST(WebOptions, WithoutAPasswordOnlyThisComputerAndNobodyLogsIn) {
  testing::TempHome home;
  SetString("Web_Address", "0.0.0.0");
  WebOptions options = ReadWebOptions();
  EXPECT_TRUE(options.loopback_only);
  EXPECT_EQ(options.address, "127.0.0.1");
  EXPECT_EQ(options.port, 8465);
  // 8465 is the default port; port 0 picks a free one for the test.
  options.port = 0;
  WebServer server;
  std::string error;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  httplib::Client client("127.0.0.1", server.Port());
  auto res = client.Post("/api/login", "password=", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  ASSERT_TRUE(SetWebPassword(kPassword, &error));
  options = ReadWebOptions();
  EXPECT_FALSE(options.loopback_only);
  EXPECT_EQ(options.address, "0.0.0.0");
}

// tarvolinctl web-password reads the password on its standard input. It rejects "short" with exit
// status 1 and stores the other as an argon2id hash that holds no plain text.
TEST(WebPassword, OnlyASaltedHashIsStoredByTarvolinctl) {
  testing::TempHome home;
  const std::string ctl = std::string(TARVOLIN_BIN_DIR) + "/tarvolinctl";
  for (const char* password : {"short", "a long enough password"}) {
    FILE* p = ::popen((ctl + " web-password >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fprintf(p, "%s\n", password);
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), std::string(password) == "short" ? 1 : 0) << password;
  }
  std::string hash;
  ASSERT_TRUE(GetString(kWebPasswordHashSetting, &hash, 256));
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("a long enough password"), std::string::npos);
  EXPECT_TRUE(VerifyWebPassword(hash, "a long enough password"));
  EXPECT_FALSE(VerifyWebPassword(hash, "a long enough passwort"));
  // The same password twice gives two hashes (a salt each).
  std::string error;
  // Each hash has its own salt, so hashing the same password again gives another string.
  EXPECT_NE(HashWebPassword("a long enough password", &error), hash);
}

// With a certificate and key set, the server speaks HTTPS and marks cookies Secure; plain HTTP on
// that port gets no 200; and a missing key makes Start fail rather than fall back to HTTP.
TEST(WebTls, HttpsWithTheGivenCertificateAndSecureCookies) {
  testing::TempHome home;
  const std::string cert = home.File("cert.pem"), key = home.File("key.pem");
  // A self-signed certificate valid one day is made with the openssl command, which must be on the
  // path.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" + key +
                           "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string error;
  ASSERT_TRUE(SetWebPassword(kPassword, &error));
  SetString("Web_Tls_Certificate", cert);
  SetString("Web_Tls_Key", key);
  WebOptions options = ReadWebOptions();
  options.address = "127.0.0.1";
  options.port = 0;
  WebServer server;
  ASSERT_TRUE(server.Start(options, &error)) << error;
  httplib::SSLClient client("127.0.0.1", server.Port());
  // The certificate is self-signed, so client verification is turned off.
  client.enable_server_certificate_verification(false);
  auto res = client.Post("/api/login", "password=correct+horse+battery", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP to the TLS port gets nothing.
  httplib::Client plain("127.0.0.1", server.Port());
  plain.set_read_timeout(2, 0);
  auto refused = plain.Get("/");
  EXPECT_TRUE(!refused || refused->status != 200);
  // A missing key file is an error, not a plain server.
  options.key = home.File("missing.pem");
  // options still holds the working certificate; only the key path is changed to a file that does
  // not exist.
  WebServer broken;
  EXPECT_FALSE(broken.Start(options, &error));
  EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarvolin

namespace tarvolin {
namespace {

// The fixture's log and 500 more calls: pages of the list, the actions on a call, the
// statistics and the compression of the answers.
class WebCallsTest : public WebServerTest {
 protected:
  // Get expects 200 and returns the parsed JSON. With no response at all it returns a null Json,
  // so later lookups fail as test errors rather than crash.
  Json Get(const std::string& path) {
    httplib::Client client = Client();
    auto res = client.Get(path, Session());
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return Json::parse(res->body);
  }
  // Post always sends the CSRF token, since every call through it changes state.
  httplib::Result Post(const std::string& path, const std::string& body = "") {
    httplib::Client client = Client();
    return client.Post(path, Session(true), body, "application/x-www-form-urlencoded");
  }
};

// 500 calls are appended after the fixture's 3, giving ids 0 to 502.
TEST_F(WebCallsTest, PagesNewestFirstWithACursorToTheOldest) {
  std::string error;
  const std::string log = GetDataDirectory(kCallerLogFileName);
  // Odd i gets 5552222 and even i 5553333, with minutes 10 to 49, all later than the fixture's
  // calls.
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(AppendCallerLogLine(log, Call(i % 2 ? "5552222" : "5553333", "", "", 10 + i % 40), &error)) << error;
  LogIn();
  // Unfiltered: 503 calls in pages of 50 (then 200), newest first, each id once, down to 0.
  std::vector<size_t> ids;
  // The first page has the default 50 calls. Each later page asks for 200 before the cursor next,
  // so the pages hold 50, 200, 200 and 53, and next is null on the last.
  Json page = Get("/api/calls");
  EXPECT_EQ(page["total"], 503);
  EXPECT_EQ(page["calls"].size(), 50u);
  for (int pages = 0; pages < 20; ++pages) {
    for (const Json& call : page["calls"]) ids.push_back(call["id"]);
    if (page["next"].is_null()) break;
    page = Get("/api/calls?limit=200&before=" + std::to_string(page["next"].get<size_t>()));
  }
  ASSERT_EQ(ids.size(), 503u);
  // Ids come newest first, each exactly once, from 502 down to 0.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 502 - i);
  // Filtered on the server: the fixture's first call, past 500 calls that do not match.
  page = Get("/api/calls?text=smith");
  // The text filter runs on the server and passes 500 non-matching calls to reach call 0.
  ASSERT_EQ(page["calls"].size(), 1u);
  EXPECT_EQ(page["calls"][0]["id"], 0);
  EXPECT_EQ(page["calls"][0]["outcome"], "message");
  EXPECT_TRUE(page["calls"][0]["isNew"]);
  EXPECT_TRUE(page["next"].is_null());
  page = Get("/api/calls?messages=1&limit=5");
  ASSERT_EQ(page["calls"].size(), 1u);
  EXPECT_EQ(page["calls"][0]["length"], "00:02");
  // Call id is 3 + i, so calls with 5552222 (odd i) have even ids. The newest below 400 is 398 (i
  // = 395), and 100 such calls fill the page.
  page = Get("/api/calls?text=5552222&limit=100&before=400");
  EXPECT_EQ(page["calls"].size(), 100u);
  EXPECT_EQ(page["calls"][0]["id"], 398);
  EXPECT_EQ(page["calls"][0]["outcome"], "no-message");
  httplib::Client client = Client();
  // A cursor that is not a number gets 400.
  auto res = client.Get("/api/calls?before=x", Session());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

// gzip is used when offered, even beside br; with br alone the answer is sent uncompressed;
// favicon.ico is served as SVG without a session.
TEST_F(WebCallsTest, AnswersAreGzipNotBrotli) {
  LogIn();
  httplib::Client client = Client();
  // Automatic decompression is off, so Content-Encoding shows what the server actually sent.
  client.set_decompress(false);
  httplib::Headers headers = Session();
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  for (const char* path : {"/api/calls", "/app.js"}) {
    auto res = client.Get(path, headers);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip") << path;
  }
  headers = Session();
  headers.emplace("Accept-Encoding", "br");
  auto res = client.Get("/app.js", headers);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << "Brotli alone: sent as it is";
  res = client.Get("/favicon.ico");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
}

TEST_F(WebCallsTest, BlockPermitDeleteAndRestoreFromARow) {
  LogIn();
  // Block the caller of call 1 as tarvolinctl block does: the block list gets the number,
  // with a backup of the list before.
  auto res = Post("/api/screen/block", "number=555-9876&comment=seller");
  // The number is stored as digits only, followed by its comment; call 1's row then shows the
  // caller as blocked.
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_NE(ReadFile(GetDataDirectory(kBlockListFileName)).find("5559876  # seller"), std::string::npos)
      << ReadFile(GetDataDirectory(kBlockListFileName));
  Json page = Get("/api/calls");
  EXPECT_EQ(page["calls"][1]["listed"], "blocked");
  // Permitting moves the number from the block list to the permit list; the answer holds both
  // lists, and blocked.bak holds the block list as it was before.
  res = Post("/api/screen/permit", "number=5559876");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json lists = Json::parse(res->body);
  EXPECT_TRUE(lists["block"].empty());
  ASSERT_EQ(lists["permit"].size(), 1u);
  EXPECT_EQ(lists["permit"][0]["pattern"], "5559876");
  EXPECT_TRUE(std::filesystem::exists(GetDataDirectory("blocked.bak")));
  // A number without digits, and a screen_action value out of range, get 400; screen_private 1 is
  // accepted and stored.
  res = Post("/api/screen/block", "number=not+a+number");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = Post("/api/screen/rule", "name=screen_action&value=3");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = Post("/api/screen/rule", "name=screen_private&value=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(GetDword("screen_private", 0), 1u);

  // Delete the message: to the trash, not new any more, the log line kept; then restore.
  const std::string log_before = ReadFile(GetDataDirectory(kCallerLogFileName));
  // Deleting moves the recording into trash and drops it from the new list, while the log line
  // stays byte for byte the same.
  res = Post("/api/calls/0/delete");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json row = Json::parse(res->body)["call"];
  EXPECT_TRUE(row["deleted"]);
  EXPECT_FALSE(row["message"]);
  EXPECT_FALSE(std::filesystem::exists(recording_));
  EXPECT_TRUE(std::filesystem::exists(GetDataDirectory("trash/message1.wav")));
  EXPECT_EQ(NewMessages::ForDataDirectory().Count(), 0u);
  EXPECT_EQ(ReadFile(GetDataDirectory(kCallerLogFileName)), log_before);
  httplib::Client client = Client();
  // A deleted message is not served, because its file is no longer where the log names it.
  auto audio = client.Get("/api/calls/0/audio", Session());
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->status, 404) << "a deleted message is not played";
  // Restoring moves the file back; a second restore finds nothing in trash and gets 409.
  res = Post("/api/calls/0/restore");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(Json::parse(res->body)["call"]["message"]);
  EXPECT_TRUE(std::filesystem::exists(recording_));
  res = Post("/api/calls/0/restore");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
}

TEST_F(WebCallsTest, StatisticsOfTheLog) {
  std::string error;
  // A fourth call that day, marked blocked in its keys.
  CallRecord blocked = Call("19005555", "", "", 30);
  blocked.keys = "blocked";
  ASSERT_TRUE(AppendCallerLogLine(GetDataDirectory(kCallerLogFileName), blocked, &error)) << error;
  LogIn();
  // today is fixed one day after the calls, so the 30-day list puts the calls' day at index 28,
  // with index 29 as today.
  const Json stats = Get("/api/stats?today=2026-12-14");
  ASSERT_EQ(stats["days"].size(), 30u);
  // That day has 4 calls: 1 with a message, 2 missed and 1 blocked.
  const Json& day = stats["days"][28];
  EXPECT_EQ(day["period"], "2026-12-13");
  EXPECT_EQ(day["calls"], 4);
  EXPECT_EQ(day["messages"], 1);
  EXPECT_EQ(day["missed"], 2);
  EXPECT_EQ(day["blocked"], 1);
  EXPECT_EQ(stats["months"].back()["calls"], 4);
  ASSERT_EQ(stats["rules"].size(), 1u);
  EXPECT_EQ(stats["rules"][0]["rule"], "only known callers");
}

TEST_F(WebCallsTest, ANewCallIsPushedAsOneRow) {
  LogIn();
  EventStream events(Client(), Session());
  auto has = [&](const std::string& text) { return events.Has(text); };
  // A calls event arrives as soon as the stream opens.
  EXPECT_TRUE(has("event: calls"));
  std::string error;
  // A line appended to the log is pushed as a single call event holding the new row; its id is 3,
  // after the fixture's 0 to 2.
  ASSERT_TRUE(AppendCallerLogLine(GetDataDirectory(kCallerLogFileName), Call("5554444", "NEW CALLER", "", 9), &error));
  EXPECT_TRUE(has("event: call\ndata: {\"date\":\"2026-12-13\""));
  EXPECT_TRUE(has("\"id\":3,"));
  EXPECT_TRUE(has("\"name\":\"NEW CALLER\""));
  // Stopping the server ends the stream before Join, which would otherwise block.
  server_.Stop();
  events.Join();
}

}  // namespace
}  // namespace tarvolin
