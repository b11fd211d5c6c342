/*
 * Tracks which recordings are still unplayed, as a list of paths in a small text file. Every read
 * goes to the file again, so Count and IsNew each parse it anew. Every change goes through Update,
 * which holds the lock file while it reads the list, edits it and writes it back, so two processes
 * cannot overwrite each other's edits. Changed compares the file's stamp with the one kept from
 * the last call. ParseRecordingList and RecordingPaths split a call's recordings field into its
 * paths.
 */
#include "records/new_messages.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/settings_store.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

constexpr const char* kHeader = "# Tarvolin: recordings not played yet, one per line\n";

// Escapes the backslash first, so a path holding a real LF becomes "\n" and one holding a
// backslash followed by n becomes "\\n"; both read back unchanged.
std::string EscapePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapePath(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash as the last character has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    // An unknown escape such as "\x" gives the character alone ("x").
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

bool Listed(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

std::string FormatNewMessages(const std::vector<std::string>& recordings) {
  std::string text = kHeader;
  for (const std::string& path : recordings) {
    text += EscapePath(path);
    text += '\n';
  }
  return text;
}

std::vector<std::string> ParseNewMessages(const std::string& text) {
  std::vector<std::string> list;
  for (const std::string& line : SplitText(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    std::string path = UnescapePath(line);
    // A path listed twice is kept once, at its first place.
    if (!Listed(list, path)) list.push_back(std::move(path));
  }
  return list;
}

std::vector<RecordingEntry> ParseRecordingList(const std::string& recordings) {
  std::vector<RecordingEntry> entries;
  // "12|/a.wav?/b.wav" gives {12, "/a.wav"} and {-1, "/b.wav"}; seconds that are not a number read
  // as 0.
  for (const std::string& entry : SplitText(recordings, '?')) {
    const size_t bar = entry.find('|');
    RecordingEntry e;
    if (bar == std::string::npos) {
      e.path = entry;
    } else {
      e.seconds = std::atoi(entry.substr(0, bar).c_str());
      e.path = entry.substr(bar + 1);
    }
    if (!e.path.empty()) entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<std::string> RecordingPaths(const std::string& recordings) {
  std::vector<std::string> paths;
  for (RecordingEntry& e : ParseRecordingList(recordings)) paths.push_back(std::move(e.path));
  return paths;
}

NewMessages::NewMessages(std::string path) : path_(std::move(path)), seen_(StampOf(path_)) {}

NewMessages NewMessages::ForDataDirectory() { return NewMessages(GetDataDirectory(kNewMessagesFileName)); }

std::vector<std::string> NewMessages::List() const {
  std::string text;
  if (!ReadWholeFile(path_, &text)) return {};
  return ParseNewMessages(text);
}

size_t NewMessages::Count() const { return List().size(); }

bool NewMessages::IsNew(const std::string& recording) const { return Listed(List(), recording); }

template <typename Change>
bool NewMessages::Update(Change change, std::string* error) {
  FileLock lock;
  // The lock is held until it goes out of scope, across the read and the write, so the list is
  // edited as it is on disk now.
  if (!lock.Lock(path_ + ".lock", 0640, error)) return false;
  std::vector<std::string> list = List();
  // A change that alters nothing leaves the file untouched and still counts as success.
  if (!change(&list)) return true;  // nothing to change
  if (!WriteWholeFile(path_, FormatNewMessages(list), 0640)) {
    if (error) *error = path_ + ": " + LastErrorText();
    return false;
  }
  return true;
}

bool NewMessages::Add(const std::vector<std::string>& recordings, std::string* error) {
  return Update(
      [&](std::vector<std::string>* list) {
        bool changed = false;
        for (const std::string& path : recordings) {
          if (path.empty() || Listed(*list, path)) continue;
          list->push_back(path);
          changed = true;
        }
        return changed;
      },
      error);
}

bool NewMessages::MarkHeard(const std::string& recording, std::string* error) {
  return Update(
      [&](std::vector<std::string>* list) {
        auto it = std::find(list->begin(), list->end(), recording);
        if (it == list->end()) return false;
        list->erase(it);
        return true;
      },
      error);
}

bool NewMessages::MarkUnheard(const std::string& recording, std::string* error) {
  return Add({recording}, error);
}

bool NewMessages::Changed() {
  const FileStamp now = StampOf(path_);
  // Any difference in the stamp counts, so a file that was removed or created also reports a
  // change.
  if (now == seen_) return false;
  seen_ = now;
  return true;
}

}  // namespace tarvolin
