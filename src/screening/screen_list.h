// The screening lists: "blocked.txt" and "permitted.txt" in the data directory, plain text,
// one entry a line. An entry is a number ("5551234"; blanks, '-', '(', ')', '.' and a leading
// '+' are read over) or a number prefix ending in '*' ("1900*"); "P" (private or withheld) and
// "O" (out of area) stand for callers without a number. Text after '#' is a comment; empty
// and comment-only lines are kept as they are when the file is edited. A line that is no
// entry is kept too and matches nothing.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace tarvolin {

constexpr const char* kBlockListFileName = "blocked.txt";
constexpr const char* kPermitListFileName = "permitted.txt";

struct ScreenEntry {
  std::string pattern;  // digits, digits followed by '*', "P" or "O"; empty: not an entry
  std::string comment;  // the text after '#', trimmed
};

// The entry of one line of a list (comment and all). pattern stays empty for a line that
// holds no entry.
ScreenEntry ParseScreenLine(const std::string& line);

// The pattern of what a user typed as an entry ("+1 555-1234", "1900*", "p"); "" when it is
// none.
std::string NormalizeScreenPattern(const std::string& text);

// Whether the caller number (as the modem gave it: digits, "P" or "O") matches the pattern:
// a prefix pattern when the number starts with its digits; a number when both are equal, or
// when both have at least 5 digits and the shorter is the end of the longer (as the phone
// book matches: 5551234 matches 15551234); "P" and "O" only themselves.
bool ScreenPatternMatches(const std::string& pattern, const std::string& number);

// One list file, read again whenever it changed on disk (another program, tarvolinctl, the
// desktop). Thread-safe.
class ScreenList {
 public:
  explicit ScreenList(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // The entries as the file holds them now (lines without an entry left out).
  std::vector<ScreenEntry> Entries();
  // The first entry that matches the number, or false.
  bool Find(const std::string& number, ScreenEntry* found = nullptr);

  // Edits under an exclusive lock on "<file>.lock": the file is read again, changed,
  // the previous version kept as "<name>.bak" and the new one written to a temporary file
  // and renamed into place. An entry already present is not added twice (Add gives true).
  // Remove is true when an entry with the pattern was there. False with *error when the
  // pattern is no entry or the file cannot be locked or written. A number is found in any
  // form that matches it (removing 5551234 removes 15551234); a prefix only as written.
  bool Add(const std::string& text, const std::string& comment, std::string* error);
  bool Remove(const std::string& text, bool* removed, std::string* error);

 private:
  void ReloadIfChanged();  // with lock_ held
  bool Rewrite(const std::string& pattern, const std::string& comment, bool add, bool* changed,
               std::string* error);

  const std::string path_;
  std::mutex lock_;
  FileStamp stamp_;
  bool loaded_ = false;
  std::vector<ScreenEntry> entries_;
};

}  // namespace tarvolin
