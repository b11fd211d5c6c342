/*
 * Reports access refusals as errno values and words advice from the owner group of a path or of
 * its nearest examinable folder, looking up names through the reentrant passwd and group calls.
 */
#include "platform/permission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace tarvolin {
namespace {

std::string UserName(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
  // An unknown uid becomes its number as text, and GroupName does the same for an unknown gid.
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  group gr{};
  group* found = nullptr;
  std::vector<char> buf(16384);
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return gr.gr_name;
  return std::to_string(gid);
}

bool InGroup(gid_t gid) {
  // The effective group is checked first because getgroups may leave it out; getgroups(0, nullptr)
  // returns only the count of supplementary groups.
  if (getegid() == gid) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

}  // namespace

bool IsPermissionError(int err) { return err == EACCES || err == EPERM; }

int PathAccessError(const std::string& path, bool write) {
  // AT_EACCESS checks with the effective ids, which are the ids the process's own opens use;
  // asking for write also asks for read.
  if (faccessat(AT_FDCWD, path.c_str(), write ? (R_OK | W_OK) : R_OK, AT_EACCESS) == 0) return 0;
  return errno;
}

std::string PermissionAdvice(const std::string& path) {
  // The path itself, or the nearest folder above it this process can examine: that is
  // where the refusal comes from.
  std::string at = path;
  struct stat st{};
  // Walks up one component at a time until stat succeeds: "/a/b/c" tries "/a/b", then "/a", then
  // "/". A relative name without '/' ends up empty.
  while (!at.empty() && stat(at.c_str(), &st) != 0) {
    const size_t slash = at.find_last_of('/');
    if (at == "/" || slash == std::string::npos) at.clear();
    else at = slash == 0 ? "/" : at.substr(0, slash);
  }
  const std::string user = UserName(geteuid());
  // A path that nothing could be examined for, one whose group is root's, one whose group has no
  // permission bits, and one whose group the user already has all lead to the sudo advice instead
  // of a group to join.
  if (at.empty() || st.st_gid == 0 || InGroup(st.st_gid) || !(st.st_mode & S_IRWXG))
    return "only root may use " + (at.empty() ? path : at) + ": run the command with sudo";
  const std::string group = GroupName(st.st_gid);
  return (at == path ? path : at) + " is for the group " + group + ", which " + user +
         " is not in: add it with 'sudo adduser " + user + " " + group +
         "', then log in again (or restart the service that runs as " + user + "); or run the command with sudo";
}

}  // namespace tarvolin
