/*
 * Sends one mail over SMTP or SMTPS with libcurl. The delivery's URL, login, TLS rules, envelope,
 * header lines, a quoted-printable UTF-8 text part and base64 WAV attachments are all set on one
 * easy handle. The transfer then runs to its end, and every libcurl object is freed before the
 * result is reported. The progress callback lets the caller's keep_going end a transfer that is
 * still running. On failure *error gets libcurl's detailed message, with a prefix for a refused
 * STARTTLS and the server's last reply code at the end.
 */
#include <curl/curl.h>

#include <mutex>

#include "notifications/module/parts.h"

namespace tarvolin::notify::module {

namespace {

// Ends a transfer when the sender is asked to stop.
int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // self is the MailDelivery set as CURLOPT_XFERINFODATA below. Without keep_going the transfer
  // always continues; a nonzero return makes libcurl abort it.
  const auto* mail = static_cast<const MailDelivery*>(self);
  return !mail->keep_going || mail->keep_going() ? 0 : 1;
}

}  // namespace

bool SendMail(const MailDelivery& mail, std::string* error) {
  static std::once_flag once;
  // libcurl's global setup runs once per process; call_once makes concurrent first senders wait
  // until it has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    *error = "libcurl could not start a transfer";
    return false;
  }
  // libcurl writes its detailed error text here, so the buffer must stay alive until
  // curl_easy_perform returns.
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_URL, mail.url.c_str());
  // Only SMTP and SMTPS are accepted, so a URL with any other scheme fails instead of starting
  // another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (!mail.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, mail.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, mail.password.c_str());
  }
  // smtps:// is TLS from the start. smtp:// takes STARTTLS when the server offers it, and
  // requires it whenever a login would be sent (unless the settings allow a plain login), so
  // that no password crosses the network unencrypted. Certificates are verified (libcurl's
  // default, set here so that it is plain).
  const bool require_tls = !mail.user.empty() && !mail.allow_plain_login;
  // Example: a user set and allow_plain_login false gives CURLUSESSL_ALL, so a server without
  // STARTTLS fails with CURLE_USE_SSL_FAILED, which is handled below. No user gives
  // CURLUSESSL_TRY.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!mail.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, mail.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail.envelope_from.c_str());
  struct curl_slist* rcpt = nullptr;
  for (const std::string& to : mail.envelope_to) rcpt = curl_slist_append(rcpt, to.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(mail.timeout_seconds));
  // Signals are not used for timeouts, which libcurl requires in a multithreaded program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Progress reporting must be on, or the xferinfo callback is never called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &mail);

  struct curl_slist* headers = nullptr;
  for (const std::string& line : mail.header_lines) headers = curl_slist_append(headers, line.c_str());
  // libcurl sends these lines as headers of the mail it builds from the MIME parts below.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* text = curl_mime_addpart(mime);
  curl_mime_data(text, mail.body.c_str(), CURL_ZERO_TERMINATED);
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mime_encoder(text, "quoted-printable");
  for (const MailDelivery::Attachment& a : mail.attachments) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_filedata(part, a.path.c_str());
    curl_mime_filename(part, a.name.c_str());
    curl_mime_type(part, "audio/wav");
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);

  CURLcode rc = curl_easy_perform(curl);
  long response = 0;
  // The last reply code must be read before the handle is cleaned up. It stays 0 when no reply
  // arrived, and then no code is appended below.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) return true;
  std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (rc == CURLE_USE_SSL_FAILED)
    reason = "the server offers no STARTTLS, and the login is not sent unencrypted "
             "(Notify_Mail_Allow_Plain_Login=1 allows it): " + reason;
  if (response > 0) reason += " (server reply " + std::to_string(response) + ")";
  *error = reason;
  return false;
}

}  // namespace tarvolin::notify::module
