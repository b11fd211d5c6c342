// Keeps a folder of cached or kept files within a size: the least recently used go first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

// Removes the regular files of the folder whose names end in suffix (without regard to case),
// oldest modification time first, until those left take at most maxBytes together. Returns
// the paths removed. Files that cannot be removed are passed over.
std::vector<std::string> RemoveOldestBeyond(const std::string& folder, const std::string& suffix, uint64_t maxBytes);

// Marks the file as used now (its modification time), so that pruning keeps it longest.
bool TouchFile(const std::string& path);

}  // namespace tarvolin
