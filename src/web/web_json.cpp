/*
 * Serializes API answers with nlohmann::json, escaping the markup characters, and sends them with
 * Cache-Control no-store. ParseWebIndex checks the numeric ids in requests.
 */
#include "web/web_json.h"

namespace tarvolin {

std::string DumpWebJson(const WebJson& json) {
  // Compact output, with non-ASCII characters left unescaped and invalid UTF-8 replaced.
  const std::string text = json.dump(-1, ' ', false, WebJson::error_handler_t::replace);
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

void SendWebJson(httplib::Response& res, const WebJson& json, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(DumpWebJson(json), "application/json");
}

void SendWebError(httplib::Response& res, int status, const std::string& message) {
  SendWebJson(res, WebJson{{"error", message}}, status);
}

bool ParseWebIndex(const std::string& text, size_t* index) {
  // At most 9 digits keeps std::stoul in range, so it cannot throw. "1234567890" is rejected.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *index = static_cast<size_t>(std::stoul(text));
  return true;
}

}  // namespace tarvolin
