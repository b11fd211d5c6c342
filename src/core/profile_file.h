// Initialisation-file texts ("[Section]" then "key=value" lines): the phone-number format
// file and the "Options" section of the modem command sets. Section and key names compare
// without regard to case; lines starting with ';' are comments.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

// Command sets and behaviour files are small texts; a file beyond this size (bytes) is not
// read at all.
constexpr size_t kProfileFileLimit = 4 * 1024 * 1024;

enum class ProfileFileRead { kRead, kMissing, kTooLarge };
// Reads a whole initialisation file of at most kProfileFileLimit bytes. A larger file is
// refused with a line in the program log; a missing or unreadable one is kMissing (no log).
ProfileFileRead ReadProfileFile(const std::string& path, std::string* text);

// Entries of the section as "key=value" texts in file order (trimmed; comments and blank
// lines left out); empty when the section or the file is missing (or too large).
std::vector<std::string> ReadProfileSection(const std::string& path, const std::string& section);
std::vector<std::string> ProfileSectionFromText(const std::string& text, const std::string& section);

// The trimmed value of key, at most maxChars characters; def when the key is missing.
std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& def, size_t maxChars);
std::string ProfileStringFromText(const std::string& text, const std::string& section,
                                  const std::string& key, const std::string& def, size_t maxChars);

// The leading decimal number of the value (0 when it has none); def when the key is missing.
int ReadProfileInt(const std::string& path, const std::string& section, const std::string& key,
                   int def);
int ProfileIntFromText(const std::string& text, const std::string& section, const std::string& key,
                       int def);

// Sets key=value in the section (creating the file or the section); false on failure,
// and for a file too large to read (it is left as it is).
bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value);

}  // namespace tarvolin
