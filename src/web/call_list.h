// The web view's Calls list: pages of the caller log, newest first, filtered on the server
// and read through an index of the log (records/caller_log_index.h), so that a page costs
// the same with 50 calls or 50,000; the rows of new calls for the event stream; and the
// recording of a call. Thread-safe.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>

#include "records/caller_log_index.h"
#include "web/web_json.h"

namespace tarvolin {

class CallList {
 public:
  static constexpr size_t kPageSize = 50;
  static constexpr size_t kMaxPageSize = 200;
  // More new calls than this at once make the event stream ask for the list again.
  static constexpr size_t kMaxPushedRows = 20;

  CallList();

  // GET /api/calls: text, from, to, messages=1, before (a call's id: the page starts with
  // the next older call), limit. Answers {calls, next (the before of the next page, or
  // null), newCount, total}.
  void Page(const httplib::Request& req, httplib::Response& res);

  // The entry with the id; false when there is none.
  bool Entry(size_t id, CallerLogEntry* entry);
  // The first recording of the call with the id as it was logged ("" and 404 sent when the
  // call has none).
  std::string RecordingOf(const std::string& id, httplib::Response& res);

  // Where one event stream is in the log.
  struct StreamPosition {
    size_t seen = CallerLogIndex::kNone;  // entries known to the page
    uint64_t generation = 0;
  };
  // For one event stream: the rows of calls logged since its position (which is moved on).
  // *reset when the log was rewritten or more calls came than are pushed one by one: the
  // stream then tells the page to ask for the list again.
  WebJson NewRows(StreamPosition* position, bool* reset);

  // One call as a row of the list.
  static WebJson Row(size_t id, const CallerLogEntry& entry);

 private:
  // The index of the data directory's log, brought up to date; with lock_ held.
  CallerLogIndex& Index();

  std::mutex lock_;
  std::unique_ptr<CallerLogIndex> index_;
  uint64_t generation_ = 0;  // counts the log's rewrites, so that a stream sees a reset
};

}  // namespace tarvolin
