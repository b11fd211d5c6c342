// The settings store: one SQLite file per installation holding a flat table of named values
// (string, binary record, 32-bit number), read where they are used. The values are kept in
// memory until the store changes (by this or another program), so each lookup sees the value
// as stored at that moment while the file is read once per change. A missing or
// unreadable store behaves as an empty one: readers get their defaults, writes are lost.
// Also: the data and program directories and support-file lookup, which every layer above
// uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

enum SettingType : int { kSettingString = 1, kSettingBinary = 3, kSettingNumber = 4 };

// Whether two names are the same setting, as the store itself compares them (SQLite's NOCASE:
// ASCII letters without regard to case, every other byte exactly, the whole length). Every
// table lookup and every allow- or deny-list of names compares with this and nothing else.
bool SameSettingName(std::string_view a, std::string_view b);

// Reads the value into buffer (capacity bytes; the rest of the buffer is zeroed) and returns
// its type, or -1 when it is missing, the store is missing or it does not fit.
int ReadValue(const char* name, void* buffer, uint32_t capacity);
// The whole value, whatever its size: its type, or -1 (out empty) when it is missing.
int ReadValueBytes(const char* name, std::string* out);
// Stores size bytes as type; no data or size 0 deletes the value. Without a store nothing
// happens; a failed write is logged.
void WriteValue(const char* name, const void* data, uint32_t size, int type);
// The same, telling the outcome: false with the reason in *error (may be null) when there is
// no store or the store did not take the change (read-only, locked, damaged).
bool WriteValue(const char* name, const void* data, uint32_t size, int type, std::string* error);
// The stored number when the value is a number, else def.
uint32_t GetDword(const char* name, uint32_t def);
void SetDword(const char* name, uint32_t value);
bool SetDword(const char* name, uint32_t value, std::string* error);
// A string value of at most capacity-1 characters; false (out untouched) when the value is
// missing, not a string or longer.
bool GetString(const char* name, std::string* out, uint32_t capacity);
// Stores a string with its terminator (an empty string is kept as one zero byte).
void SetString(const char* name, const std::string& value);
bool SetString(const char* name, const std::string& value, std::string* error);
// Reads a number whose absence is told by an improbable default; when absent (or stored
// as that improbable number) stores the real default and returns it.
uint32_t GetDwordWrittenBack(const char* name, uint32_t improbable, uint32_t realDefault);

// How often this process has read the whole store into its cache (once per change of the
// store), for the figures and the tests.
uint64_t SettingsStoreReads();

// Store maintenance (install, uninstall, tarvolinctl).
struct StoredValue {
  std::string name;
  int type = 0;
  std::string data;
};
// Creates the store file and its table (an existing store is kept); false with a reason.
bool CreateSettingsStore(std::string* error);
// Deletes the store file; true when it is gone afterwards.
bool DeleteSettingsStore();
// Every value, sorted by name; false when there is no readable store. Rows that do not
// have the store's shape (no name, no number type, no data) are left out.
bool ListSettings(std::vector<StoredValue>* out, std::string* error);
// Whether a readable store exists.
bool SettingsStoreExists();

enum class SettingsStoreState { kReady, kMissing, kLocked, kUnusable };
// Looks at the store: ready, missing, held by another program beyond the busy time-out, or
// unusable (damaged, not a database, wrong table); *reason (may be null) says which.
SettingsStoreState CheckSettingsStore(std::string* reason);
// The text of the one-time "not usable" report of a damaged store, as it was logged; empty
// while no such problem was met. Start-up shows it where the user sees it.
std::string SettingsStoreProblem();

// How long an operation waits for another program's lock on the store, in ms.
constexpr int kSettingsBusyTimeoutMs = 5000;

// The data directory ending in '/', then fileName. Created with its "records" folder on the
// first call, which also stores it as "Data_Dir"; the text is kept for the process.
std::string GetDataDirectory(const char* fileName = nullptr);
// The program directory (shipped support files) ending in '/', then fileName.
std::string GetProgramDirectory(const char* fileName = nullptr);
// Looks for "<baseName>.<extension>" beside the program, then in the data directory; out
// holds the path last tried.
bool FindSupportFile(const std::string& baseName, const std::string& extension, std::string* out);

// For tests: forget the cached data directory.
void ResetSettingsCaches();

}  // namespace tarvolin
