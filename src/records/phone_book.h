// The phone book: "pbook.csv" in the data directory maps caller numbers to names.
//
// One entry per line (CR LF), ten fields separated by ',': the name, then nine phone
// numbers (digits only) in the order General, Cell, Home, Office, Fax and four Other. No
// header line; an entry whose ten fields are all empty is not written. Fields carry the
// backslash escape of the delimited-text reader, so "Smith, John" is stored as
// "Smith\, John". Saving keeps the previous file as "pbook.bak".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "devices/device_hooks.h"

namespace tarvolin {

constexpr const char* kPhoneBookFileName = "pbook.csv";
constexpr const char* kPhoneBookBackupName = "pbook.bak";
constexpr size_t kPhoneBookColumns = 10;
constexpr size_t kPhoneBookCellMax = 511;     // characters of a cell that are saved
constexpr size_t kPhoneBookLookupFields = 64;  // the lookup checks fields 2 to 64
constexpr size_t kPhoneBookNameMax = 31;       // characters of a name the lookup hands out

// Name, then the nine numbers.
using PhoneBookEntry = std::array<std::string, kPhoneBookColumns>;

// Two numbers match when both have at least 5 characters and the shorter one is the end of
// the longer one (5551234 matches 15551234 and 0015551234).
bool PhoneNumbersMatch(const std::string& a, const std::string& b);

// Looks number up in the book at bookPath: the first entry with a matching number in its
// fields 2 to 64 gives its name, cut to 31 characters (an empty name clears *name).
// Returns true on a match; otherwise *name is left as it was. A number shorter than 4
// characters, or a missing book, never matches.
bool LookupCallerName(const std::string& bookPath, const std::string& number, std::string* name);

// The device's name lookup over "pbook.csv" in the data directory (looked up every time).
class PhoneBookLookup : public CallerNameLookup {
 public:
  void LookupCallerName(const std::string& number, std::string* name) override;
};

// The entries of the book at bookPath in file order: one per record, its first ten fields
// (missing ones empty, further ones ignored). A missing book gives none.
std::vector<PhoneBookEntry> LoadPhoneBook(const std::string& bookPath);

// The line of an entry with its CR LF: each cell cut to 511 characters and escaped, joined
// by ','. "" for an entry whose cells are all empty.
std::string FormatPhoneBookLine(const PhoneBookEntry& entry);

// Saves the entries as "pbook.csv" in directory (ending in '/'). An existing "pbook.csv"
// first becomes "pbook.bak" (replacing the previous backup); the new file is written whole
// and put in place without following a symbolic link. Returns false, with the reason in
// *error, when the backup cannot be made or the new book cannot be written; the previous
// book is then kept as "pbook.bak" (or still as "pbook.csv" when the backup failed).
bool SavePhoneBook(const std::string& directory, const std::vector<PhoneBookEntry>& entries, std::string* error);

// What an edited cell keeps: a name is trimmed and its inner runs of blanks become one
// space; a number keeps only its digits ("+1 (555) 123-4567" gives "15551234567").
std::string CleanNameCell(const std::string& text);
std::string CleanNumberCell(const std::string& text);

}  // namespace tarvolin
