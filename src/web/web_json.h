// Answers of the web view's API: JSON that never reads as markup, sent uncached.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace tarvolin {

using WebJson = nlohmann::json;

// JSON text with '<', '>' and '&' as \u escapes (they occur only inside strings), so that
// caller text never reads as markup even to a program that sniffs; bytes that are not UTF-8
// become U+FFFD.
std::string DumpWebJson(const WebJson& json);

void SendWebJson(httplib::Response& res, const WebJson& json, int status = 200);
void SendWebError(httplib::Response& res, int status, const std::string& message);

// A decimal number of at most 9 digits.
bool ParseWebIndex(const std::string& text, size_t* index);

}  // namespace tarvolin
