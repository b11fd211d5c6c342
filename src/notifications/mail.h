// Mail after a call: the message's text, the spool folder that keeps every mail until the
// server took it, and the sending (libcurl's SMTP and MIME support, in the notifications'
// module, loaded with the first mail that goes out).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "notifications/call_event.h"

namespace tarvolin::notify {

// One mail as it waits in the spool: <spool>/<id>/mail.json and its attachments beside it.
struct SpooledMail {
  std::string id;
  std::string folder;  // the entry's folder, ending in '/'
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;  // file names inside folder
  std::time_t created = 0;
  int tries = 0;
  std::time_t next_try = 0;
  std::string last_error;
};

// The text of the mail of a call, and which recordings it attaches: each recording whose
// size fits the limit (together with those before it); the body names the others.
struct MailContent {
  std::string subject;
  std::string body;
  std::vector<std::string> attach;  // paths of the recordings to attach
};
MailContent ComposeMail(const CallEvent& event, uint64_t attachLimitBytes);

// Where mails wait: "mail-spool/" in the data directory.
std::string SpoolFolder();

// Writes the mail into the spool (copying the attachments), complete or not at all.
// False with the reason when it could not be written.
bool SpoolMail(const std::string& spool, const MailContent& content, SpooledMail* out, std::string* error);
// The spool's entries, oldest first; entries that cannot be read are left out (and logged).
std::vector<SpooledMail> LoadSpool(const std::string& spool);
// Stores the entry's tries, next try and last error.
bool SaveSpoolState(const SpooledMail& mail);
// Removes a sent entry.
bool RemoveSpoolEntry(const SpooledMail& mail);

struct MailServer {
  std::string url;  // smtp://host[:port] or smtps://host[:port]
  std::string user;
  std::string password;
  std::string ca_file;
  bool allow_plain_login = false;  // smtp:// may send the login without STARTTLS
  std::string from;
  std::vector<std::string> to;
  int timeout_seconds = 120;
};
// The server settings as they are now ("Notify_Mail_*").
MailServer MailServerFromSettings();
// Whether mail is set up (a URL, a sender and at least one recipient).
bool MailConfigured(const MailServer& server);

// Sends the spooled mail. False with the server's (or the connection's) reason, or why the
// notifications' module could not be had; the password never appears in it.
bool SendMail(const MailServer& server, const SpooledMail& mail, std::string* error);

// The seconds before try number tries+1 after tries failed ones: 30 s doubling to 1 h.
int RetryDelaySeconds(int tries);

// An RFC 2047 encoded word for a header text that is not plain ASCII, else the text.
std::string EncodeHeaderText(const std::string& text);

}  // namespace tarvolin::notify
