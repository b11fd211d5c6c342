#include "core/settings_store.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS settings ("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL)";

std::atomic<bool> reported_bad_store{false};

void ReportBadStore(const std::string& path, const char* what) {
  if (reported_bad_store.exchange(true)) return;
  Log("Settings store \"%s\" is not usable (%s); defaults are used and changes are not kept.",
      path.c_str(), what);
}

// One connection for one operation; closed by its destructor.
class Store {
 public:
  explicit Store(bool write) {
    path_ = SettingsStorePath();
    if (!FileExists(path_)) return;  // a missing store is the normal missing key, no message
    int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      ReportBadStore(path_, db_ ? sqlite3_errmsg(db_) : "cannot open");
      Close();
      return;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Store() { Close(); }
  sqlite3* db() const { return db_; }

  // Prepares a statement; on failure reports a damaged store once and returns nullptr.
  sqlite3_stmt* Prepare(const char* sql) {
    if (!db_) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ReportBadStore(path_, sqlite3_errmsg(db_));
      return nullptr;
    }
    return stmt;
  }

 private:
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  std::string path_;
  sqlite3* db_ = nullptr;
};

struct Statement {
  sqlite3_stmt* stmt;
  ~Statement() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

std::mutex cache_lock;
std::string data_directory;               // cached, ends in '/'

}  // namespace

int ReadValue(const char* name, void* buffer, uint32_t capacity) {
  if (buffer && capacity) std::memset(buffer, 0, capacity);
  if (!name || !buffer) return -1;
  Store store(false);
  Statement q{store.Prepare("SELECT type, data FROM settings WHERE name = ?1")};
  if (!q.stmt) return -1;
  sqlite3_bind_text(q.stmt, 1, name, -1, SQLITE_TRANSIENT);
  if (sqlite3_step(q.stmt) != SQLITE_ROW) return -1;
  int type = sqlite3_column_int(q.stmt, 0);
  const void* data = sqlite3_column_blob(q.stmt, 1);
  int size = sqlite3_column_bytes(q.stmt, 1);
  if (size < 0 || static_cast<uint32_t>(size) > capacity) return -1;
  if (size > 0) std::memcpy(buffer, data, static_cast<size_t>(size));
  return type;
}

void WriteValue(const char* name, const void* data, uint32_t size, int type) {
  if (!name) return;
  Store store(true);
  if (!data || size == 0) {
    Statement d{store.Prepare("DELETE FROM settings WHERE name = ?1")};
    if (!d.stmt) return;
    sqlite3_bind_text(d.stmt, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_step(d.stmt);
    return;
  }
  Statement u{store.Prepare("INSERT INTO settings(name, type, data) VALUES(?1, ?2, ?3) "
                            "ON CONFLICT(name) DO UPDATE SET type = ?2, data = ?3")};
  if (!u.stmt) return;
  sqlite3_bind_text(u.stmt, 1, name, -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(u.stmt, 2, type);
  sqlite3_bind_blob(u.stmt, 3, data, static_cast<int>(size), SQLITE_TRANSIENT);
  sqlite3_step(u.stmt);
}

uint32_t GetDword(const char* name, uint32_t def) {
  unsigned char buf[4];
  if (ReadValue(name, buf, sizeof buf) != kSettingNumber) return def;
  return static_cast<uint32_t>(buf[0]) | static_cast<uint32_t>(buf[1]) << 8 |
         static_cast<uint32_t>(buf[2]) << 16 | static_cast<uint32_t>(buf[3]) << 24;
}

void SetDword(const char* name, uint32_t value) {
  unsigned char buf[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 24)};
  WriteValue(name, buf, sizeof buf, kSettingNumber);
}

bool GetString(const char* name, std::string* out, uint32_t capacity) {
  std::string buf(capacity, '\0');
  if (ReadValue(name, buf.data(), capacity) != kSettingString) return false;
  buf.resize(std::strlen(buf.c_str()));
  if (buf.size() >= capacity) return false;  // no room for the terminator
  *out = buf;
  return true;
}

void SetString(const char* name, const std::string& value) {
  WriteValue(name, value.c_str(), static_cast<uint32_t>(value.size() + 1), kSettingString);
}

uint32_t GetDwordWrittenBack(const char* name, uint32_t improbable, uint32_t realDefault) {
  uint32_t value = GetDword(name, improbable);
  if (value != improbable) return value;
  SetDword(name, realDefault);
  return realDefault;
}

bool CreateSettingsStore(std::string* error) {
  std::string path = SettingsStorePath();
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK && error) *error = db ? sqlite3_errmsg(db) : "cannot open";
  if (db) sqlite3_close(db);
  if (rc == SQLITE_OK) reported_bad_store.store(false);
  return rc == SQLITE_OK;
}

bool DeleteSettingsStore() {
  std::string path = SettingsStorePath();
  RemoveFile(path + "-journal");
  RemoveFile(path);
  return !FileExists(path);
}

bool ListSettings(std::vector<StoredValue>* out, std::string* error) {
  out->clear();
  if (!FileExists(SettingsStorePath())) {
    if (error) *error = "no settings store at " + SettingsStorePath();
    return false;
  }
  Store store(false);
  Statement q{store.Prepare("SELECT name, type, data FROM settings ORDER BY name COLLATE NOCASE")};
  if (!q.stmt) {
    if (error) *error = "the settings store " + SettingsStorePath() + " cannot be read";
    return false;
  }
  while (sqlite3_step(q.stmt) == SQLITE_ROW) {
    StoredValue v;
    v.name = reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0));
    v.type = sqlite3_column_int(q.stmt, 1);
    const char* data = static_cast<const char*>(sqlite3_column_blob(q.stmt, 2));
    v.data.assign(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(q.stmt, 2)));
    out->push_back(std::move(v));
  }
  return true;
}

bool SettingsStoreExists() {
  Store store(false);
  Statement q{store.Prepare("SELECT count(*) FROM settings")};
  return q.stmt && sqlite3_step(q.stmt) == SQLITE_ROW;
}

// ---- directories and support files ----

std::string GetDataDirectory(const char* fileName) {
  std::string dir;
  {
    std::lock_guard<std::mutex> guard(cache_lock);
    if (data_directory.empty()) {
      std::string stored;
      if (GetString("Data_Dir", &stored, 259) && !stored.empty()) {
        dir = NormalizeSeparators(stored);
        if (dir.back() != '/') dir.push_back('/');
      } else {
        dir = DefaultDataDirectory();
        if (!MakeDirectories(dir)) dir = GetProgramDirectory();
        if (!dir.empty()) SetString("Data_Dir", dir);
      }
      if (!dir.empty()) {
        data_directory = dir;
        MakeDirectories(dir);
        MakeDirectories(dir + "records");
      }
    }
    dir = data_directory;
  }
  if (fileName) dir += fileName;
  return dir;
}

std::string GetProgramDirectory(const char* fileName) {
  std::string dir = ProgramDirectory();
  if (!dir.empty() && fileName) dir += fileName;
  return dir;
}

bool FindSupportFile(const std::string& baseName, const std::string& extension, std::string* out) {
  std::string name = Truncated(baseName, 251) + "." + extension;
  std::string path = GetProgramDirectory() + name;
  if (out) *out = path;
  if (FileExists(path)) return true;
  path = GetDataDirectory() + name;
  if (out) *out = path;
  return FileExists(path);
}

void ResetSettingsCaches() {
  std::lock_guard<std::mutex> guard(cache_lock);
  data_directory.clear();
  reported_bad_store.store(false);
}

}  // namespace tarvolin
