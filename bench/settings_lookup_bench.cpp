// What one settings lookup costs, and what the ways of telling a change of the store would
// cost per lookup: the cached lookup the program makes (one read of a folder watch's queue),
// the store opened and queried for each lookup (as it was), two stat calls (the store and its
// journal), and SQLite's data version asked on a connection kept open.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings_store.h"
#include "platform/paths.h"

namespace {

// A temporary installation with a store of some fifty values, for the whole run.
struct Installation {
  Installation() {
    char folder[] = "/tmp/tarvolin-bench-XXXXXX";
    path = mkdtemp(folder) ? folder : "";
    setenv("TARVOLIN_HOME", path.c_str(), 1);
    std::string error;
    tarvolin::CreateSettingsStore(&error);
    for (int i = 0; i < 50; ++i) tarvolin::SetDword(("value_" + std::to_string(i)).c_str(), static_cast<uint32_t>(i));
    tarvolin::SetDword("popup_t", 600);
  }
  ~Installation() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

Installation& Home() {
  static Installation home;
  return home;
}

void BM_CachedLookup(benchmark::State& state) {
  Home();
  for (auto _ : state) benchmark::DoNotOptimize(tarvolin::GetDword("popup_t", 0));
}
BENCHMARK(BM_CachedLookup);

void BM_StoreOpenedPerLookup(benchmark::State& state) {
  Home();
  const std::string path = tarvolin::SettingsStorePath();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, data FROM settings WHERE name = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "popup_t", -1, SQLITE_STATIC);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_StoreOpenedPerLookup);

void BM_StatOfStoreAndJournal(benchmark::State& state) {
  Home();
  const std::string path = tarvolin::SettingsStorePath();
  const std::string journal = path + "-journal";
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(stat(path.c_str(), &st));
    benchmark::DoNotOptimize(stat(journal.c_str(), &st));
  }
}
BENCHMARK(BM_StatOfStoreAndJournal);

void BM_DataVersionOnAKeptConnection(benchmark::State& state) {
  Home();
  sqlite3* db = nullptr;
  sqlite3_open_v2(tarvolin::SettingsStorePath().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_DataVersionOnAKeptConnection);

}  // namespace

BENCHMARK_MAIN();
