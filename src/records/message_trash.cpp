/*
 * Moves recordings into a trash folder of the data directory and back, and removes trashed files
 * once they are old enough. Neither direction replaces an existing file, and a trashed file's age
 * is its modification time, reset when it enters the trash.
 */
#include "records/message_trash.h"

#include "core/settings_store.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/file_pruning.h"
#include "platform/paths.h"
#include "records/new_messages.h"

namespace tarvolin {

namespace {

// Moves from to to without replacing a file at to: a second name, then the first one goes.
bool MoveWithoutReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (FileExists(to)) {
    *error = "a file is already at " + to;
    return false;
  }
  // Linking then unlinking never overwrites a file that appears at to; if unlinking fails the link
  // is removed so the recording stays only at from.
  if (LinkFile(from, to)) {
    if (RemoveFile(from)) return true;
    const std::string why = LastErrorText();
    RemoveFile(to);
    *error = "cannot remove " + from + ": " + why;
    return false;
  }
  // A file system without links: one rename (the check above keeps what is at to).
  if (ReplaceFile(from, to)) return true;
  *error = "cannot move " + from + " to " + to + ": " + LastErrorText();
  return false;
}

}  // namespace

std::string TrashFolder() { return GetDataDirectory(kTrashFolderName); }

std::string TrashPathOf(const std::string& recording) {
  // Only the file name is kept, so two recordings of the same name share one trash path and the
  // second move is refused while the first is there.
  return TrashFolder() + "/" + FileNameOf(NormalizeSeparators(recording));
}

bool IsInTrash(const std::string& recording) {
  return !recording.empty() && !FileExists(NormalizeSeparators(recording)) && FileExists(TrashPathOf(recording));
}

bool MoveToTrash(const std::string& recording, std::string* error) {
  const std::string path = NormalizeSeparators(recording);
  if (path.empty() || !FileExists(path)) {
    *error = "the message is not there";
    return false;
  }
  if (!MakeDirectories(TrashFolder())) {
    *error = "cannot make " + TrashFolder() + ": " + LastErrorText();
    return false;
  }
  const std::string trashed = TrashPathOf(recording);
  if (!MoveWithoutReplacing(path, trashed, error)) return false;
  // Its time in the trash counts from now.
  TouchFile(trashed);
  NewMessages state = NewMessages::ForDataDirectory();
  std::string ignored;
  // The trashed recording no longer counts as new; a failure here does not undo the move.
  state.MarkHeard(recording, &ignored);
  return true;
}

bool DeleteMessage(const std::string& recording, std::string* error) {
  if (!MoveToTrash(recording, error)) return false;
  // What the purge removes does not affect the result.
  PurgeTrash();
  return true;
}

bool RestoreFromTrash(const std::string& recording, std::string* error) {
  const std::string trashed = TrashPathOf(recording);
  if (recording.empty() || !FileExists(trashed)) {
    *error = "the message is not in the trash";
    return false;
  }
  // Refused if a file now occupies the recording's own path.
  return MoveWithoutReplacing(trashed, NormalizeSeparators(recording), error);
}

std::vector<std::string> PurgeTrash(std::chrono::seconds keep) {
  std::vector<std::string> purged;
  const int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t keep_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(keep).count();
  const std::string folder = TrashFolder();
  for (const std::string& name : ListFiles(folder, "")) {
    const std::string path = folder + "/" + name;
    const FileStamp stamp = StampOf(path);
    // With keep at 7 days (604,800 s), a file touched 8 days ago is removed; only removals that
    // succeed are listed.
    if (stamp.inode != 0 && now_ns - stamp.mtime_ns > keep_ns && RemoveFile(path)) purged.push_back(path);
  }
  return purged;
}

}  // namespace tarvolin
