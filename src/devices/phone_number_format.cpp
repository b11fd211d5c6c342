/*
 * Rewrites a raw phone number into its display form using the first matching "pattern=format"
 * entry of a table. The table is loaded once from the "Phone_Number_Format" section of
 * tarvolin.cfg. When that section reads back empty, it is first filled with the built-in defaults.
 * table_lock guards both the table and its loaded flag, so loading, copying out and resetting
 * never interleave.
 */
#include "devices/phone_number_format.h"

#include <mutex>

#include "core/profile_file.h"
#include "core/settings_store.h"

namespace tarvolin {

const char* const kDefaultPhoneNumberFormats[11] = {
    "xxxx=xx xx",
    "xxxxx=x xx xx",
    "xxxxxx=xx xx xx",
    "xxxxxxx=xxx xx xx",
    "xxxxxxxx=x xxx xx xx",
    "xxxxxxxxx=x (xxx) x xx xx",
    "xxxxxxxxxx=(xxx) xxx xx xx",
    "xxxxxxxxxxx=x (xxx) xxx xx xx",
    "xxxxxxxxxxxx=+xxx (xx) xxx xx xx",
    "xxxxxxxxxxxxx=+xxxx (xx) xxx xx xx",
    "xxxxxxxxxxxxxx=xxxx (xxx) xxx xx xx",
};

namespace {

std::mutex table_lock;
bool phone_table_loaded = false;
std::vector<std::string> phone_table;  // "pattern=format" entries

constexpr const char* kPhoneSection = "Phone_Number_Format";

// The section as the 510-character cache keeps it.
std::vector<std::string> LoadPhoneSection(const std::string& path) {
  // Each entry costs its length plus one separator byte, and the first entry that would pass 510
  // bytes ends the list. For example, entries of 8 characters cost 9 bytes each, so 56 of them
  // (504 bytes) are kept and the 57th (513) is dropped with all after it.
  std::vector<std::string> entries;
  size_t used = 0;
  for (const std::string& entry : ReadProfileSection(path, kPhoneSection)) {
    if (used + entry.size() + 1 > 510) break;
    entries.push_back(entry);
    used += entry.size() + 1;
  }
  return entries;
}

}  // namespace

std::vector<std::string> PhoneNumberFormats() {
  std::lock_guard<std::mutex> guard(table_lock);
  if (!phone_table_loaded) {
    // The flag is set before loading, so an unreadable file is not tried again until
    // ResetPhoneNumberFormats clears it.
    phone_table_loaded = true;
    std::string path = GetProgramDirectory("tarvolin.cfg");
    phone_table = LoadPhoneSection(path);
    if (phone_table.empty() || phone_table.front().empty()) {
      for (const char* entry : kDefaultPhoneNumberFormats) {
        std::string e = entry;
        size_t eq = e.find('=');
        WriteProfileString(path, kPhoneSection, e.substr(0, eq), e.substr(eq + 1));
      }
      phone_table = LoadPhoneSection(path);
    }
  }
  return phone_table;
}

// The first entry that matches wins. Each 'x' in the pattern takes one digit, any other pattern
// character must appear as it stands, and the number must be exactly as long as the pattern. The
// format then prints the taken digits in order at its own 'x' places, so "1234567" against
// "xxxxxxx=xxx xx xx" gives "123 45 67". A number no entry matches comes back unchanged.
std::string ApplyPhoneNumberFormats(const std::string& number, const std::vector<std::string>& table) {
  for (const std::string& entry : table) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view pattern(entry.data(), eq);
    std::string_view format(entry.data() + eq + 1, entry.size() - eq - 1);
    std::string digits;
    size_t i = 0;
    bool match = true;
    for (; i < pattern.size(); ++i) {
      if (i >= number.size()) {
        match = false;
        break;
      }
      char p = pattern[i], c = number[i];
      if (p == 'x' || p == 'X') {
        if (c < '0' || c > '9') {
          match = false;
          break;
        }
        digits.push_back(c);
      } else if (p != c) {
        match = false;
        break;
      }
    }
    if (!match || i != number.size() || digits.empty()) continue;
    std::string out;
    size_t next = 0;
    for (char f : format) {
      if (f == 'x' || f == 'X') {
        // A format with more 'x' places than taken digits stops at the first spare one, dropping
        // the rest of its text.
        if (next >= digits.size()) break;
        out.push_back(digits[next++]);
      } else {
        out.push_back(f);
      }
    }
    return out;
  }
  return number;
}

void FormatPhoneNumber(std::string& text) { text = ApplyPhoneNumberFormats(text, PhoneNumberFormats()); }

void ResetPhoneNumberFormats() {
  std::lock_guard<std::mutex> guard(table_lock);
  phone_table.clear();
  phone_table_loaded = false;
}

}  // namespace tarvolin
