/*
 * Lists a folder's regular files that carry a suffix, sorts them by modification time and deletes
 * the oldest until the total fits a byte limit. TouchFile resets a file's time to now, so it sorts
 * last.
 */
#include "platform/file_pruning.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tarvolin {

std::vector<std::string> RemoveOldestBeyond(const std::string& folder, const std::string& suffix, uint64_t maxBytes) {
  struct Entry {
    std::string path;
    uint64_t bytes;
    timespec changed;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // A name no longer than the suffix is skipped, so a file named exactly the suffix is never
      // removed.
      if (name.size() <= suffix.size() ||
          strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) != 0)
        continue;
      struct stat st{};
      // lstat keeps symbolic links out, since they are not regular files to it.
      if (lstat((base + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      entries.push_back({base + name, static_cast<uint64_t>(st.st_size), st.st_mtim});
      total += static_cast<uint64_t>(st.st_size);
    }
    closedir(dir);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.changed.tv_sec != b.changed.tv_sec ? a.changed.tv_sec < b.changed.tv_sec
                                                : a.changed.tv_nsec < b.changed.tv_nsec;
  });
  std::vector<std::string> removed;
  for (const Entry& e : entries) {
    if (total <= maxBytes) break;
    // Example: files of 40, 30 and 50 bytes, oldest first, with a limit of 100. The total of 120
    // drops to 80 after the first file and the loop stops. A failed unlink leaves total as it was,
    // so newer files go instead.
    if (unlink(e.path.c_str()) != 0) continue;
    total -= e.bytes;
    removed.push_back(e.path);
  }
  return removed;
}

bool TouchFile(const std::string& path) { return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

}  // namespace tarvolin
