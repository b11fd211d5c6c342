// Appending records to a shared text file.
#pragma once

#include <string>
#include <string_view>

namespace tarvolin {

// Appends data to the file at path with a single write in append mode (O_APPEND), so that
// several threads or processes appending whole lines at once never interleave them. The
// file is created with mode when missing; a symbolic link at path is refused rather than
// followed. Returns true when every byte was written; otherwise false, with the reason in
// *error when error is not null.
bool AppendToFile(const std::string& path, std::string_view data, unsigned mode, std::string* error);

}  // namespace tarvolin
