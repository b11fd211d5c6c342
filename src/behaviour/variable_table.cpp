/*
 * Keeps named string values in a vector scanned in order, with names cut to kVariableNameMax
 * characters and matched without regard to case; GetInt parses the found value with ParseDecimal.
 */
#include "behaviour/variable_table.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/text.h"

namespace tarvolin {

// Starts with one unnamed entry, which Set fills for the first new name; Set never stores an empty
// name.
VariableTable::VariableTable() : entries_(1) {}

void VariableTable::Set(const std::string& name, const std::string& value) {
  const std::string key = Truncated(name, kVariableNameMax);
  if (key.empty()) return;
  for (Entry& e : entries_) {
    if (!e.name.empty() && EqualsNoCase(e.name, key)) {
      if (e.value != value) e.value = value;
      return;
    }
  }
  for (Entry& e : entries_) {
    if (e.name.empty()) {
      e.name = key;
      e.value = value;
      return;
    }
  }
  entries_.push_back(Entry{key, value});
}

const std::string* VariableTable::Get(const std::string& name) const {
  const std::string key = Truncated(name, kVariableNameMax);
  if (key.empty()) return nullptr;
  for (const Entry& e : entries_)
    if (!e.name.empty() && EqualsNoCase(e.name, key)) return &e.value;
  return nullptr;
}

int VariableTable::GetInt(const std::string& name, int def) const {
  const std::string* value = Get(name);
  return value ? ParseDecimal(*value) : def;
}

int ParseDecimal(const std::string& text) {
  errno = 0;
  // strtoll reads leading blanks, a sign and digits, then stops at the first other character: "
  // -12abc" gives -12, and "99999999999" is clamped to INT_MAX.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace tarvolin
