/*
 * Derives the installation's paths from TARVOLIN_HOME, systemd's and XDG's environment variables
 * or fixed system folders, and wraps file-system calls so that they refuse symbolic links, folders
 * of other users and files that are not regular. PrivateTempDirectory builds on RunDirectory,
 * MakeDirectories and the ownership checks. When its expected folder is not private, it records a
 * mkdtemp replacement in a process-wide map and writes a notice. Both the map and the notice are
 * guarded by one mutex, and TakePrivateTempNotice reads and clears the notice.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace tarvolin {

namespace {
// An empty path becomes "/".
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}
// Everything before the last '/': "/a/b" gives "/a", while "/a" and a bare name both give "".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash);
}
// Permission and special bits as four octal digits, with the file-type bits masked off: a folder
// of mode 0755 prints "0755".
std::string OctalMode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// A folder that is ours, a real folder and closed to everyone else (0700).
bool PrivateToUs(const std::string& dir) {
  // lstat is used so that a symbolic link to a private folder does not count as private.
  struct stat st{};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

std::mutex fallback_lock;
// Expected temporary folder -> the fresh one used in its place because the expected one
// was taken by someone else. Process-wide: every user of the folder gets the same one.
std::map<std::string, std::string>& FallbackFolders() {
  // Never freed, so it stays usable even during static destruction.
  static auto* folders = new std::map<std::string, std::string>();
  return *folders;
}
// The last fallback message, written by PrivateTempDirectory and taken by TakePrivateTempNotice,
// both under fallback_lock.
std::string temp_notice;
}  // namespace

std::string InstallHome() {
  const char* home = std::getenv("TARVOLIN_HOME");
  // An empty value counts as unset.
  if (!home || !*home) return "";
  // Trailing slashes are dropped next, but "/" stays "/".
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
  if (!home.empty()) return home + "/run/";
  // systemd's RuntimeDirectory= (the service): a folder only the service user may write.
  if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && *runtime) {
    std::string first = runtime;
    // Only the first entry of a colon-separated list is used; a relative entry falls through to
    // the next choice.
    first = first.substr(0, first.find(':'));
    if (!first.empty() && first[0] == '/') return WithSlash(first);
  }
  // Root shares the service's folder, so that root's starts reach the running service.
  if (geteuid() == 0) return "/run/tarvolin/";
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/tarvolin/";
  const char* tmp = std::getenv("TMPDIR");
  // Last resort: /tmp/tarvolin-1000/ for uid 1000, a shared location that PrivateTempDirectory
  // checks before it uses it.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvolin-" + std::to_string(geteuid()) + "/";
}

bool TrustedFolder(const std::string& path, std::string* why) {
  std::string ignored;
  // why may be null; messages then go to a local string that is thrown away.
  if (!why) why = &ignored;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st{};
  // lstat, not stat, so that a link is seen as a link rather than followed.
  if (lstat(p.c_str(), &st) != 0) {
    *why = p + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = p + " is a symbolic link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = p + " is not a folder";
    return false;
  }
  const uid_t me = geteuid();
  // Root accepts any owner; other users accept folders owned by themselves or by root, so uid 1000
  // rejects a folder owned by uid 1001.
  if (st.st_uid != me && st.st_uid != 0 && me != 0) {
    *why = p + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
           std::to_string(me) + ")";
    return false;
  }
  // 022 is the group and world write bits: mode 0775 fails and 0755 passes.
  if ((st.st_mode & 022) != 0) {
    *why = p + " may be written by other users (mode " + OctalMode(st.st_mode) + ")";
    return false;
  }
  return true;
}

bool MakePrivateFolder(const std::string& path, unsigned mode, std::string* why) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string parent = ParentOf(p);
  // The result is not checked here: if the parent is still missing, the mkdir below fails and
  // reports why.
  if (!parent.empty() && !IsDirectory(parent)) MakeDirectories(parent, 0750);
  // An existing folder passes this step, keeps its mode and is then judged by TrustedFolder, so
  // one that belongs to someone else or is open to writing still fails.
  if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) {
    if (why) *why = "cannot create " + p + ": " + std::strerror(errno);
    return false;
  }
  return TrustedFolder(p, why);
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink does not terminate its result, so one byte is kept for the zero; n <= 0 covers both
  // failure and an empty result.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

std::string ProgramDirectory() {
  std::string exe_dir = ParentOf(ProgramPath());
  if (exe_dir.empty()) return "";
  std::string prefix = ParentOf(exe_dir);
  // An executable in /usr/bin with /usr/share/tarvolin present yields "/usr/share/tarvolin/"; any
  // other layout yields the executable's own folder.
  if (exe_dir.size() >= 4 && exe_dir.compare(exe_dir.size() - 4, 4, "/bin") == 0 &&
      IsDirectory(prefix + "/share/tarvolin")) {
    return prefix + "/share/tarvolin/";
  }
  return WithSlash(exe_dir);
}

std::string PrivateTempDirectory() {
  std::string dir;
  std::string home = InstallHome();
  std::string run = RunDirectory();
  // RunDirectory always ends in '/', which is dropped here so that child paths can be built.
  run.pop_back();
  if (!home.empty()) {
    MakeDirectories(run, 0700);
    dir = run + "/tmp";
  } else if (std::getenv("RUNTIME_DIRECTORY") || geteuid() == 0) {
    MakeDirectories(run, 0750);
    dir = run + "/tmp";
  } else {
    // $XDG_RUNTIME_DIR/tarvolin or /tmp/tarvolin-<uid>: the run folder itself.
    dir = run;
  }
  // EEXIST is accepted because the checks below decide whether an existing folder can be used; the
  // umask can only remove bits from 0700, so a fresh folder still passes PrivateToUs.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // A folder someone else made, or a symlink planted in a shared /tmp, is not ours: a fresh
  // private folder beside it takes its place for the life of the process.
  if (PrivateToUs(dir)) return dir + "/";
  std::lock_guard<std::mutex> guard(fallback_lock);
  auto& fallbacks = FallbackFolders();
  auto known = fallbacks.find(dir);
  // A replacement made earlier is reused while it is still private, so every caller in the process
  // gets the same folder.
  if (known != fallbacks.end() && PrivateToUs(known->second)) return known->second + "/";
  std::string why;
  // Called only for its reason. A folder TrustedFolder accepts but that is not 0700 and ours (say,
  // our own folder at 0755) leaves why empty, so the generic text below is used.
  TrustedFolder(dir, &why);
  if (why.empty()) why = dir + " is open to other users";
  std::string parent = ParentOf(dir);
  std::string pattern = dir + "-XXXXXX";
  // When the parent itself is not trusted, the replacement goes to $TMPDIR or /tmp as
  // tarvolin-<uid>-XXXXXX instead of beside the folder.
  if (!TrustedFolder(parent, nullptr)) {
    const char* tmp = std::getenv("TMPDIR");
    pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvolin-" + std::to_string(geteuid()) + "-XXXXXX";
  }
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable zero-terminated copy; it creates
  // the folder with mode 0700.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    temp_notice = "the private temporary folder " + dir + " cannot be used (" + why +
                  ") and no other could be made: " + std::strerror(errno);
    return "";
  }
  // Recorded under the lock, so that later calls return this folder instead of making another.
  fallbacks[dir] = name.data();
  temp_notice = "the private temporary folder " + dir + " cannot be used (" + why + "); using " +
                name.data() + " instead";
  return std::string(name.data()) + "/";
}

std::string TakePrivateTempNotice() {
  std::lock_guard<std::mutex> guard(fallback_lock);
  std::string notice;
  // swap leaves temp_notice empty, so each notice is handed out only once.
  notice.swap(temp_notice);
  return notice;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a regular file counts as one here.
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
    // Each pass cuts the path at the next '/' after the first character: "/a/b" tries "/a" and
    // then "/a/b". mkdir errors such as EEXIST are ignored, the modes of existing folders are left
    // alone, and only the final IsDirectory check decides the result.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) mkdir(partial.c_str(), mode);
  }
  return IsDirectory(path);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  // size_t(-1) is the largest size, so the limit never ends the read.
  return ReadFileHead(path, static_cast<size_t>(-1), out);
}

bool ReadFileHead(const std::string& path, size_t maxBytes, std::string* out) {
  int fd = OpenRegularFile(path, nullptr);
  if (fd < 0) return false;
  // out is cleared only after a successful open; when the open fails it keeps its old contents.
  out->clear();
  char buf[65536];
  while (out->size() < maxBytes) {
    // Each read asks for no more than the bytes still allowed, so out never grows past maxBytes.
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
  // The temporary file sits beside the target, so the rename stays within one file system. O_EXCL
  // with O_NOFOLLOW makes the open fail on any existing file or link of that name rather than
  // write through it.
  std::string tmp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The mode asked for, whatever the umask.
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0 || fsync(fd) != 0 || close(fd) != 0 ||
      rename(tmp.c_str(), path.c_str()) != 0) {
    // The target is touched only by the final rename, after fsync has flushed the data. A reader
    // therefore sees either the old file or the whole new one, and any failure before that removes
    // the temporary file.
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

int OpenRegularFile(const std::string& path, std::string* why) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer; a device would act.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // why gets the open error; a missing file gives ENOENT's text.
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  struct stat st{};
  // fstat examines the descriptor already opened, so the check applies to the very file that will
  // be read, not to whatever the path names later.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    if (why) *why = S_ISREG(st.st_mode) ? std::strerror(err) : "not a regular file";
    close(fd);
    // errno is set after close, which could otherwise overwrite it, so callers can tell this
    // refusal apart.
    errno = EINVAL;
    return -1;
  }
  // Reads of a regular file never block; clear the flag so later readers see a plain file.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // A name no longer than the suffix is skipped, so a file named exactly like the suffix does
    // not match.
    if (name.size() <= suffix.size()) continue;
    if (strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) != 0) continue;
    // FileExists keeps only regular files (following links), which drops ".", "..", subfolders and
    // anything else that is not a file.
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
  // stat follows links, so a link reports the size of its target.
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

std::string FileOwnerName(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return "";
  passwd pw{};
  passwd* found = nullptr;
  // 16384 bytes must hold the strings of one passwd entry; when it is too small, getpwuid_r fails
  // with ERANGE and the uid number is used instead.
  std::vector<char> buf(16384);
  std::string name;
  if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found) name = pw.pw_name;
  // A name with any character other than letters, digits, '_', '-' or '.' is dropped in favour of
  // the number; a name containing a space gives "1000" for uid 1000.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') name.clear();
  return name.empty() ? std::to_string(st.st_uid) : name;
}

bool UserExists(const std::string& name) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  // For an unknown name, found stays null while the call itself returns 0.
  return getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found;
}

// It reads errno at the moment of the call, so it has to come right after the call that failed.
std::string LastErrorText() { return std::strerror(errno); }

}  // namespace tarvolin
