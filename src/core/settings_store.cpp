#include "core/settings_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/settings_watch.h"
#include "core/text.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS settings ("
    " name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL)";

std::mutex problem_lock;
bool reported_bad_store = false;   // the one-time "not usable" report was made
std::string bad_store_text;        // ... and its text
bool reported_locked = false;      // a lock was reported and no operation succeeded since
bool reported_read_only = false;

void ReportBadStore(const std::string& path, const std::string& what) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "Settings store \"%s\" is not usable (%s); defaults are used and changes are not kept.",
                path.c_str(), what.c_str());
  {
    std::lock_guard<std::mutex> guard(problem_lock);
    if (reported_bad_store) return;
    reported_bad_store = true;
    bad_store_text = line;
  }
  Log("%s", line);
}

bool IsLockError(int rc) {
  rc &= 0xff;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

constexpr const char* kLockedText = "locked by another program (database is locked)";

// One connection for one operation; closed by its destructor. Every failure is judged by
// Fail(): a lock is passing, a read-only store keeps its values, anything else is damage.
class Store {
 public:
  explicit Store(bool write) : write_(write) {
    path_ = SettingsStorePath();
    if (!FileExists(path_)) {  // a missing store is the normal missing key, no message
      reason_ = "no settings store at " + path_;
      missing_ = true;
      return;
    }
    int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      Fail(rc);
      Close();
      return;
    }
    sqlite3_busy_timeout(db_, kSettingsBusyTimeoutMs);
  }
  ~Store() { Close(); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  sqlite3* db() const { return db_; }
  const std::string& path() const { return path_; }
  // Why the last operation failed, for the user.
  const std::string& reason() const { return reason_; }
  bool locked() const { return locked_; }
  bool missing() const { return missing_; }

  // Prepares a statement; nullptr (the failure judged) when that fails.
  sqlite3_stmt* Prepare(const char* sql) {
    if (!db_) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      Fail(rc);
      return nullptr;
    }
    return stmt;
  }

  // Records a failed result code of this connection: the reason for the caller, and a
  // report in the program log.
  void Fail(int rc) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if (IsLockError(rc)) {
      locked_ = true;
      reason_ = "the settings store " + path_ + " is " + kLockedText;
      bool first;
      {
        std::lock_guard<std::mutex> guard(problem_lock);
        first = !reported_locked;
        reported_locked = true;
      }
      if (first)
        Log("Settings store \"%s\" is %s; a value could not be %s.", path_.c_str(), kLockedText,
            write_ ? "stored" : "read");
      return;
    }
    if ((rc & 0xff) == SQLITE_READONLY) {
      reason_ = "the settings store " + path_ + " cannot be written (" + message + ")";
      bool first;
      {
        std::lock_guard<std::mutex> guard(problem_lock);
        first = !reported_read_only;
        reported_read_only = true;
      }
      if (first)
        Log("Settings store \"%s\" cannot be written (%s); changes are not kept.", path_.c_str(),
            message.c_str());
      return;
    }
    reason_ = "the settings store " + path_ + " is not usable (" + message + ")";
    ReportBadStore(path_, message);
  }

  // A statement ran through: a lock reported before is over.
  void Succeeded() {
    std::lock_guard<std::mutex> guard(problem_lock);
    reported_locked = false;
  }

 private:
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  bool write_;
  bool locked_ = false;
  bool missing_ = false;
  std::string path_;
  std::string reason_;
  sqlite3* db_ = nullptr;
};

struct Statement {
  explicit Statement(sqlite3_stmt* s) : stmt(s) {}
  sqlite3_stmt* stmt;
  ~Statement() {
    if (stmt) sqlite3_finalize(stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

// Whether a row has the store's shape: a text name, a number type and binary (or text) data.
bool RowHasStoreShape(sqlite3_stmt* stmt, int nameColumn, int typeColumn, int dataColumn) {
  if (nameColumn >= 0 && sqlite3_column_type(stmt, nameColumn) != SQLITE_TEXT) return false;
  if (sqlite3_column_type(stmt, typeColumn) != SQLITE_INTEGER) return false;
  int data = sqlite3_column_type(stmt, dataColumn);
  return data == SQLITE_BLOB || data == SQLITE_TEXT;
}

// Runs a statement that returns no rows; false (the failure judged) when it fails.
bool RunToEnd(Store& store, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    store.Fail(rc == SQLITE_ERROR ? sqlite3_errcode(store.db()) : rc);
    return false;
  }
  store.Succeeded();
  return true;
}

std::mutex cache_lock;
std::string data_directory;               // cached, ends in '/'

}  // namespace

bool SameSettingName(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

int ReadValue(const char* name, void* buffer, uint32_t capacity) {
  if (buffer && capacity) std::memset(buffer, 0, capacity);
  if (!name || !buffer) return -1;
  std::string bytes;
  int type = ReadValueBytes(name, &bytes);
  if (type < 0 || bytes.size() > capacity) return -1;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return type;
}

// ---- the value cache ----
//
// The whole table is read into memory once and kept until the store changes: a change by any
// program (tarvolinctl, the web view, another thread here) shows as a write in the store's
// folder, which the next lookup sees before it answers, so every lookup still gets the value
// as stored at that moment. A lookup costs one read of the folder watch's queue; the store is
// read again only after a change. Without a folder watch every lookup reads the store.

namespace {

// Names compare without regard to case (ASCII), as the table's NOCASE collation does.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

struct CachedValue {
  int type = 0;
  std::string data;
};

// The table as read at one moment; a missing store is an empty one.
using StoreSnapshot = std::map<std::string, CachedValue, NoCaseLess>;

struct ValueCache {
  std::mutex lock;
  SettingsStoreWatch watch;
  std::shared_ptr<const StoreSnapshot> snapshot;  // null: read the store at the next lookup
  uint64_t generation = 0;  // counts invalidations, so that a read that raced one is not kept
  uint64_t loads = 0;
};

ValueCache& Cache() {
  static auto* cache = new ValueCache();
  return *cache;
}

void InvalidateValueCache() {
  ValueCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.snapshot.reset();
  ++cache.generation;
}

// Reads the whole table; null (the failure judged and reported) when the store is there but
// cannot be read.
std::shared_ptr<const StoreSnapshot> LoadSnapshot() {
  auto snapshot = std::make_shared<StoreSnapshot>();
  Store store(false);
  if (!store.db()) return store.missing() ? snapshot : nullptr;
  Statement q{store.Prepare("SELECT name, type, data FROM settings")};
  if (!q.stmt) return nullptr;
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    if (!RowHasStoreShape(q.stmt, 0, 1, 2)) continue;
    CachedValue v;
    v.type = sqlite3_column_int(q.stmt, 1);
    const void* data = sqlite3_column_blob(q.stmt, 2);
    const int size = sqlite3_column_bytes(q.stmt, 2);
    if (size > 0 && data) v.data.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    snapshot->emplace(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0)), std::move(v));
  }
  if (rc != SQLITE_DONE) {
    store.Fail(rc);
    return nullptr;
  }
  store.Succeeded();
  return snapshot;
}

// One value straight from the store, for a process without a folder watch.
int ReadStoredValue(const char* name, std::string* out) {
  Store store(false);
  Statement q{store.Prepare("SELECT type, data FROM settings WHERE name = ?1 COLLATE NOCASE")};
  if (!q.stmt) return -1;
  sqlite3_bind_text(q.stmt, 1, name, -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(q.stmt);
  if (rc != SQLITE_ROW) {
    if (rc == SQLITE_DONE) {
      store.Succeeded();
    } else {
      store.Fail(rc);
    }
    return -1;
  }
  store.Succeeded();
  if (!RowHasStoreShape(q.stmt, -1, 0, 1)) return -1;
  int type = sqlite3_column_int(q.stmt, 0);
  const void* data = sqlite3_column_blob(q.stmt, 1);
  int size = sqlite3_column_bytes(q.stmt, 1);
  if (size < 0) return -1;
  if (size > 0 && data) out->assign(static_cast<const char*>(data), static_cast<size_t>(size));
  return type;
}

}  // namespace

int ReadValueBytes(const char* name, std::string* out) {
  if (!name || !out) return -1;
  out->clear();
  ValueCache& cache = Cache();
  std::shared_ptr<const StoreSnapshot> snapshot;
  uint64_t generation = 0;
  bool cached = true;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.watch.TakeChange()) {
      cache.snapshot.reset();
      ++cache.generation;
    }
    // Armed before the store is read, so that a change made while it is read is seen next.
    if (!cache.watch.Armed() && !cache.watch.Arm()) {
      cache.snapshot.reset();
      cached = false;
    } else {
      snapshot = cache.snapshot;
      generation = cache.generation;
    }
  }
  if (!cached) return ReadStoredValue(name, out);
  if (!snapshot) {
    // Read without the lock held: the store may be busy for up to its time-out.
    snapshot = LoadSnapshot();
    if (!snapshot) return -1;
    std::lock_guard<std::mutex> guard(cache.lock);
    ++cache.loads;
    if (cache.generation == generation) cache.snapshot = snapshot;
  }
  auto it = snapshot->find(name);
  if (it == snapshot->end()) return -1;
  *out = it->second.data;
  return it->second.type;
}

uint64_t SettingsStoreReads() {
  ValueCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  return cache.loads;
}

bool WriteValue(const char* name, const void* data, uint32_t size, int type, std::string* error) {
  // Whatever the outcome, the next lookup reads the store again.
  struct Invalidate {
    ~Invalidate() { InvalidateValueCache(); }
  } invalidate;
  std::string ignored;
  if (!error) error = &ignored;
  if (!name) {
    *error = "a setting needs a name";
    return false;
  }
  Store store(true);
  if (!store.db()) {
    *error = store.reason();
    return false;
  }
  if (!data || size == 0) {
    Statement d{store.Prepare("DELETE FROM settings WHERE name = ?1 COLLATE NOCASE")};
    if (d.stmt) {
      sqlite3_bind_text(d.stmt, 1, name, -1, SQLITE_TRANSIENT);
      if (RunToEnd(store, d.stmt)) return true;
    }
    *error = store.reason();
    return false;
  }
  Statement u{store.Prepare("INSERT INTO settings(name, type, data) VALUES(?1, ?2, ?3) "
                            "ON CONFLICT(name) DO UPDATE SET name = ?1, type = ?2, data = ?3")};
  if (u.stmt) {
    sqlite3_bind_text(u.stmt, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(u.stmt, 2, type);
    sqlite3_bind_blob(u.stmt, 3, data, static_cast<int>(size), SQLITE_TRANSIENT);
    if (RunToEnd(store, u.stmt)) return true;
  }
  *error = store.reason();
  return false;
}

void WriteValue(const char* name, const void* data, uint32_t size, int type) {
  WriteValue(name, data, size, type, nullptr);
}

uint32_t GetDword(const char* name, uint32_t def) {
  unsigned char buf[4];
  if (ReadValue(name, buf, sizeof buf) != kSettingNumber) return def;
  return static_cast<uint32_t>(buf[0]) | static_cast<uint32_t>(buf[1]) << 8 |
         static_cast<uint32_t>(buf[2]) << 16 | static_cast<uint32_t>(buf[3]) << 24;
}

bool SetDword(const char* name, uint32_t value, std::string* error) {
  unsigned char buf[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 24)};
  return WriteValue(name, buf, sizeof buf, kSettingNumber, error);
}

void SetDword(const char* name, uint32_t value) { SetDword(name, value, nullptr); }

bool GetString(const char* name, std::string* out, uint32_t capacity) {
  std::string buf(capacity, '\0');
  if (ReadValue(name, buf.data(), capacity) != kSettingString) return false;
  buf.resize(std::strlen(buf.c_str()));
  if (buf.size() >= capacity) return false;  // no room for the terminator
  *out = buf;
  return true;
}

bool SetString(const char* name, const std::string& value, std::string* error) {
  return WriteValue(name, value.c_str(), static_cast<uint32_t>(value.size() + 1), kSettingString,
                    error);
}

void SetString(const char* name, const std::string& value) { SetString(name, value, nullptr); }

uint32_t GetDwordWrittenBack(const char* name, uint32_t improbable, uint32_t realDefault) {
  uint32_t value = GetDword(name, improbable);
  if (value != improbable) return value;
  SetDword(name, realDefault);
  return realDefault;
}

bool CreateSettingsStore(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string path = SettingsStorePath();
  size_t slash = path.find_last_of('/');
  std::filesystem::path folder = slash != std::string::npos && slash > 0 ? path.substr(0, slash) : ".";
  if (slash != std::string::npos && slash > 0) MakeDirectories(folder.string());
  // The file itself must not be a link (it could point anywhere, say into a file of another
  // program). Links in the folders above are the administrator's choice: the folder is
  // resolved, and SQLite is told not to follow a link at the last step.
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    *error = path + " is a symbolic link; the settings store is not created through a link";
    return false;
  }
  std::filesystem::path real_folder = std::filesystem::canonical(folder, ec);
  if (ec) {
    *error = "cannot reach the folder " + folder.string() + ": " + ec.message();
    return false;
  }
  std::string real_path = (real_folder / path.substr(slash == std::string::npos ? 0 : slash + 1)).string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(real_path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kSettingsBusyTimeoutMs);
    rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    if (extended == SQLITE_CANTOPEN_SYMLINK) {
      *error = path + " is a symbolic link; the settings store is not created through a link";
    } else if (IsLockError(extended)) {
      *error = std::string("the settings store is ") + kLockedText;
    } else {
      *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
  }
  if (db) sqlite3_close(db);
  InvalidateValueCache();
  if (rc == SQLITE_OK) {
    std::lock_guard<std::mutex> guard(problem_lock);
    reported_bad_store = false;
    bad_store_text.clear();
    reported_read_only = false;
    reported_locked = false;
  }
  return rc == SQLITE_OK;
}

bool DeleteSettingsStore() {
  InvalidateValueCache();
  std::string path = SettingsStorePath();
  RemoveFile(path + "-journal");
  RemoveFile(path);
  return !FileExists(path);
}

bool ListSettings(std::vector<StoredValue>* out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  out->clear();
  Store store(false);
  if (!store.db()) {
    *error = store.reason();
    return false;
  }
  Statement q{store.Prepare("SELECT name, type, data FROM settings ORDER BY name COLLATE NOCASE")};
  if (!q.stmt) {
    *error = store.reason();
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) {
    if (!RowHasStoreShape(q.stmt, 0, 1, 2)) continue;
    StoredValue v;
    v.name = reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0));
    v.type = sqlite3_column_int(q.stmt, 1);
    const char* data = static_cast<const char*>(sqlite3_column_blob(q.stmt, 2));
    v.data.assign(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(q.stmt, 2)));
    out->push_back(std::move(v));
  }
  if (rc != SQLITE_DONE) {
    store.Fail(rc);
    *error = store.reason();
    out->clear();
    return false;
  }
  store.Succeeded();
  return true;
}

SettingsStoreState CheckSettingsStore(std::string* reason) {
  std::string ignored;
  if (!reason) reason = &ignored;
  if (!FileExists(SettingsStorePath())) {
    *reason = "no settings store at " + SettingsStorePath();
    return SettingsStoreState::kMissing;
  }
  Store store(false);
  Statement q{store.Prepare("SELECT count(*) FROM settings")};
  int rc = q.stmt ? sqlite3_step(q.stmt) : SQLITE_ERROR;
  if (q.stmt && rc == SQLITE_ROW) {
    store.Succeeded();
    reason->clear();
    return SettingsStoreState::kReady;
  }
  if (q.stmt) store.Fail(rc);
  *reason = store.reason();
  return store.locked() ? SettingsStoreState::kLocked : SettingsStoreState::kUnusable;
}

bool SettingsStoreExists() { return CheckSettingsStore(nullptr) == SettingsStoreState::kReady; }

std::string SettingsStoreProblem() {
  std::lock_guard<std::mutex> guard(problem_lock);
  return bad_store_text;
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

namespace {

// A support-file name as a path below the program or data directory: a backslash counts as
// '/', leading separators are dropped; false when a ".." part would lead out of the directory.
bool ConfinedSupportName(const std::string& baseName, std::string* name) {
  std::string text = NormalizeSeparators(baseName);
  size_t start = text.find_first_not_of('/');
  text = start == std::string::npos ? std::string() : text.substr(start);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('/', begin);
    if (end == std::string::npos) end = text.size();
    if (text.substr(begin, end - begin) == "..") return false;
    begin = end + 1;
  }
  *name = text;
  return true;
}

}  // namespace

bool FindSupportFile(const std::string& baseName, const std::string& extension, std::string* out) {
  std::string base;
  if (!ConfinedSupportName(Truncated(baseName, 251), &base)) {
    if (out) out->clear();
    return false;
  }
  std::string name = base + "." + extension;
  std::string path = GetProgramDirectory() + name;
  if (out) *out = path;
  if (FileExists(path)) return true;
  path = GetDataDirectory() + name;
  if (out) *out = path;
  return FileExists(path);
}

void ResetSettingsCaches() {
  InvalidateValueCache();
  std::lock_guard<std::mutex> guard(cache_lock);
  data_directory.clear();
  std::lock_guard<std::mutex> problems(problem_lock);
  reported_bad_store = false;
  bad_store_text.clear();
  reported_locked = false;
  reported_read_only = false;
}

}  // namespace tarvolin
