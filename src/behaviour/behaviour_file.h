// The behaviour file format: sections "[<direction>_<key path>]" of statements
// "<action>={<variable>}=<parameter>". The file is read afresh for every pass of a run, so
// an edit takes effect on the next pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvolin {

class Device;
class VariableTable;

constexpr size_t kStatementNameMax = 128;

// One parsed statement.
struct BehaviourStatement {
  std::string action;
  std::string variable;
  std::string parameter;  // expanded when parsed with a device and a variable table
};

// Reads the whole file and returns the normalised lines of the section (possibly none), or
// nothing when the file cannot be read, is empty, or has no such section. The header is
// found as the first occurrence of "[<sectionName>]" anywhere in the text, compared without
// regard to case. Logs "<error text>: <path>" and "File not found: "<path>"" for a file that
// cannot be read (only the second line for an empty file).
std::optional<std::vector<std::string>> ReadBehaviourSection(const std::string& path,
                                                             const std::string& sectionName);

// The section of text (the whole file) as above, without any file access or messages.
std::optional<std::vector<std::string>> FindBehaviourSection(const std::string& text,
                                                             const std::string& sectionName);

// The names of the section headers of a file's text, in file order: a header is a line whose
// first non-blank character is '[' and which holds a ']' later on; the name is the text
// between them. A name that occurs again (compared without regard to case) is listed once,
// since only its first section is ever read.
std::vector<std::string> ListBehaviourSections(const std::string& text);

// Splits a section body into lines: runs of CR/LF end a line, tabs become spaces, runs of
// spaces become one, spaces at either end are dropped, empty lines are dropped.
std::vector<std::string> NormaliseSectionBody(const std::string& body);

// Splits one statement. With a device and a variable table the parameter is expanded
// (ExpandTemplate); otherwise it is copied unchanged. A malformed statement returns false;
// with a device it logs "<device>: Error in BHV file: "<rest of the line>" <BHV>" quoting the
// line from where parsing stopped.
bool ParseBehaviourLine(Device* device, const VariableTable* variables, const std::string& line,
                        BehaviourStatement* out);

}  // namespace tarvolin
