// Deleted messages: a deleted recording moves to the "trash" folder of the data directory,
// where it stays 30 days before it is purged. Its caller-log line stays as it was (its path
// then names a missing file, which every reader of the log already meets when a recording
// was removed by hand); restoring moves the file back to that path. A recording in the
// trash is found by its file name, which the recorder makes unique.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarvolin {

constexpr const char* kTrashFolderName = "trash";
constexpr std::chrono::hours kTrashKeep{24 * 30};

// The trash folder of the data directory (looked up now).
std::string TrashFolder();
// Where the recording at path lies while it is in the trash.
std::string TrashPathOf(const std::string& recording);
// True when the recording is missing at its path and lies in the trash.
bool IsInTrash(const std::string& recording);

// Moves the recording into the trash (and drops it from the new messages). False with the
// reason in *error when it is missing, a file of that name is already in the trash, or the
// move fails.
bool MoveToTrash(const std::string& recording, std::string* error);
// Deletes a message as every front end does: moves it to the trash, then purges what has
// been there longer than the trash keeps it. False with *error as MoveToTrash.
bool DeleteMessage(const std::string& recording, std::string* error);
// Moves it back to its path. False with *error when it is not in the trash or a file is at
// its path again.
bool RestoreFromTrash(const std::string& recording, std::string* error);

// Removes recordings that were moved to the trash longer than keep ago; their paths.
std::vector<std::string> PurgeTrash(std::chrono::seconds keep = kTrashKeep);

}  // namespace tarvolin
