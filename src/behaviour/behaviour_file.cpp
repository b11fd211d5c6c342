/*
 * Finds a behaviour section in a file's text and splits its statements. FindBehaviourSection
 * locates the first "[name]" anywhere in the text, case-insensitively, takes the body up to the
 * next line that starts with '[', and passes it to NormaliseSectionBody. ParseBehaviourLine then
 * splits each normalised line into action, variable and parameter. ListBehaviourSections scans
 * only line starts, so it can list a header that the search would match elsewhere first.
 */
#include "behaviour/behaviour_file.h"

#include <cerrno>

#include "behaviour/name_template.h"
#include "core/program_log.h"
#include "core/text.h"
#include "devices/device.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Only ASCII letters are folded; other bytes, including UTF-8 sequences, must match exactly.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Position of the first case-insensitive occurrence of pattern in text (NUL bytes included).
size_t FindNoCase(const std::string& text, const std::string& pattern) {
  // An empty pattern never matches, so an empty section name still finds "[]" only through the
  // brackets.
  if (pattern.empty() || pattern.size() > text.size()) return std::string::npos;
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() && Lower(text[i + k]) == Lower(pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> NormaliseSectionBody(const std::string& body) {
  std::vector<std::string> lines;
  std::string line;
  auto finish = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  for (char c : body) {
    if (IsLineEnd(c)) {
      finish();
      continue;
    }
    if (c == '\t') c = ' ';
    // Leading spaces are never stored and runs collapse to one, so finish only has to trim a
    // single trailing space; "\t a  b \r\n" becomes "a b".
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line.push_back(c);
  }
  finish();
  return lines;
}

std::vector<std::string> ListBehaviourSections(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    size_t start = pos;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    if (start < end && text[start] == '[') {
      // The search for ']' may run past the line end, so close < end keeps a header on one line.
      const size_t close = text.find(']', start + 1);
      if (close != std::string::npos && close < end) {
        std::string name = text.substr(start + 1, close - start - 1);
        bool seen = false;
        // Keeps the first spelling, matching FindNoCase, which also takes the first header.
        for (const std::string& other : names) seen = seen || EqualsNoCase(other, name);
        if (!seen) names.push_back(std::move(name));
      }
    }
    pos = end;
    while (pos < text.size() && IsLineEnd(text[pos])) ++pos;
  }
  return names;
}

std::optional<std::vector<std::string>> FindBehaviourSection(const std::string& text,
                                                             const std::string& sectionName) {
  const std::string header = "[" + sectionName + "]";
  size_t pos = FindNoCase(text, header);
  if (pos == std::string::npos) return std::nullopt;
  pos += header.size();
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  // A header followed only by blanks or another header gives an empty list, not nullopt, so the
  // caller sees the section as existing.
  if (pos >= text.size() || text[pos] == '[') return std::vector<std::string>{};
  size_t end = pos;
  while (end < text.size()) {
    if (IsLineEnd(text[end])) {
      size_t after = end;
      while (after < text.size() && IsLineEnd(text[after])) ++after;
      // Only a '[' right after the line breaks ends the body; an indented "[x]" stays inside the
      // section as a statement line.
      if (after < text.size() && text[after] == '[') break;
      end = after;
    } else {
      ++end;
    }
  }
  return NormaliseSectionBody(text.substr(pos, end - pos));
}

std::optional<std::vector<std::string>> ReadBehaviourSection(const std::string& path,
                                                             const std::string& sectionName) {
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    const std::string error = LastErrorText();
    Log("%s: %s", error.c_str(), path.c_str());
    Log("File not found: \"%s\"", path.c_str());
    return std::nullopt;
  }
  // An empty file is reported the same way as a missing one.
  if (text.empty()) {
    Log("File not found: \"%s\"", path.c_str());
    return std::nullopt;
  }
  return FindBehaviourSection(text, sectionName);
}

bool ParseBehaviourLine(Device* device, const VariableTable* variables, const std::string& line,
                        BehaviourStatement* out) {
  size_t pos = 0;
  auto skip = [&] {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
  };
  auto read_name = [&](std::string* name) {
    name->clear();
    // A name longer than kStatementNameMax is cut, and its next character then fails the following
    // expect.
    while (pos < line.size() && IsNameChar(line[pos]) && name->size() < kStatementNameMax)
      name->push_back(line[pos++]);
  };
  auto expect = [&](char c) {
    if (pos < line.size() && line[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  BehaviourStatement s;
  skip();
  read_name(&s.action);
  skip();
  // Each step runs only when the previous one matched, so pos stops at the first character out of
  // place.
  bool ok = expect('=');
  if (ok) {
    skip();
    ok = expect('{');
  }
  if (ok) {
    skip();
    read_name(&s.variable);
    skip();
    ok = expect('}');
  }
  if (ok) {
    skip();
    ok = expect('=');
  }
  if (!ok) {
    if (device) {
      // Quotes the line from pos, the point where parsing stopped.
      Log("%s: Error in BHV file: \"%s\" <BHV>", device->GetName().c_str(), line.c_str() + pos);
    }
    return false;
  }
  skip();
  const std::string rest = line.substr(pos);
  // The rest after the second '=' and its blanks; trailing spaces were already dropped by
  // normalisation.
  s.parameter = (device && variables) ? ExpandTemplate(device, variables, rest) : rest;
  *out = std::move(s);
  return true;
}

}  // namespace tarvolin
