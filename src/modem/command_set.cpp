/*
 * Reads sections of command set text and turns their lines into the parts the command engine uses.
 * SectionFromText finds a header at a line start and cleans each line below it, and ReadSection
 * does the same for a file read through the profile reader. SplitCommandLine cuts a line into a
 * command and its expected reply, and EncodeCommand turns a command text into the bytes sent,
 * ending in a carriage return. ParseScoringLine reads the weight and command line of an
 * "Identifier" line, and CountDleBytes counts the DLE bytes of an encoded command. No function
 * keeps state between calls.
 */
#include "modem/command_set.h"

#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/text.h"
#include "voice/codec_registry.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Used for both parts of a command line; an all-blank text gives an empty string, which
// SplitCommandLine then rejects.
std::string TrimBlanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The value of a digit or letter (0-9, A-Z as 10-35), -1 for any other character.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Lowercase letters count as their capitals, so "<Hff>" reads as 255.
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// A section line: tabs as spaces, runs of spaces as one, ends trimmed.
std::string CleanLine(const std::string& raw) {
  std::string line;
  for (char c : raw) {
    if (c == '\t') c = ' ';
    // A space is skipped while the line is still empty or already ends in one, so leading blanks
    // go and "a \t b" becomes "a b"; only a single trailing space can remain, which the loop below
    // removes.
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line.push_back(c);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::vector<std::string>> SectionFromText(const std::string& text, const std::string& section) {
  const std::string header = "[" + section + "]";
  // A header counts only at the start of a line (after blanks); the same text inside a
  // line of prose is no header.
  size_t found = std::string::npos;
  // Each pass checks one line: leading spaces and tabs are skipped and the header is compared,
  // then the two loops below move past the line's text and all its line ends, so runs of blank
  // lines pass in one step.
  for (size_t line = 0; line < text.size() && found == std::string::npos;) {
    size_t at = line;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (text.size() - at >= header.size() &&
        EqualsNoCase(std::string_view(text).substr(at, header.size()), header))
      found = at;
    while (line < text.size() && !IsLineEnd(text[line])) ++line;
    while (line < text.size() && IsLineEnd(text[line])) ++line;
  }
  if (found == std::string::npos) return std::nullopt;
  size_t begin = found + header.size();
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::vector<std::string> lines;
  // A header followed only by blanks, or directly by another header, gives an empty section, not
  // nullopt.
  if (begin >= text.size() || text[begin] == '[') return lines;
  size_t end = begin;
  while (end < text.size() && !(text[end] == '[' && IsLineEnd(text[end - 1]))) ++end;
  size_t pos = begin;
  while (pos < end) {
    size_t stop = pos;
    while (stop < end && !IsLineEnd(text[stop])) ++stop;
    std::string line = CleanLine(text.substr(pos, stop - pos));
    if (!line.empty()) lines.push_back(line);
    // Stepping one character past the line end leaves an empty piece for the LF of a CR LF pair;
    // CleanLine makes it empty and it is dropped.
    pos = stop + 1;
  }
  return lines;
}

std::optional<std::vector<std::string>> ReadSection(const std::string& section, const std::string& path) {
  std::string text;
  ProfileFileRead read = ReadProfileFile(path, &text);
  // Only a missing file is logged; other read failures return nullopt without a log line.
  if (read != ProfileFileRead::kRead) {
    if (read == ProfileFileRead::kMissing) Log("File not found: \"%s\"", path.c_str());
    return std::nullopt;
  }
  return SectionFromText(text, section);
}

bool SplitCommandLine(const std::string& line, CommandLine* out) {
  // The last "=" is used so a command that holds "=" keeps it: "AT+VSM=? = OK" splits into
  // "AT+VSM=?" and "OK".
  size_t eq = line.rfind('=');
  if (eq == std::string::npos) return false;
  std::string command = Truncated(TrimBlanks(line.substr(0, eq)), kCommandPartMax);
  std::string reply = Truncated(TrimBlanks(line.substr(eq + 1)), kCommandPartMax);
  if (command.empty() || reply.empty()) return false;
  // With out null the call only checks the line's form.
  if (out) {
    out->command = command;
    out->reply = reply;
  }
  return true;
}

std::string EncodeCommand(const std::string& command, int sampleRate, const std::string& codecName,
                          uint32_t baudRate) {
  std::string out;
  const size_t n = command.size();
  size_t i = 0;
  while (i < n) {
    char c = command[i];
    // Blanks are dropped outside the byte forms too, so "AT Z" is sent as "ATZ".
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == '<') {
      size_t j = i + 1;
      int base = 10;
      if (j < n && (command[j] == 'H' || command[j] == 'h')) {
        base = 16;
        ++j;
        if (j < n && (command[j] == 'B' || command[j] == 'b')) {
          base = 2;
          ++j;
        }
      } else if (j < n && (command[j] == 'B' || command[j] == 'b')) {
        base = 2;
        ++j;
      }
      uint32_t value = 0;
      // Blanks between digits are skipped and the first character that is no digit of the base
      // ends the number: "<H1A>" gives 26, "<B101>" gives 5; only the low 8 bits are sent, so
      // "<300>" sends 44.
      for (; j < n; ++j) {
        if (IsBlank(command[j])) continue;
        int d = DigitValue(command[j]);
        if (d < 0 || d >= base) break;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
      }
      if (j < n && command[j] == '>') {
        out.push_back(static_cast<char>(value & 0xFF));
        i = j + 1;
      } else {
        out.push_back('<');
        ++i;
      }
      continue;
    }
    // Only the three placeholders below are replaced; any other "{" falls through and is sent as
    // itself.
    if (c == '{') {
      std::string_view rest = std::string_view(command).substr(i);
      if (StartsWithNoCase(rest, "{vsr}")) {
        out += std::to_string(sampleRate);
        i += 5;
        continue;
      }
      if (StartsWithNoCase(rest, "{bdr}")) {
        // Whole units only: 9600 gives "4", 115200 gives "48", and any speed below 2400 gives "0".
        out += std::to_string(baudRate / 2400);
        i += 5;
        continue;
      }
      if (StartsWithNoCase(rest, "{vbs}")) {
        out += std::to_string(CodecBitsPerSample(codecName.c_str()));
        i += 5;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  out.push_back('\r');
  return out;
}

int CountDleBytes(const std::string& bytes) {
  int count = 0;
  // Bytes past the first 256 are not counted.
  for (size_t i = 0; i < bytes.size() && i < 256; ++i)
    if (bytes[i] == 0x10) ++count;
  return count;
}

ScoringLine ParseScoringLine(const std::string& line) {
  ScoringLine result;
  size_t i = 0;
  // A line that does not start with a digit gives weight 0 and no command.
  if (line.empty() || line[0] < '0' || line[0] > '9') return result;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    result.weight = result.weight * 10 + (line[i] - '0');
    // The cap is applied after each digit, so a long run of digits cannot overflow the int.
    if (result.weight > 1000000) result.weight = 1000000;
    ++i;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  // For "10 = ATI=OK" the weight is 10 and command_line is "ATI=OK", which SplitCommandLine later
  // splits at its last "="; without an "=" has_command stays false.
  if (i < line.size() && line[i] == '=') {
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    result.has_command = true;
    result.command_line = line.substr(i);
  }
  return result;
}

}  // namespace tarvolin
