// Telling a refused permission from a missing file, and what a user can do about it.
#pragma once

#include <string>

namespace tarvolin {

// 0 when this process may reach path as asked (write: also change it; the folders on the
// way must be searchable), else the errno of the refusal: EACCES or EPERM when permission
// is what is missing, ENOENT when the path is not there, others as the system gives them.
int PathAccessError(const std::string& path, bool write);

// Whether an errno value means a refused permission (EACCES, EPERM).
bool IsPermissionError(int err);

// One sentence for a user this process refused path to: which group may use it (the owner
// group of path, or of the nearest folder above it that can be examined) and how to join it
// ("sudo adduser NAME GROUP", then log in again, or restart a service running as NAME), or
// that only root may use it (sudo). Names the process's own user.
std::string PermissionAdvice(const std::string& path);

}  // namespace tarvolin
