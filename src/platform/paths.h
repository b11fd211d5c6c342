// Where the installation's files live, and small file-system helpers.
//
// With TARVOLIN_HOME set the installation is self-contained under that folder:
// settings.db, data/ and run/ (lock, socket, temporary files).
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

// $TARVOLIN_HOME without a trailing '/', or "" when it is not set.
std::string InstallHome();

// The settings database: $TARVOLIN_HOME/settings.db, else /etc/tarvolin/settings.db.
std::string SettingsStorePath();

// The default data directory, ending in '/': $TARVOLIN_HOME/data/, else /var/lib/tarvolin/.
std::string DefaultDataDirectory();

// Folder of the lock file and the hand-over socket, ending in '/', one that only this
// program's user may write: $TARVOLIN_HOME/run/; else systemd's $RUNTIME_DIRECTORY (the
// service, /run/tarvolin); else /run/tarvolin/ for root; else $XDG_RUNTIME_DIR/tarvolin/;
// else $TMPDIR (or /tmp) + /tarvolin-<uid>/.
std::string RunDirectory();

// Whether path is a real folder (not a symbolic link) owned by this user or root (root
// trusts any owner) that no other user may write (no group or world write bit). *why tells
// what is wrong.
bool TrustedFolder(const std::string& path, std::string* why);
// Creates the folder with mode when missing (its parents 0750) and checks it with
// TrustedFolder; false (with *why) when it cannot be had or cannot be trusted.
bool MakePrivateFolder(const std::string& path, unsigned mode, std::string* why);

// Full path of the running executable ("" when unknown).
std::string ProgramPath();

// The folder of the shipped support files, ending in '/': the executable's folder when the
// files lie beside it (the build tree), else <prefix>/share/tarvolin/ for <prefix>/bin/.
std::string ProgramDirectory();

// A private temporary folder (mode 0700, owned by the user, checked), ending in '/';
// "" when none can be had. Inside the run folder when that is one of its own (the service,
// root, TARVOLIN_HOME), else the run folder itself. When the expected folder exists but
// is not ours (made first by another user, a symbolic link, open to others), a fresh
// private folder made with mkdtemp beside it is used for the rest of the process, and
// TakePrivateTempNotice() tells about it once.
std::string PrivateTempDirectory();
// The text of the last fallback of PrivateTempDirectory ("" when none), cleared by reading.
std::string TakePrivateTempNotice();

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates the folder and its missing parents (private to the user and the group by
// default); true when it exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0750);
// Opens a file for reading only when it is a regular file: never waits on a FIFO or acts on
// a device. Returns the descriptor (close-on-exec, blocking reads) or -1 with *why (errno
// EINVAL when it is not a regular file).
int OpenRegularFile(const std::string& path, std::string* why);
// Reads a whole regular file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);
// Reads at most maxBytes from the start of a file; false when it cannot be read.
bool ReadFileHead(const std::string& path, size_t maxBytes, std::string* out);
// Writes a whole file through a temporary file and rename, never following a symlink at
// the target; false on failure. Private to the user and the group by default.
bool WriteWholeFile(const std::string& path, const std::string& data, unsigned mode = 0640);
bool RemoveFile(const std::string& path);
// Names of the files in a folder whose names end in suffix (case-insensitive), in the order
// the folder lists them.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix);
// Turns '\' into '/' so that paths written for the desktop platform keep working.
std::string NormalizeSeparators(std::string path);
// Size of a file in bytes, -1 when it cannot be read.
long long FileSize(const std::string& path);
// The name of the user owning path (its number when the name is unknown or not a plain
// word), "" when path cannot be examined.
std::string FileOwnerName(const std::string& path);
// Whether the machine knows a user of that name.
bool UserExists(const std::string& name);
// The text of errno as strerror gives it.
std::string LastErrorText();

}  // namespace tarvolin
