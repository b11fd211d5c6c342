// The variables of one behaviour run: names set by statements ("set_var" and any statement
// with a variable), read back by template expansion. Private to the run; not thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

constexpr size_t kVariableNameMax = 23;

class VariableTable {
 public:
  VariableTable();

  // Replaces the value of the variable of that name (compared without regard to case) or
  // takes the first unnamed entry, else appends one. Names are kept to 23 characters, and a
  // longer name is cut before it is compared, so one long name always means one entry.
  // An empty name is ignored.
  void Set(const std::string& name, const std::string& value);

  // The value of the variable, or nullptr when there is none; an empty name is never found.
  // The pointer stays valid until the next Set.
  const std::string* Get(const std::string& name) const;

  // The value read as a decimal integer (leading blanks, optional sign, digits; text
  // without digits gives 0), or def when the variable is absent.
  int GetInt(const std::string& name, int def) const;

  size_t EntryCount() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::string value;
  };
  std::vector<Entry> entries_;
};

// Reads text as a decimal integer the way the interpreter reads numbers: leading blanks,
// an optional sign, then digits; text without digits gives 0; values beyond int are clamped.
int ParseDecimal(const std::string& text);

}  // namespace tarvolin
