/*
 * Replaces "{name}" groups in a parameter text in one left-to-right scan: at each '{' the code
 * looks ahead for a '}', trims the name, and looks it up first among the script's variables and
 * then among the built-in call values. A group that does not resolve is copied through unchanged.
 * ExpandTemplate stamps the device's call time if it has none, reads it, and hands it to
 * ExpandTemplateAt, which does the scan. BuiltIn maps each built-in name to a value from that
 * time, the folders, the device or the message store. LineSafeText rewrites the values that come
 * from the line before they are inserted.
 */
#include "behaviour/name_template.h"

#include "behaviour/variable_table.h"
#include "core/settings_store.h"
#include "devices/phone_number_format.h"
#include "core/text.h"
#include "devices/device.h"
#include "devices/device_hooks.h"

namespace tarvolin {

namespace {

constexpr size_t kMaxNameChars = 511;

const char* const kMonthShort[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kMonthLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims blanks at both ends, then lets CollapseBlanks handle the inner ones, so "{ Year }" and
// "{Year}" look up the same name.
std::string NormaliseName(const std::string& raw) {
  size_t begin = 0, end = raw.size();
  while (begin < end && IsBlank(raw[begin])) ++begin;
  while (end > begin && IsBlank(raw[end - 1])) --end;
  return CollapseBlanks(std::string_view(raw).substr(begin, end - begin));
}

// Strips every trailing separator, so "{Dir}/x.wav" yields exactly one separator between the
// folder and "x.wav".
std::string WithoutTrailingSlash(std::string dir) {
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// The value of a built-in name, false when the name is not one.
bool BuiltIn(Device* device, const CallTime& t, const std::string& name, std::string* out) {
  // The month index is clamped only for the two name tables; a month outside 1..12 reads as
  // January there, while Month2 still prints the raw number.
  const int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
  if (EqualsNoCase(name, "Dir")) {
    *out = WithoutTrailingSlash(GetDataDirectory());
  } else if (EqualsNoCase(name, "Program_Dir")) {
    *out = WithoutTrailingSlash(GetProgramDirectory());
  } else if (EqualsNoCase(name, "Year2")) {
    *out = Format("%02d", t.year % 100);
  } else if (EqualsNoCase(name, "Year")) {
    *out = Format("%04d", t.year);
  } else if (EqualsNoCase(name, "Month2")) {
    *out = Format("%02d", t.month);
  } else if (EqualsNoCase(name, "Month3")) {
    *out = kMonthShort[month];
  } else if (EqualsNoCase(name, "Month")) {
    *out = kMonthLong[month];
  } else if (EqualsNoCase(name, "Day")) {
    *out = Format("%d", t.day);
  } else if (EqualsNoCase(name, "Day2")) {
    *out = Format("%02d", t.day);
  } else if (EqualsNoCase(name, "Hour")) {
    *out = Format("%02d", t.hour);
  } else if (EqualsNoCase(name, "Minute")) {
    *out = Format("%02d", t.minute);
  } else if (EqualsNoCase(name, "Second")) {
    *out = Format("%02d", t.second);
  } else if (EqualsNoCase(name, "Device_Name")) {
    *out = device ? device->GetName() : "<?>";
  } else if (EqualsNoCase(name, "DTMF_RAW")) {
    *out = device ? LineSafeText(device->GetAllKeys()) : "";
  } else if (EqualsNoCase(name, "DTMF")) {
    *out = device ? LineSafeText(device->GetKeyEntry()) : "";
  } else if (EqualsNoCase(name, "Phone_Number") || EqualsNoCase(name, "Phone_Number_Fmt") ||
             EqualsNoCase(name, "Phone_Name")) {
    // Without a device, both values stay empty and the group expands to "".
    std::string number, caller;
    if (device) device->GetCallerId(&number, &caller);
    if (EqualsNoCase(name, "Phone_Number_Fmt")) FormatPhoneNumber(number);
    *out = LineSafeText(EqualsNoCase(name, "Phone_Name") ? caller : number);
  } else if (EqualsNoCase(name, "New_Messages") || EqualsNoCase(name, "Saved_Messages")) {
    // The messages a caller who gave the remote-access PIN hears of (for anyone else: 0).
    const bool saved = EqualsNoCase(name, "Saved_Messages");
    // Counts heard messages for Saved_Messages and unheard ones for New_Messages; the count stays
    // 0 unless this call's remote access is open.
    MessageStore* store = GetMessageStore();
    size_t count = 0;
    if (store && device && device->RemoteAccessOpen())
      for (const StoredMessage& m : store->Messages(0)) count += m.heard == saved ? 1 : 0;
    *out = Format("%zu", count);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Works on a copy and replaces characters in place, so the length never changes.
std::string LineSafeText(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    // A control character or '?' (the caller log's separator between recordings) would not
    // survive into the log's recordings field as the file's name.
    if (c == '/' || c == '\\' || c == '?' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '_';
    } else if (c == '.' && (i == 0 || i + 1 == out.size() || out[i - 1] == '.')) {
      // Each check looks at the already rewritten copy: "a..b" becomes "a._b", and "..x" becomes
      // "_.x", because the second dot follows the '_' that replaced the first.
      c = '_';
    }
  }
  return out;
}

std::string ExpandTemplate(Device* device, const VariableTable* variables, const std::string& text) {
  CallTime time;
  if (device) {
    device->SetCallTimeIfUnset();
    time = device->GetCallTime();
  }
  return ExpandTemplateAt(device, variables, text, time);
}

std::string ExpandTemplateAt(Device* device, const VariableTable* variables, const std::string& text,
                             const CallTime& time) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '{') {
      result.push_back(c);
      ++i;
      continue;
    }
    // Looks at most 512 characters past the '{', so a name of up to 511 characters plus its
    // closing '}' is still found; a '}' any further away leaves the '{' literal.
    const size_t limit = std::min(text.size(), i + 1 + kMaxNameChars + 1);
    size_t close = std::string::npos;
    for (size_t j = i + 1; j < limit; ++j) {
      if (text[j] == '}') {
        close = j;
        break;
      }
    }
    if (close != std::string::npos) {
      const std::string name = NormaliseName(text.substr(i + 1, close - i - 1));
      // Variables are looked up before built-ins, so a variable named "Year" hides the built-in
      // date value.
      const std::string* value = variables ? variables->Get(name) : nullptr;
      std::string built_in;
      if (value) {
        result += *value;
        i = close + 1;
        continue;
      }
      // Built-ins are tried only for a non-empty name, so "{}" or "{  }" stays as written.
      if (!name.empty() && BuiltIn(device, time, name, &built_in)) {
        result += built_in;
        i = close + 1;
        continue;
      }
    }
    // On failure, only the '{' is emitted and the scan resumes at the next character, so in
    // "{{Year}" the first brace stays and "{Year}" still expands.
    result.push_back('{');
    ++i;
  }
  return result;
}

}  // namespace tarvolin
