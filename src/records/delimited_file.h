// The comma- or semicolon-separated text files of the call records (the caller log and the
// phone book): one reader for both, and the field escape their writers use.
//
// Reading rules:
// - The separator is chosen over the whole text: +1 for every ',' and -1 for every ';'
//   that is not escaped (below); a total below 1 selects ';', otherwise ','.
// - A run of CR and LF characters ends a record; empty lines give no record.
// - A field beginning with '"', '\'' or '`' is quoted: it runs to the next occurrence of
//   the same character (separators and line breaks inside are kept, backslashes are
//   plain); after it, spaces, one separator and further spaces are skipped.
// - Any other field runs to the next separator, CR, LF or the end. Inside it, a backslash
//   followed by a backslash, a quote character, ',', ';', CR or LF stands for that second
//   character alone; any other backslash is kept as it is.
// - Fields are what lies between separators; an empty text after the last separator of a
//   record is not a field (so "a,b," has two fields and "a,,b" three).
// - At most kMaxDelimitedFields fields of a record are kept; later ones are read over.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

constexpr size_t kMaxDelimitedFields = 127;

// Called for every record with its index (0 for the first) and its fields (at least one).
// A result below 1 stops reading.
using DelimitedRecordCallback = std::function<int(int index, const std::vector<std::string>& fields)>;

// Reads the file at path and hands every record to callback. A missing or empty file gives
// no records. Returns the number of records handed over.
int ReadDelimitedFile(const std::string& path, const DelimitedRecordCallback& callback);

// The same over text already in memory.
int ReadDelimitedText(std::string_view text, const DelimitedRecordCallback& callback);

// The separator the reader chooses for text: ',' or ';'.
char ChooseSeparator(std::string_view text);

// A field's text as an unquoted field that the reader gives back unchanged: a backslash, a
// ',', a ';', a CR or an LF gets a backslash in front, and so does a quote character at
// its start.
std::string EscapeDelimitedField(std::string_view text);

}  // namespace tarvolin
