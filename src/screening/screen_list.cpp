/*
 * Parses, matches and edits the screening list files. NormalizeScreenPattern turns typed text into
 * a pattern, ParseScreenLine splits a line into that pattern and its '#' comment, and
 * ScreenPatternMatches compares a pattern with a caller number. ScreenList keeps the parsed
 * entries under lock_ and reads the file again when its stamp changes. Add and Remove both go
 * through Rewrite, which edits the raw file text under a file lock, keeps a backup of an existing
 * file, and clears loaded_ so the next lookup reads the new version.
 */
#include "screening/screen_list.h"

#include <cctype>

#include "core/text.h"
#include "platform/durable_file.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

// Blanks, tabs, CR and LF are cut from both ends; text made only of these gives "".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The backup beside the list: "blocked.txt" -> "blocked.bak".
std::string BackupPath(const std::string& path) {
  // Only the last dot of the file name counts: "blocked.list.txt" gives "blocked.list.bak", and a
  // name without a dot just gets ".bak" added.
  const std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return FolderOf(path) + "/" + stem + ".bak";
}

// True only for one or more digits: "1900*", "P" and "" are not plain numbers.
bool IsPlainNumber(const std::string& pattern) {
  return !pattern.empty() && pattern.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string NormalizeScreenPattern(const std::string& text) {
  const std::string t = Trimmed(text);
  // P and O count only when they stand alone, in either case; "P1" goes on to the loop and is
  // refused at the 'P'.
  if (t.size() == 1 && (t[0] == 'P' || t[0] == 'p')) return "P";
  if (t.size() == 1 && (t[0] == 'O' || t[0] == 'o')) return "O";
  std::string digits;
  bool prefix = false;
  // Digits are collected. Blanks, tabs, '-', '(', ')' and '.' are skipped anywhere, '+' only
  // before the first digit, and any other character refuses the whole text: "+1 (555) 123-4567"
  // gives "15551234567", while "1+555" gives "".
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // The text is trimmed first, so "1900* " is accepted but "19*00" is not.
    if (prefix) return "";  // nothing may follow the '*'
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c == '*') {
      prefix = true;
    } else if (c == '+' && digits.empty()) {
    } else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '.' && c != '\t') {
      return "";
    }
  }
  // A lone '*', text without any digit and more than 31 digits all give ""; a prefix keeps its
  // star.
  if (digits.empty() || digits.size() > 31) return "";
  return prefix ? digits + "*" : digits;
}

ScreenEntry ParseScreenLine(const std::string& line) {
  ScreenEntry entry;
  // Everything after the first '#' is the comment, so a later '#' stays part of it; without a '#',
  // substr(0, npos) hands the whole line to the pattern.
  const size_t hash = line.find('#');
  if (hash != std::string::npos) entry.comment = Trimmed(line.substr(hash + 1));
  entry.pattern = NormalizeScreenPattern(line.substr(0, hash));
  return entry;
}

bool ScreenPatternMatches(const std::string& pattern, const std::string& number) {
  if (pattern.empty() || number.empty()) return false;
  // An empty pattern or number never matches, and "P" or "O" match only the same letter, never a
  // digit string.
  if (pattern == "P" || pattern == "O") return number == pattern;
  // A prefix matches only all-digit numbers that begin with its digits, the bare prefix included:
  // "1900*" matches "1900" and "1900555".
  if (pattern.back() == '*') {
    const std::string prefix = pattern.substr(0, pattern.size() - 1);
    return number.size() >= prefix.size() && number.compare(0, prefix.size(), prefix) == 0 &&
           number.find_first_not_of("0123456789") == std::string::npos;
  }
  if (pattern == number) return true;
  // Below 5 digits only exact equality counts, so "1234" never matches "51234".
  if (pattern.size() < 5 || number.size() < 5) return false;
  // The tail test runs in both directions: pattern "5551234" matches number "15551234", and
  // pattern "15551234" matches number "5551234".
  const std::string& shorter = pattern.size() <= number.size() ? pattern : number;
  const std::string& longer = pattern.size() <= number.size() ? number : pattern;
  return longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

void ScreenList::ReloadIfChanged() {
  const FileStamp stamp = StampOf(path_);
  // The first call always reads, since loaded_ starts false. An unreadable file leaves entries_
  // empty, and its stamp is still recorded, so it is not read again until that stamp changes.
  if (loaded_ && stamp == stamp_) return;
  std::string text;
  entries_.clear();
  if (ReadWholeFile(path_, &text)) {
    for (const std::string& line : TextLines(text)) {
      ScreenEntry entry = ParseScreenLine(line);
      // Lines without an entry are dropped only here; Rewrite keeps them in the file.
      if (!entry.pattern.empty()) entries_.push_back(std::move(entry));
    }
  }
  stamp_ = stamp;
  loaded_ = true;
}

std::vector<ScreenEntry> ScreenList::Entries() {
  std::lock_guard<std::mutex> guard(lock_);
  ReloadIfChanged();
  return entries_;
}

bool ScreenList::Find(const std::string& number, ScreenEntry* found) {
  std::lock_guard<std::mutex> guard(lock_);
  ReloadIfChanged();
  for (const ScreenEntry& entry : entries_) {
    if (ScreenPatternMatches(entry.pattern, number)) {
      // File order decides: the first matching line is the one reported.
      if (found) *found = entry;
      return true;
    }
  }
  return false;
}

bool ScreenList::Rewrite(const std::string& pattern, const std::string& comment, bool add, bool* changed,
                         std::string* error) {
  *changed = false;
  FileLock writer;
  if (!writer.Lock(path_ + ".lock", 0640, error)) return false;
  std::string text;
  const bool existed = FileExists(path_);
  // A missing file counts as empty, so Add creates it; a file that exists but cannot be read stops
  // the edit before anything is written.
  if (existed && !ReadWholeFile(path_, &text)) {
    if (error) *error = "cannot read " + path_ + ": " + LastErrorText();
    return false;
  }
  // Every line that is not the entry stays as it was: comments, blank lines, lines that are
  // no entry.
  std::string out;
  bool present = false;
  for (const std::string& line : TextLines(text)) {
    const std::string listed = ParseScreenLine(line).pattern;
    // A number is the same entry in any of the forms that match it (5551234, 15551234).
    if (listed == pattern || (IsPlainNumber(listed) && IsPlainNumber(pattern) && ScreenPatternMatches(listed, pattern))) {
      present = true;
      if (!add) {
        *changed = true;
        continue;
      }
    }
    out += line + "\n";
  }
  if (add && !present) {
    std::string clean_comment;
    // CR and LF in the comment become blanks, so the new entry stays on one line.
    for (char c : comment) clean_comment.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out += clean_comment.empty() ? pattern + "\n" : pattern + "  # " + clean_comment + "\n";
    *changed = true;
  }
  // When nothing changed, both the list and its backup stay untouched and the call succeeds, for
  // example adding a present entry or removing an absent one.
  if (!*changed) return true;
  if (existed) {
    // The old backup is removed so that the hard link can be made. If linking fails, the old text
    // is written instead; if both fail, the list itself is not written.
    const std::string backup = BackupPath(path_);
    RemoveFile(backup);
    if (!LinkFile(path_, backup) && !WriteWholeFile(backup, text, 0640)) {
      if (error) *error = "cannot keep the backup " + backup + ": " + LastErrorText();
      return false;
    }
  }
  if (!WriteWholeFile(path_, out, 0640)) {
    if (error) *error = "cannot write " + path_ + ": " + LastErrorText();
    return false;
  }
  // lock_ is taken only for this flag, which makes the next Entries or Find read the file again
  // even if the stamp looks unchanged.
  std::lock_guard<std::mutex> guard(lock_);
  loaded_ = false;
  return true;
}

bool ScreenList::Add(const std::string& text, const std::string& comment, std::string* error) {
  // Text that is no pattern is refused before the file lock is taken.
  const std::string pattern = NormalizeScreenPattern(text);
  if (pattern.empty()) {
    if (error) *error = "\"" + text + "\" is no number, prefix (digits and '*'), P or O";
    return false;
  }
  bool changed = false;
  return Rewrite(pattern, comment, true, &changed, error);
}

bool ScreenList::Remove(const std::string& text, bool* removed, std::string* error) {
  const std::string pattern = NormalizeScreenPattern(text);
  if (pattern.empty()) {
    if (error) *error = "\"" + text + "\" is no number, prefix (digits and '*'), P or O";
    return false;
  }
  bool changed = false;
  // *removed is false both when the entry was absent and when the edit failed; only the return
  // value tells the two apart.
  const bool ok = Rewrite(pattern, "", false, &changed, error);
  if (removed) *removed = changed;
  return ok;
}

}  // namespace tarvolin
