/*
 * Parses initialisation-file text into trimmed lines, tracks which "[Section]" header each line
 * falls under, and finds keys within that section. Each Read* function loads the file through
 * ReadProfileFile and passes the text to the matching *FromText function, so a missing or
 * too-large file gives the default or an empty result. WriteProfileString edits the list of lines
 * in memory and then writes every line back with CRLF endings.
 */
#include "core/profile_file.h"

#include <cstdlib>
#include <optional>

#include "core/program_log.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so CRLF files read like LF files.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // The loop runs once more at the end of the text, so "a\nb\n" gives "a", "b" and "", and an
  // empty text gives one empty line.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trim(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
  }
  return lines;
}

// The section name of a header line, or nothing.
std::optional<std::string> HeaderName(const std::string& line) {
  // Takes the text between '[' and the first ']' and ignores anything after it: "[ Options ]x"
  // gives "Options".
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(std::string_view(line).substr(1, close - 1));
}

// The key is split at the first '=', so a value may itself hold '='; the first matching entry wins
// and later duplicates are ignored.
std::optional<std::string> Lookup(const std::string& text, const std::string& section,
                                  const std::string& key) {
  for (const std::string& entry : ProfileSectionFromText(text, section)) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsNoCase(Trim(std::string_view(entry).substr(0, eq)), key))
      return Trim(std::string_view(entry).substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

ProfileFileRead ReadProfileFile(const std::string& path, std::string* text) {
  text->clear();
  // One byte more than the limit tells a file at the limit from a larger one.
  if (!ReadFileHead(path, kProfileFileLimit + 1, text)) return ProfileFileRead::kMissing;
  // ReadFileHead read at most limit+1 bytes, so more than the limit means the file is larger.
  if (text->size() > kProfileFileLimit) {
    text->clear();
    Log("File \"%s\" is larger than %zu bytes and is not read.", path.c_str(), kProfileFileLimit);
    return ProfileFileRead::kTooLarge;
  }
  return ProfileFileRead::kRead;
}

std::vector<std::string> ProfileSectionFromText(const std::string& text, const std::string& section) {
  std::vector<std::string> entries;
  bool inside = false;
  for (const std::string& line : Lines(text)) {
    if (auto name = HeaderName(line)) {
      // Every header switches the state, so a section that appears twice contributes the entries
      // of both parts.
      inside = EqualsNoCase(*name, section);
      continue;
    }
    if (!inside || line.empty() || line[0] == ';') continue;
    entries.push_back(line);
  }
  return entries;
}

std::vector<std::string> ReadProfileSection(const std::string& path, const std::string& section) {
  std::string text;
  if (ReadProfileFile(path, &text) != ProfileFileRead::kRead) return {};
  return ProfileSectionFromText(text, section);
}

std::string ProfileStringFromText(const std::string& text, const std::string& section,
                                  const std::string& key, const std::string& def, size_t maxChars) {
  auto value = Lookup(text, section, key);
  return Truncated(value ? *value : def, maxChars);
}

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& def, size_t maxChars) {
  std::string text;
  if (ReadProfileFile(path, &text) != ProfileFileRead::kRead) return Truncated(def, maxChars);
  return ProfileStringFromText(text, section, key, def, maxChars);
}

int ProfileIntFromText(const std::string& text, const std::string& section, const std::string& key,
                       int def) {
  auto value = Lookup(text, section, key);
  if (!value) return def;
  // strtol stops at the first non-digit: "12 s" gives 12.
  return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
}

int ReadProfileInt(const std::string& path, const std::string& section, const std::string& key,
                   int def) {
  std::string text;
  if (ReadProfileFile(path, &text) != ProfileFileRead::kRead) return def;
  return ProfileIntFromText(text, section, key, def);
}

bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  std::string text;
  // A missing file leaves text empty, and the file is then created with the new section.
  if (ReadProfileFile(path, &text) == ProfileFileRead::kTooLarge) return false;
  std::vector<std::string> lines = TextLines(text);
  const std::string entry = key + "=" + value;
  bool inside = false, done = false;
  size_t section_end = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string line = Trim(lines[i]);
    if (auto name = HeaderName(line)) {
      // Only the first occurrence of the section is searched; the next header ends the scan.
      if (inside) break;
      inside = EqualsNoCase(*name, section);
      if (inside) section_end = i + 1;
      continue;
    }
    if (!inside) continue;
    // section_end tracks the line after the last real entry (or the header), so a new key goes
    // before trailing blank and comment lines.
    if (!line.empty() && line[0] != ';') section_end = i + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsNoCase(Trim(std::string_view(line).substr(0, eq)), key)) {
      // The replaced line loses its indentation, and the key takes the caller's spelling.
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (section_end == std::string::npos) {
      // Separates the new section from earlier text with a blank line.
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back("[" + section + "]");
      lines.push_back(entry);
    } else {
      // For "[A]", "x=1", "", "[B]" and a new key y in A, section_end is 2, giving "[A]", "x=1",
      // "y=...", "", "[B]".
      lines.insert(lines.begin() + static_cast<long>(section_end), entry);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return WriteWholeFile(path, out);
}

}  // namespace tarvolin
