#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvolin {

namespace {
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash);
}
}  // namespace

std::string InstallHome() {
  const char* home = std::getenv("TARVOLIN_HOME");
  if (!home || !*home) return "";
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

std::string SettingsStorePath() {
  std::string home = InstallHome();
  return home.empty() ? "/etc/tarvolin/settings.db" : home + "/settings.db";
}

std::string DefaultDataDirectory() {
  std::string home = InstallHome();
  return home.empty() ? "/var/lib/tarvolin/" : home + "/data/";
}

std::string RunDirectory() {
  std::string home = InstallHome();
  return home.empty() ? "/run/lock/" : home + "/run/";
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

std::string ProgramDirectory() {
  std::string exe_dir = ParentOf(ProgramPath());
  if (exe_dir.empty()) return "";
  std::string prefix = ParentOf(exe_dir);
  if (exe_dir.size() >= 4 && exe_dir.compare(exe_dir.size() - 4, 4, "/bin") == 0 &&
      IsDirectory(prefix + "/share/tarvolin")) {
    return prefix + "/share/tarvolin/";
  }
  return WithSlash(exe_dir);
}

std::string PrivateTempDirectory() {
  std::string dir;
  std::string home = InstallHome();
  if (!home.empty()) {
    MakeDirectories(home + "/run", 0700);
    dir = home + "/run/tmp";
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    dir = std::string(xdg) + "/tarvolin";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvolin-" + std::to_string(getuid());
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st{};
  // A folder someone else made, or a symlink planted in a shared /tmp, is not ours.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return "";
  }
  return dir + "/";
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) mkdir(partial.c_str(), mode);
  }
  return IsDirectory(path);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  return ReadFileHead(path, static_cast<size_t>(-1), out);
}

bool ReadFileHead(const std::string& path, size_t maxBytes, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  while (out->size() < maxBytes) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, maxBytes - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& data, unsigned mode) {
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() <= suffix.size()) continue;
    if (strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) != 0) continue;
    if (FileExists(WithSlash(folder) + name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string NormalizeSeparators(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

long long FileSize(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

std::string LastErrorText() { return std::strerror(errno); }

}  // namespace tarvolin
