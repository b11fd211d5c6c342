#include "core/settings_watch.h"

#include <vector>

#include "platform/paths.h"

namespace tarvolin {

namespace {

// Entries of the store's folder that belong to the store: the file, and the journal files
// SQLite makes beside it for a change.
bool StoreEntry(const std::string& name, const std::string& file) {
  if (name.compare(0, file.size(), file) != 0) return false;
  const std::string rest = name.substr(file.size());
  return rest.empty() || rest == "-journal" || rest == "-wal";
}

}  // namespace

bool SettingsStoreWatch::Arm() {
  const std::string path = SettingsStorePath();
  if (armed_ && path == path_) return true;
  watch_.RemoveAll();
  armed_ = false;
  path_ = path;
  folder_ = FolderOf(path);
  watched_ = NearestExistingFolder(folder_);
  // The folder tells the store and its journal coming and going (each change through the
  // rollback journal creates and deletes it); the file itself tells writes to it. Log files
  // and the like beside the store are written without a word to the watch.
  armed_ = watch_.Add(watched_, watched_ == folder_ ? (kEntryCame | kEntryWent) : kEntryCame);
  if (armed_ && watched_ == folder_) watch_.AddFile(path_, kEntryWritten);
  // Whatever came before the watch was set is no news: the caller reads the store after this.
  watch_.TakeChanges();
  return armed_;
}

bool SettingsStoreWatch::TakeChange() {
  if (!armed_ || SettingsStorePath() != path_) {
    watch_.TakeChanges();
    armed_ = false;
    return true;
  }
  const std::vector<FolderChange> changes = watch_.TakeChanges();
  bool changed = false;
  const std::string file = FileNameOf(path_);
  for (const FolderChange& c : changes) {
    if (c.what & (kFolderGone | kChangesLost)) {
      armed_ = false;
      changed = true;
    } else if (watched_ != folder_) {
      changed = true;  // something came on the way to the store's folder: look again
      armed_ = false;
    } else if (StoreEntry(c.name, file)) {
      changed = true;
      // The store file came or went: its own watch is set again.
      if (c.name == file && (c.what & (kEntryCame | kEntryWent))) armed_ = false;
    }
  }
  return changed;
}

}  // namespace tarvolin
