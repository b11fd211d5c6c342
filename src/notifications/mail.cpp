/*
 * Composes the mail of a call, keeps it in a folder spool on disk until it is sent, and sends it
 * through the notifications' module. ComposeMail yields the subject, body and recordings to
 * attach; SpoolMail copies those into a new entry folder beside a mail.json; LoadSpool reads the
 * entries back, oldest first; after a try, SaveSpoolState rewrites a failed entry's retry state
 * and RemoveSpoolEntry drops a sent one. SendMail builds the headers from the server settings of
 * the moment and hands the delivery to the module's send_mail, and RetryDelaySeconds spaces the
 * tries.
 */
#include "notifications/mail.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "notifications/notify_module.h"
#include "notifications/notify_settings.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace tarvolin::notify {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string BaseName(const std::string& path) {
  // The text after the last '/', or the whole path when it has none: "a/b/x.wav" gives "x.wav".
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name for an attachment: no quotes, backslashes or control characters.
std::string SafeFileName(const std::string& name) {
  std::string out = CleanText(name);
  // After CleanText, quotes, backslashes and slashes become '_', so the name stays a single path
  // component inside the spool folder.
  for (char& c : out)
    if (c == '"' || c == '\\' || c == '/') c = '_';
  if (out.empty() || out == "." || out == "..") out = "recording.wav";
  return out;
}

std::string MegaBytes(uint64_t bytes) {
  char buf[32];
  // Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB".
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

std::string RfcDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // The C locale's day and month names, as mail dates need them.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &tm);
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %s", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return buf;
}

// Keeps spool ids apart when two mails are spooled in the same second; the process id in the id
// keeps them apart across processes.
std::atomic<unsigned> spool_counter{0};

}  // namespace

std::string EncodeHeaderText(const std::string& text) {
  const std::string clean = CleanText(text);
  bool plain = true;
  for (unsigned char c : clean)
    if (c >= 0x80) plain = false;
  // Text with no byte at or above 0x80 is returned cleaned but not encoded.
  if (plain) return clean;
  // Base64 through libsodium; encoded words of at most 45 input bytes each, cut between
  // UTF-8 sequences.
  std::string out;
  size_t at = 0;
  while (at < clean.size()) {
    size_t len = std::min<size_t>(45, clean.size() - at);
    while (at + len < clean.size() && (static_cast<unsigned char>(clean[at + len]) & 0xC0) == 0x80) --len;
    std::string encoded(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(clean.data() + at), len,
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, so the string is cut back to the text
    // libsodium wrote.
    encoded.resize(std::strlen(encoded.c_str()));
    // Words after the first are joined by CRLF and a space, folding the header onto continuation
    // lines.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + encoded + "?=";
    at += len;
  }
  return out;
}

MailContent ComposeMail(const CallEvent& e, uint64_t attachLimitBytes) {
  MailContent m;
  if (e.kind == CallEventKind::kAlert) {
    const std::string where = e.port.empty() ? std::string() : " on " + CleanText(e.port);
    m.subject = "Tarvolin needs attention" + where;
    m.body = CleanText(e.alert) + "\r\n\r\nDate:    " + FormatDate(e.time) + "\r\nTime:    " + FormatTime(e.time) +
             "\r\n\r\nThe program log has the details.\r\n\r\n-- \r\nTarvolin\r\n";
    return m;
  }
  const std::string caller = CleanText(e.CallerText());
  if (e.kind == CallEventKind::kMessage) {
    m.subject = "New message from " + caller + " on " + CleanText(e.port) + " (" + FormatLength(e.MessageSeconds()) + ")";
  } else if (e.kind == CallEventKind::kMissed) {
    m.subject = "Missed call from " + caller + " on " + CleanText(e.port);
  } else {
    m.subject = "Call from " + caller + " on " + CleanText(e.port);
  }
  std::string body;
  body += (e.kind == CallEventKind::kMessage ? "A new message on " : e.kind == CallEventKind::kMissed ? "A missed call on " : "A call on ") +
          CleanText(e.port) + ".\r\n\r\n";
  body += "Date:    " + FormatDate(e.time) + "\r\n";
  body += "Time:    " + FormatTime(e.time) + "\r\n";
  body += "Number:  " + (e.number.empty() ? std::string("N/A") : CleanText(e.number)) + "\r\n";
  body += "Name:    " + (e.name.empty() ? std::string("N/A") : CleanText(e.name)) + "\r\n";
  body += "Length:  " + FormatLength(e.MessageSeconds()) + "\r\n";
  if (!e.keys.empty()) body += "Keys:    " + CleanText(e.keys) + "\r\n";
  // Bytes attached so far; a recording is attached only if it fits together with those before it,
  // so with a 10 MB limit and recordings of 6, 6 and 3 MB the first and third are attached and the
  // body names the second.
  uint64_t used = 0;
  for (const Recording& r : e.recordings) {
    const long long size = FileSize(r.path);
    const std::string name = SafeFileName(BaseName(r.path));
    // A negative size means the file could not be read; the body gives its path instead.
    if (size < 0) {
      body += "\r\nThe recording " + name + " could not be read; it was at " + CleanText(r.path) + ".\r\n";
    } else if (used + static_cast<uint64_t>(size) > attachLimitBytes) {
      body += "\r\nThe recording " + name + " (" + MegaBytes(static_cast<uint64_t>(size)) +
              ") is larger than the limit for attachments (" + MegaBytes(attachLimitBytes) +
              ") and is not attached; it is at " + CleanText(r.path) + ".\r\n";
    } else {
      used += static_cast<uint64_t>(size);
      m.attach.push_back(r.path);
      body += "\r\nThe recording is attached: " + name + " (" + FormatLength(r.seconds) + ").\r\n";
    }
  }
  body += "\r\n-- \r\n";
  body += "Tarvolin\r\n";
  m.body = body;
  return m;
}

std::string SpoolFolder() { return GetDataDirectory("mail-spool/"); }

bool SpoolMail(const std::string& spool, const MailContent& content, SpooledMail* out, std::string* error) {
  if (!MakeDirectories(spool, 0700)) {
    *error = "cannot create " + spool + ": " + LastErrorText();
    return false;
  }
  const std::time_t now = std::time(nullptr);
  char id[96];
  // The id is "<seconds>-<pid>-<counter>", also the entry's folder name.
  std::snprintf(id, sizeof id, "%lld-%d-%u", static_cast<long long>(now), static_cast<int>(getpid()),
                spool_counter.fetch_add(1));
  // The entry is built in a hidden ".<id>.part/" folder and renamed into place only when complete;
  // LoadSpool skips names starting with '.', so it never sees a half-written entry.
  const std::string temp = spool + "." + id + ".part/";
  const std::string final_folder = spool + id + "/";
  std::error_code ec;
  // Clears anything left in the temporary folder by an earlier attempt under the same name.
  fs::remove_all(temp, ec);
  if (!MakeDirectories(temp, 0700)) {
    *error = "cannot create " + temp + ": " + LastErrorText();
    return false;
  }
  SpooledMail mail;
  mail.id = id;
  mail.folder = final_folder;
  mail.subject = content.subject;
  mail.body = content.body;
  mail.created = now;
  int index = 0;
  for (const std::string& path : content.attach) {
    // A number in front keeps two recordings of the same name apart.
    const std::string name = std::to_string(++index) + "-" + SafeFileName(BaseName(path));
    fs::copy_file(path, temp + name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot copy " + path + " into the spool: " + ec.message();
      // On any failure the temporary folder goes away whole, so nothing of the entry is left
      // behind.
      fs::remove_all(temp, ec);
      return false;
    }
    mail.attachments.push_back(name);
  }
  // A new entry starts with no tries and next_try 0, so it is due at once.
  json j = {{"subject", mail.subject}, {"body", mail.body}, {"attachments", mail.attachments},
            {"created", static_cast<long long>(mail.created)}, {"tries", 0}, {"next_try", 0}, {"last_error", ""}};
  if (!WriteWholeFile(temp + "mail.json", j.dump(1, ' ', false, json::error_handler_t::replace), 0600)) {
    *error = "cannot write " + temp + "mail.json: " + LastErrorText();
    fs::remove_all(temp, ec);
    return false;
  }
  fs::rename(temp, final_folder, ec);
  if (ec) {
    *error = "cannot rename " + temp + ": " + ec.message();
    fs::remove_all(temp, ec);
    return false;
  }
  *out = mail;
  return true;
}

std::vector<SpooledMail> LoadSpool(const std::string& spool) {
  std::vector<SpooledMail> out;
  std::error_code ec;
  // With the error_code overload a missing or unreadable spool folder yields no entries and an
  // empty result instead of an exception.
  for (const auto& entry : fs::directory_iterator(spool, ec)) {
    const std::string name = entry.path().filename().string();
    // Skips the hidden ".part" folders of entries still being written, and anything that is not a
    // folder.
    if (name.empty() || name[0] == '.' || !entry.is_directory(ec)) continue;
    SpooledMail m;
    m.id = name;
    m.folder = spool + name + "/";
    std::string text;
    if (!ReadWholeFile(m.folder + "mail.json", &text)) {
      Log("Mail: the spooled mail %s cannot be read (%s); it stays in %s", name.c_str(), LastErrorText().c_str(),
          spool.c_str());
      continue;
    }
    // Parses without exceptions; bad JSON comes back as a discarded value, and the entry is logged
    // and left on disk.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      Log("Mail: the spooled mail %s is damaged; it stays in %s", name.c_str(), spool.c_str());
      continue;
    }
    // Keys missing from mail.json take these defaults.
    m.subject = j.value("subject", "");
    m.body = j.value("body", "");
    if (j.contains("attachments") && j["attachments"].is_array())
      for (const auto& a : j["attachments"])
        if (a.is_string()) m.attachments.push_back(a.get<std::string>());
    m.created = j.value("created", 0LL);
    m.tries = j.value("tries", 0);
    m.next_try = j.value("next_try", 0LL);
    m.last_error = j.value("last_error", "");
    out.push_back(m);
  }
  // Oldest first; entries created in the same second are ordered by their id strings, so the order
  // does not change from one load to the next.
  std::sort(out.begin(), out.end(), [](const SpooledMail& a, const SpooledMail& b) {
    return a.created != b.created ? a.created < b.created : a.id < b.id;
  });
  return out;
}

bool SaveSpoolState(const SpooledMail& m) {
  json j = {{"subject", m.subject}, {"body", m.body}, {"attachments", m.attachments},
            {"created", static_cast<long long>(m.created)}, {"tries", m.tries},
            {"next_try", static_cast<long long>(m.next_try)}, {"last_error", m.last_error}};
  // Rewrites the whole mail.json with every field, not only the retry state.
  return WriteWholeFile(m.folder + "mail.json", j.dump(1, ' ', false, json::error_handler_t::replace), 0600);
}

bool RemoveSpoolEntry(const SpooledMail& m) {
  std::error_code ec;
  // Removes the entry's folder with its attachments; true only when no error was reported.
  fs::remove_all(m.folder, ec);
  return !ec;
}

MailServer MailServerFromSettings() {
  MailServer s;
  s.url = NotifyString("Notify_Mail_Url");
  s.user = NotifyString("Notify_Mail_User");
  s.password = NotifyString("Notify_Mail_Password");
  s.ca_file = NotifyString("Notify_Mail_Ca_File");
  // Any nonzero number turns plain login on.
  s.allow_plain_login = NotifyNumber("Notify_Mail_Allow_Plain_Login") != 0;
  s.from = NotifyString("Notify_Mail_From");
  s.to = SplitAddresses(NotifyString("Notify_Mail_To"));
  return s;
}

bool MailConfigured(const MailServer& s) { return !s.url.empty() && !s.from.empty() && !s.to.empty(); }

int RetryDelaySeconds(int tries) {
  // Fewer than one try counts as one; the delay doubles per further try and stops at 3600 s: tries
  // 1 gives 30, 2 gives 60, 7 gives 1920, 8 doubles to 3840 and is capped at 3600. The loop stops
  // doubling at the cap, so a large count cannot overflow.
  if (tries < 1) tries = 1;
  long long delay = 30;
  for (int i = 1; i < tries && delay < 3600; ++i) delay *= 2;
  return static_cast<int>(std::min<long long>(delay, 3600));
}

namespace {

std::string Angle(const std::string& address) {
  // Envelope addresses go in angle brackets unless the text already begins with '<'.
  if (!address.empty() && address.front() == '<') return address;
  return "<" + address + ">";
}

// Handed to the module as keep_going, so a send in progress can see that the program is stopping.
bool KeepSending() { return KeepRunning() != 0; }

}  // namespace

bool SendMail(const MailServer& server, const SpooledMail& mail, std::string* error) {
  if (!MailConfigured(server)) {
    *error = "mail is not set up (Notify_Mail_Url, Notify_Mail_From and Notify_Mail_To)";
    return false;
  }
  if (server.url.rfind("smtp://", 0) != 0 && server.url.rfind("smtps://", 0) != 0) {
    *error = "Notify_Mail_Url must begin with smtp:// or smtps://";
    return false;
  }
  // libcurl is loaded with the module when the first mail goes out.
  std::string why;
  // Null when the module cannot be loaded, with the reason in why.
  const NotifyModule* module = LoadNotifyModule(&why);
  if (!module) {
    *error = why;
    return false;
  }
  MailDelivery d;
  d.url = server.url;
  d.user = server.user;
  d.password = server.password;
  d.ca_file = server.ca_file;
  d.allow_plain_login = server.allow_plain_login;
  d.envelope_from = Angle(server.from);
  for (const std::string& to : server.to) d.envelope_to.push_back(Angle(to));
  std::string to_header = "To: ";
  for (size_t i = 0; i < server.to.size(); ++i) to_header += (i ? ", " : "") + CleanText(server.to[i]);
  // The spool entry's creation time, so retries carry the date of the first try; the current time
  // only when none was stored.
  d.header_lines.push_back("Date: " + RfcDate(mail.created ? mail.created : std::time(nullptr)));
  d.header_lines.push_back("From: " + CleanText(server.from));
  d.header_lines.push_back(to_header);
  d.header_lines.push_back("Subject: " + EncodeHeaderText(mail.subject));
  // The domain is the text after '@' in the sender; with no '@', find returns npos, npos + 1 wraps
  // to 0 and the whole sender is used. The spool id keeps the Message-ID the same on every retry.
  d.header_lines.push_back("Message-ID: <" + mail.id + ".tarvolin@" +
                           CleanText(server.from.substr(server.from.find('@') + 1)) + ">");
  d.body = mail.body;
  for (const std::string& name : mail.attachments) {
    // The spool's number in front of the name is not part of it.
    const size_t dash = name.find('-');
    // Drops the "<n>-" that SpoolMail put in front, up to the first dash only, so "1-my-call.wav"
    // is attached as "my-call.wav".
    d.attachments.push_back({mail.folder + name, dash == std::string::npos ? name : name.substr(dash + 1)});
  }
  d.timeout_seconds = server.timeout_seconds;
  d.keep_going = KeepSending;
  std::string reason;
  if (module->send_mail(d, &reason)) return true;
  // The password never leaves here, even when a server quotes it back.
  if (!server.password.empty()) {
    // Each search starts again from the beginning, so every occurrence of the password is replaced
    // by kSecretMask.
    for (size_t at; (at = reason.find(server.password)) != std::string::npos;)
      reason.replace(at, server.password.size(), kSecretMask);
  }
  *error = CleanText(reason);
  return false;
}

}  // namespace tarvolin::notify
