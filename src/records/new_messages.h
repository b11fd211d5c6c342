// Which recorded messages are still new: a message is new from the moment its call is logged
// until it is first played (in the Sound Player, from the Caller Log, or by any other front
// end). The state lives in a small file of its own beside the caller log, "messages.new" in
// the data directory, so the caller log keeps its format.
//
// The file holds one recording path per line, oldest first, after a comment line. A path is
// kept as the bytes it has (no character-set conversion); a backslash, CR or LF in it is
// written as "\\", "\r" or "\n". Every change takes an exclusive flock on "messages.new.lock"
// and replaces the file by rename, so several processes (the engine, the desktop, a web view)
// may change it at the same time and readers never see half a file.
//
// No UI toolkit here: front ends watch the file with Changed() (or their own watcher on its
// modification time) and read it again.
#pragma once

#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace tarvolin {

constexpr const char* kNewMessagesFileName = "messages.new";

class NewMessages {
 public:
  // The state file at path; its lock file is path + ".lock".
  explicit NewMessages(std::string path);
  // The state file of the installation: "messages.new" in the data directory (looked up now).
  static NewMessages ForDataDirectory();

  const std::string& Path() const { return path_; }

  // The new messages' recording paths, oldest first; none when the file is missing.
  std::vector<std::string> List() const;
  size_t Count() const;
  bool IsNew(const std::string& recording) const;

  // Adds recordings as new (those already listed stay where they are). false with the
  // reason in *error when the file cannot be written; the state is then unchanged.
  bool Add(const std::vector<std::string>& recordings, std::string* error);
  // The message was played: it is no longer new. A path that is not listed changes nothing.
  bool MarkHeard(const std::string& recording, std::string* error);
  // Makes a message new again (appended at the end when it was not listed).
  bool MarkUnheard(const std::string& recording, std::string* error);

  // True when the file changed (was written, replaced, created or removed) since the last
  // call, or since construction. For polling front ends: cheap (one stat).
  bool Changed();

 private:
  template <typename Change>
  bool Update(Change change, std::string* error);

  std::string path_;
  FileStamp seen_;
};

// One entry of a call's recordings list: "<seconds>|<path>", or a path alone (seconds -1).
struct RecordingEntry {
  int seconds = -1;
  std::string path;
};
// The entries of a recordings list ("<seconds>|<path>" joined by '?'), in order; entries
// without a path are left out.
std::vector<RecordingEntry> ParseRecordingList(const std::string& recordings);
// The paths of a call's recordings list, in order.
std::vector<std::string> RecordingPaths(const std::string& recordings);

// The file's text for a list of paths, and the list read back from such a text.
std::string FormatNewMessages(const std::vector<std::string>& recordings);
std::vector<std::string> ParseNewMessages(const std::string& text);

}  // namespace tarvolin
