/*
 * Keeps the byte range of each caller-log entry and reads entries back by those ranges. Refresh
 * fills places_ from the placed records of CallerLogReader. Read, Page and From all go through
 * ReadRun, which loads one contiguous stretch and parses its entries newest first with the
 * reader's separator. Places from an older view of the file make ReadRun fail, so Refresh comes
 * first.
 */
#include "records/caller_log_index.h"

#include <algorithm>
#include <fstream>

namespace tarvolin {

namespace {
// Largest span Page reads at once; entries of 200 bytes give runs of about 327.
constexpr uint64_t kPageBlock = 64 * 1024;
}

CallerLogIndex::CallerLogIndex(std::string path) : reader_(std::move(path)) {}

bool CallerLogIndex::Refresh() {
  bool void_before = false;
  reader_.ReadMorePlaced(
      [&](const std::vector<std::string>& fields, bool tail, uint64_t begin, uint64_t end) {
        // Records of another shape get no place, so entry numbers count only caller-log entries.
        if (!IsCallerLogRecord(fields)) return;
        places_.push_back(Place{begin, end});
        // Only the latest accepted record decides whether the last place is an unterminated tail.
        has_tail_ = tail;
      },
      nullptr,
      [&](const CallerLogReader::Result& start) {
        if (start.restarted) {
          // A restart voids the index only when it held something.
          void_before = !places_.empty();
          places_.clear();
          has_tail_ = false;
        } else if (start.replaces_tail && has_tail_) {
          // The re-read tail comes back through the sink, so its old place must go first or it
          // would be listed twice.
          places_.pop_back();
          has_tail_ = false;
        }
      });
  // A file that went away (or was stopped half-way) leaves nothing behind.
  if (reader_.Offset() == 0 && !has_tail_ && !places_.empty()) {
    std::ifstream probe(reader_.Path(), std::ios::binary);
    if (!probe) {
      places_.clear();
      void_before = true;
    }
  }
  places_.shrink_to_fit();
  return void_before;
}

template <typename F>
bool CallerLogIndex::ReadRun(size_t first, size_t last, F f) {
  if (first >= last) return true;
  std::ifstream in(reader_.Path(), std::ios::binary);
  if (!in) return false;
  const uint64_t from = places_[first].begin;
  const uint64_t to = places_[last - 1].end;
  std::string bytes(static_cast<size_t>(to - from), '\0');
  in.seekg(static_cast<std::streamoff>(from));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read means the file shrank since the last Refresh.
  if (static_cast<uint64_t>(in.gcount()) != to - from) return false;
  const char separator = reader_.Separator();
  // Walks the run backwards so f sees the newest entries first.
  for (size_t i = last; i-- > first;) {
    CallerLogEntry entry;
    const std::string_view text(bytes.data() + (places_[i].begin - from), places_[i].end - places_[i].begin);
    if (!ParseCallerLogBytes(text, separator, &entry)) return false;
    // Stopping early counts as success; only a failed read or parse returns false.
    if (!f(i, std::move(entry))) return true;
  }
  return true;
}

bool CallerLogIndex::Read(size_t number, CallerLogEntry* entry) {
  if (number >= places_.size()) return false;
  bool found = false;
  ReadRun(number, number + 1, [&](size_t, CallerLogEntry&& e) {
    *entry = std::move(e);
    found = true;
    return false;
  });
  return found;
}

std::vector<std::pair<size_t, CallerLogEntry>> CallerLogIndex::Page(const CallerLogFilter& filter, size_t before,
                                                                   size_t limit, size_t* next) {
  std::vector<std::pair<size_t, CallerLogEntry>> page;
  // A before of kNone, or any value past the end, starts at the newest entry.
  size_t last = std::min(before, places_.size());
  *next = kNone;
  while (last > 0 && page.size() < limit) {
    // A run of entries that fits in one block (at least one entry, however long).
    size_t first = last - 1;
    while (first > 0 && places_[last - 1].end - places_[first - 1].begin <= kPageBlock) --first;
    size_t stopped_at = kNone;
    if (!ReadRun(first, last, [&](size_t i, CallerLogEntry&& e) {
          if (!MatchesCallerLogFilter(e, filter)) return true;
          page.emplace_back(i, std::move(e));
          if (page.size() < limit) return true;
          stopped_at = i;
          return false;
        })) {
      break;
    }
    if (stopped_at != kNone) {
      // Filling the page on entry 0 leaves next at kNone, since nothing older remains.
      if (stopped_at > 0) *next = stopped_at;
      break;
    }
    last = first;
  }
  return page;
}

std::vector<std::pair<size_t, CallerLogEntry>> CallerLogIndex::From(size_t first) {
  std::vector<std::pair<size_t, CallerLogEntry>> entries;
  ReadRun(first, places_.size(), [&](size_t i, CallerLogEntry&& e) {
    entries.emplace_back(i, std::move(e));
    return true;
  });
  // ReadRun hands entries newest first; reversing gives oldest first.
  std::reverse(entries.begin(), entries.end());
  return entries;
}

}  // namespace tarvolin
