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
bool phone_table_loaded = false;
std::vector<std::string> phone_table;     // cached "pattern=format" entries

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

// ---- port settings ----

std::string JoinWindowList(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& entry : list) {
    if (entry.empty()) break;
    if (!out.empty()) out.push_back('\t');
    out += entry;
  }
  return out;
}

std::vector<std::string> ParseWindowList(const std::string& stored) {
  std::vector<std::string> list;
  std::string text = stored.substr(0, std::min<size_t>(stored.size(), 1022));
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t tab = text.find('\t', pos);
    if (tab == std::string::npos) tab = text.size();
    std::string entry = text.substr(pos, tab - pos);
    if (entry.empty()) break;
    list.push_back(entry);
    pos = tab + 1;
  }
  return list;
}

std::vector<std::string> WindowListThatFits(const std::vector<std::string>& list, size_t capacity) {
  std::vector<std::string> out;
  if (capacity < 3) return out;
  size_t used = 0;
  for (const std::string& entry : list) {
    if (entry.empty() || used + entry.size() + 1 > capacity - 3 + 1) break;
    out.push_back(entry);
    used += entry.size() + 1;
  }
  return out;
}

std::unique_ptr<PortSettings> LoadPortSettings(int portNumber) {
  auto record = std::make_unique<PortSettings>();
  record->port_name = Truncated("COM" + std::to_string(portNumber), 7);
  const std::string& p = record->port_name;
  record->enabled = GetDword((p + "_enabled").c_str(), 0);
  record->baud_rate = GetDword((p + "_baud_rate").c_str(), 115200);
  record->parity = GetDword((p + "_parity").c_str(), 2);
  record->stop_bits = GetDword((p + "_stop_bits").c_str(), 0);
  record->byte_size = GetDword((p + "_byte_size").c_str(), 8);
  GetString((p + "_modem_type").c_str(), &record->modem_type, 64);
  GetString((p + "_behaviour").c_str(), &record->behaviour, 64);
  std::string windows;
  if (GetString((p + "_wnd").c_str(), &windows, 1024)) record->windows = ParseWindowList(windows);
  record->device = "/dev/ttyS" + std::to_string(portNumber - 1);
  GetString((p + "_device").c_str(), &record->device, 1024);
  return record;
}

void SavePortSettings(int portNumber, const PortSettings& record) {
  std::string p = "COM" + std::to_string(portNumber);
  SetDword((p + "_enabled").c_str(), record.enabled);
  SetDword((p + "_baud_rate").c_str(), record.baud_rate);
  SetDword((p + "_byte_size").c_str(), record.byte_size);
  SetDword((p + "_parity").c_str(), record.parity);
  SetDword((p + "_stop_bits").c_str(), record.stop_bits);
  SetString((p + "_modem_type").c_str(), Truncated(record.modem_type, 63));
  SetString((p + "_behaviour").c_str(), Truncated(record.behaviour, 63));
  SetString((p + "_wnd").c_str(), JoinWindowList(WindowListThatFits(record.windows, 1024)));
  if (!record.device.empty()) SetString((p + "_device").c_str(), record.device);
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

// ---- phone-number formats ----

const char* const kDefaultPhoneNumberFormats[11] = {
    "xxxx=xx xx",
    "xxxxx=x xx xx",
    "xxxxxx=xx xx xx",
    "xxxxxxx=xxx xx xx",
    "xxxxxxxx=x xxx xx xx",
    "xxxxxxxxx=x (xxx) x xx xx",
    "xxxxxxxxxx=(xxx) xxx xx xx",
    "xxxxxxxxxxx=x (xxx) xxx xx xx",
    "xxxxxxxxxxxx=+xxx (xx) xxx xx xx",
    "xxxxxxxxxxxxx=+xxxx (xx) xxx xx xx",
    "xxxxxxxxxxxxxx=xxxx (xxx) xxx xx xx",
};

namespace {

constexpr const char* kPhoneSection = "Phone_Number_Format";

// The section as the 510-character cache keeps it.
std::vector<std::string> LoadPhoneSection(const std::string& path) {
  std::vector<std::string> entries;
  size_t used = 0;
  for (const std::string& entry : ReadProfileSection(path, kPhoneSection)) {
    if (used + entry.size() + 1 > 510) break;
    entries.push_back(entry);
    used += entry.size() + 1;
  }
  return entries;
}

}  // namespace

std::vector<std::string> PhoneNumberFormats() {
  std::lock_guard<std::mutex> guard(cache_lock);
  if (!phone_table_loaded) {
    phone_table_loaded = true;
    std::string path = GetProgramDirectory("tarvolin.cfg");
    phone_table = LoadPhoneSection(path);
    if (phone_table.empty() || phone_table.front().empty()) {
      for (const char* entry : kDefaultPhoneNumberFormats) {
        std::string e = entry;
        size_t eq = e.find('=');
        WriteProfileString(path, kPhoneSection, e.substr(0, eq), e.substr(eq + 1));
      }
      phone_table = LoadPhoneSection(path);
    }
  }
  return phone_table;
}

std::string ApplyPhoneNumberFormats(const std::string& number, const std::vector<std::string>& table) {
  for (const std::string& entry : table) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view pattern(entry.data(), eq);
    std::string_view format(entry.data() + eq + 1, entry.size() - eq - 1);
    std::string digits;
    size_t i = 0;
    bool match = true;
    for (; i < pattern.size(); ++i) {
      if (i >= number.size()) {
        match = false;
        break;
      }
      char p = pattern[i], c = number[i];
      if (p == 'x' || p == 'X') {
        if (c < '0' || c > '9') {
          match = false;
          break;
        }
        digits.push_back(c);
      } else if (p != c) {
        match = false;
        break;
      }
    }
    if (!match || i != number.size() || digits.empty()) continue;
    std::string out;
    size_t next = 0;
    for (char f : format) {
      if (f == 'x' || f == 'X') {
        if (next >= digits.size()) break;
        out.push_back(digits[next++]);
      } else {
        out.push_back(f);
      }
    }
    return out;
  }
  return number;
}

void FormatPhoneNumber(std::string& text) { text = ApplyPhoneNumberFormats(text, PhoneNumberFormats()); }

void ResetSettingsCaches() {
  std::lock_guard<std::mutex> guard(cache_lock);
  data_directory.clear();
  phone_table.clear();
  phone_table_loaded = false;
  reported_bad_store.store(false);
}

}  // namespace tarvolin
