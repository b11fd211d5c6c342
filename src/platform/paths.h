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

// Folder of the lock file and the hand-over socket, ending in '/':
// $TARVOLIN_HOME/run/, else /run/lock/.
std::string RunDirectory();

// Full path of the running executable ("" when unknown).
std::string ProgramPath();

// The folder of the shipped support files, ending in '/': the executable's folder when the
// files lie beside it (the build tree), else <prefix>/share/tarvolin/ for <prefix>/bin/.
std::string ProgramDirectory();

// A private temporary folder (mode 0700, owned by the user, checked), ending in '/';
// "" when none can be had.
std::string PrivateTempDirectory();

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);
// Reads at most maxBytes from the start of a file; false when it cannot be read.
bool ReadFileHead(const std::string& path, size_t maxBytes, std::string* out);
// Writes a whole file through a temporary file and rename, never following a symlink at
// the target; false on failure.
bool WriteWholeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
bool RemoveFile(const std::string& path);
// Names of the files in a folder whose names end in suffix (case-insensitive), in the order
// the folder lists them.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix);
// Turns '\' into '/' so that paths written for the desktop platform keep working.
std::string NormalizeSeparators(std::string path);
// Size of a file in bytes, -1 when it cannot be read.
long long FileSize(const std::string& path);
// The text of errno as strerror gives it.
std::string LastErrorText();

}  // namespace tarvolin
