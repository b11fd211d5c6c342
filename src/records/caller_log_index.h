// Where each entry of the caller log lies in the file, so that a page of the newest entries,
// or one entry by its number, is read without reading the whole log. The index follows a
// growing log by reading only what was appended (CallerLogReader); a log rewritten or
// replaced is indexed anew. It costs 16 bytes an entry (0.8 MB for 50,000 calls).
//
// An entry's number is its place among the log's entries, oldest first (0 for the first),
// as LoadCallerLog lists them. Not thread-safe: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "records/caller_log.h"

namespace tarvolin {

class CallerLogIndex {
 public:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  explicit CallerLogIndex(std::string path);

  // Brings the index up to date with the file. True when what was indexed before is void
  // (the log was rewritten, replaced or removed): numbers read before may now name other
  // entries.
  bool Refresh();

  size_t Size() const { return places_.size(); }
  const std::string& Path() const { return reader_.Path(); }

  // Entry number i, read from the file now. False when there is none (or the file changed
  // under it; Refresh first).
  bool Read(size_t number, CallerLogEntry* entry);

  // Up to limit entries that pass the filter, newest first, from the entry just older than
  // before (kNone: the newest). *next is the before of the following page, kNone when the
  // oldest entry was reached. Reads the file backwards in blocks.
  std::vector<std::pair<size_t, CallerLogEntry>> Page(const CallerLogFilter& filter, size_t before, size_t limit,
                                                      size_t* next);

  // The entries numbered from first on, oldest first.
  std::vector<std::pair<size_t, CallerLogEntry>> From(size_t first);

 private:
  struct Place {
    uint64_t begin;
    uint64_t end;
  };
  // Reads the places of entries [first, last) into one buffer and hands each entry to f;
  // f returns false to stop.
  template <typename F>
  bool ReadRun(size_t first, size_t last, F f);

  CallerLogReader reader_;
  std::vector<Place> places_;
  bool has_tail_ = false;  // the last place is an unterminated last line
};

}  // namespace tarvolin
