// The display form of phone numbers: a table of "pattern=format" entries from the
// "Phone_Number_Format" section of tarvolin.cfg beside the program (written with the default
// table when it is missing or empty).
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

// Rewrites text into its display form by the table of tarvolin.cfg (written with the default
// table when missing or empty).
void FormatPhoneNumber(std::string& text);
// The format table as "pattern=format" entries (loads it on first use).
std::vector<std::string> PhoneNumberFormats();
// Applies one table to a number (the matching rules, without any file).
std::string ApplyPhoneNumberFormats(const std::string& number, const std::vector<std::string>& table);
extern const char* const kDefaultPhoneNumberFormats[11];

// For tests: forget the loaded table, so that the next use reads the file again.
void ResetPhoneNumberFormats();

}  // namespace tarvolin
