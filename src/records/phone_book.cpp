/*
 * Reads and writes the phone book and looks caller numbers up in it. ReadDelimitedFile hands each
 * record's fields to a callback; the lookup stops at the first matching number, while loading
 * keeps every record. Saving formats all the entries first, then moves the old book aside as the
 * backup, then writes the new book. The Clean functions tidy cells the user has edited.
 */
#include "records/phone_book.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/settings_store.h"
#include "core/text.h"
#include "platform/paths.h"
#include "records/delimited_file.h"

namespace tarvolin {

bool PhoneNumbersMatch(const std::string& a, const std::string& b) {
  if (a.size() < 5 || b.size() < 5) return false;
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  // With a = "5551234" and b = "15551234", the last 7 characters of b are compared with a and
  // match.
  return longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

bool LookupCallerName(const std::string& bookPath, const std::string& number, std::string* name) {
  if (number.size() < 4) return false;
  bool found = false;
  ReadDelimitedFile(bookPath, [&](int, const std::vector<std::string>& fields) {
    // Field 0 is the name, so the numbers are read from field 1 up to 63 or the record's end,
    // whichever comes first.
    const size_t last = std::min(fields.size(), kPhoneBookLookupFields);
    for (size_t i = 1; i < last; ++i) {
      if (PhoneNumbersMatch(number, fields[i])) {
        *name = TruncatedText(fields[0], kPhoneBookNameMax);
        found = true;
        // Returning 0 after the first match keeps that entry's name; 1 goes on to the next record.
        return 0;
      }
    }
    return 1;
  });
  return found;
}

void PhoneBookLookup::LookupCallerName(const std::string& number, std::string* name) {
  if (!name) return;
  // A null name is ignored, and the book's path is looked up again on every call.
  tarvolin::LookupCallerName(GetDataDirectory(kPhoneBookFileName), number, name);
}

std::vector<PhoneBookEntry> LoadPhoneBook(const std::string& bookPath) {
  std::vector<PhoneBookEntry> entries;
  ReadDelimitedFile(bookPath, [&](int, const std::vector<std::string>& fields) {
    PhoneBookEntry entry;
    for (size_t i = 0; i < kPhoneBookColumns && i < fields.size(); ++i) entry[i] = fields[i];
    entries.push_back(std::move(entry));
    return 1;
  });
  return entries;
}

std::string FormatPhoneBookLine(const PhoneBookEntry& entry) {
  std::string line;
  bool any = false;
  for (size_t i = 0; i < kPhoneBookColumns; ++i) {
    if (i > 0) line += ',';
    std::string cell = Truncated(entry[i], kPhoneBookCellMax);
    // A cell counts as filled only after it has been cut, so an entry of empty cells gives no
    // line.
    any = any || !cell.empty();
    line += EscapeDelimitedField(cell);
  }
  if (!any) return "";
  return line + "\r\n";
}

bool SavePhoneBook(const std::string& directory, const std::vector<PhoneBookEntry>& entries, std::string* error) {
  const std::string book = directory + kPhoneBookFileName;
  const std::string backup = directory + kPhoneBookBackupName;
  std::string text;
  for (const PhoneBookEntry& entry : entries) text += FormatPhoneBookLine(entry);

  // The backup only changes when there is a book to keep: after a save that could not
  // write the new book, the backup is the one copy left.
  std::error_code ec;
  // symlink_status does not follow a link, so a link at the book's path is itself moved to the
  // backup.
  if (std::filesystem::exists(std::filesystem::symlink_status(book, ec))) {
    std::filesystem::rename(book, backup, ec);
    if (ec) {
      if (error) *error = "cannot rename " + book + " to " + backup + ": " + ec.message();
      return false;
    }
  }
  if (!WriteWholeFile(book, text, 0640)) {
    if (error) *error = "cannot write " + book + ": " + LastErrorText();
    return false;
  }
  return true;
}

std::string CleanNameCell(const std::string& text) {
  // Trims spaces at both ends of what CollapseBlanks gives; all blanks gives "".
  std::string name = CollapseBlanks(text);
  size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

std::string CleanNumberCell(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

}  // namespace tarvolin
