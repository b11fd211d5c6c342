// Modem command set files ("<type>.mdm"): sections of command lines, the split of a command
// line into command and expected reply, and the bytes a command text stands for.
//
// A section starts after the first line that begins with "[Name]" (blanks before it allowed,
// found without regard to case) and its blanks, and ends before the first line that begins with "[". Its lines have
// tabs turned into spaces, runs of spaces collapsed and ends trimmed; empty lines are
// dropped. An absent section (no list) differs from an empty one (an empty list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin {

constexpr size_t kCommandPartMax = 127;  // characters kept of a command and of a reply

// The section of a command set text; nullopt when the header is absent.
std::optional<std::vector<std::string>> SectionFromText(const std::string& text, const std::string& section);

// Reads the file and returns the section; nullopt when the section is absent, or when the
// file cannot be read (logged as "File not found").
std::optional<std::vector<std::string>> ReadSection(const std::string& section, const std::string& path);

// A command line split at its last "=": both parts trimmed of blanks and cut to
// kCommandPartMax characters. False when there is no "=" or a part is empty.
struct CommandLine {
  std::string command;
  std::string reply;
};
bool SplitCommandLine(const std::string& line, CommandLine* out);

// The bytes sent for a command text: blanks dropped, "<n>", "<Hn>", "<Bn>" (and "<HBn>")
// as one byte, "{vsr}" as the sample rate, "{vbs}" as the codec's bits per sample, "{bdr}"
// as the port's speed in units of 2400 bit/s (0 when unknown), every other character as
// itself, then a carriage return. ("{vsm}" is replaced by the command engine before.)
std::string EncodeCommand(const std::string& command, int sampleRate, const std::string& codecName,
                          uint32_t baudRate = 0);

// Number of DLE bytes among the first 256 bytes of an encoded command.
int CountDleBytes(const std::string& bytes);

// A scoring line of the "Identifier" section: "<weight> = <command line>". The weight is 0
// when the line does not begin with a digit; rest is the command line after the "=" (empty
// when no "=" follows the weight).
struct ScoringLine {
  int weight = 0;
  bool has_command = false;
  std::string command_line;
};
ScoringLine ParseScoringLine(const std::string& line);

}  // namespace tarvolin
