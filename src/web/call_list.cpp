/*
 * Builds the rows of the web view's call list from a CallerLogIndex kept in index_. The index is
 * recreated when the data directory's log path changes. Page, Entry and NewRows hold lock_ around
 * Index(). Index() increments generation_ whenever the index is replaced or its Refresh returns
 * true. NewRows compares that counter with a stream's saved generation to choose between pushing
 * rows and asking for a reset. Each answer builds its rows through one RowContext, so the
 * new-message set and both lists are loaded once per answer rather than once per row.
 */
#include "web/call_list.h"

#include <unordered_set>

#include "core/settings_store.h"
#include "devices/phone_number_format.h"
#include "records/call_summary.h"
#include "records/message_trash.h"
#include "records/new_messages.h"
#include "screening/screen_list.h"

namespace tarvolin {

namespace {


// Which list the caller's number is on now: "blocked", "permitted" or "".
std::string ListedAs(ScreenList& block, ScreenList& permit, const std::string& number) {
  if (number.empty()) return "";
  // The permit list is checked first, so a number on both lists shows as "permitted".
  if (permit.Find(number)) return "permitted";
  if (block.Find(number)) return "blocked";
  return "";
}

// Built once per answer. fresh holds the recording paths that the new-message store lists.
struct RowContext {
  std::unordered_set<std::string> fresh;
  ScreenList block{GetDataDirectory(kBlockListFileName)};
  ScreenList permit{GetDataDirectory(kPermitListFileName)};

  RowContext() {
    for (std::string& path : NewMessages::ForDataDirectory().List()) fresh.insert(std::move(path));
  }
};

// A row has a message only when its first recording exists and is not in the trash. isNew
// additionally needs that path in fresh. seconds is -1 when the recording list parses to nothing.
WebJson RowWith(size_t id, const CallerLogEntry& e, RowContext& context) {
  const std::string recording = FirstRecordingPath(e.recordings);
  std::string display = e.number;
  if (!display.empty() && display != "P" && display != "O") FormatPhoneNumber(display);
  const std::vector<RecordingEntry> recordings = ParseRecordingList(e.recordings);
  const bool deleted = !recording.empty() && IsInTrash(recording);
  return WebJson{{"id", id},
                 {"incoming", e.incoming},
                 {"date", e.date},
                 {"time", e.time},
                 {"device", e.device},
                 {"number", e.number},
                 {"display", display},
                 {"name", e.name},
                 {"keys", e.keys},  // the reader leaves the outcome word out
                 {"outcome", EntryOutcomeId(e)},
                 {"length", RecordColumnText(e.recordings)},
                 {"seconds", recordings.empty() ? -1 : recordings.front().seconds},
                 {"message", !recording.empty() && !deleted},
                 {"deleted", deleted},
                 {"listed", ListedAs(context.block, context.permit, e.number)},
                 {"isNew", !recording.empty() && !deleted && context.fresh.count(recording) > 0}};
}

}  // namespace

CallList::CallList() = default;

// Replacing the index bumps generation_, and so does a Refresh that returns true. The NewRows
// check on generation_ depends on both.
CallerLogIndex& CallList::Index() {
  const std::string path = GetDataDirectory(kCallerLogFileName);
  if (!index_ || index_->Path() != path) {
    index_ = std::make_unique<CallerLogIndex>(path);
    ++generation_;
  }
  if (index_->Refresh()) ++generation_;
  return *index_;
}

WebJson CallList::Row(size_t id, const CallerLogEntry& entry) {
  RowContext context;
  return RowWith(id, entry, context);
}

// Without before, the page starts at the newest call, because before stays kNone. For limit: a
// missing value gives 50, 0 or non-digits give a 400, and 500 is cut to 200.
void CallList::Page(const httplib::Request& req, httplib::Response& res) {
  CallerLogFilter filter;
  filter.text = req.get_param_value("text");
  filter.from = req.get_param_value("from");
  filter.to = req.get_param_value("to");
  filter.voice_records_only = req.get_param_value("messages") == "1";
  size_t before = CallerLogIndex::kNone, limit = kPageSize;
  const std::string before_text = req.get_param_value("before");
  if (!before_text.empty() && !ParseWebIndex(before_text, &before)) {
    SendWebError(res, 400, "before: a call's number, please.");
    return;
  }
  if (req.has_param("limit") && (!ParseWebIndex(req.get_param_value("limit"), &limit) || limit == 0)) {
    SendWebError(res, 400, "limit: 1 to 200, please.");
    return;
  }
  limit = std::min(limit, kMaxPageSize);
  RowContext context;
  WebJson calls = WebJson::array();
  WebJson next = nullptr;
  size_t total = 0;
  {
    // Unlike NewRows, Page builds its rows while it still holds the lock.
    std::lock_guard<std::mutex> guard(lock_);
    CallerLogIndex& index = Index();
    size_t following = CallerLogIndex::kNone;
    for (const auto& [id, entry] : index.Page(filter, before, limit, &following))
      calls.push_back(RowWith(id, entry, context));
    if (following != CallerLogIndex::kNone) next = following;
    total = index.Size();
  }
  // newCount is the size of the whole new-message set, not the number of new rows on this page.
  SendWebJson(res, WebJson{{"calls", calls}, {"next", next}, {"newCount", context.fresh.size()}, {"total", total}});
}

bool CallList::Entry(size_t id, CallerLogEntry* entry) {
  std::lock_guard<std::mutex> guard(lock_);
  return Index().Read(id, entry);
}

// An id that does not parse, a call that is not in the log, and a call without a recording all
// return "" after a 404 has been sent.
std::string CallList::RecordingOf(const std::string& id, httplib::Response& res) {
  size_t index = 0;
  CallerLogEntry entry;
  std::string path;
  if (ParseWebIndex(id, &index) && Entry(index, &entry)) path = FirstRecordingPath(entry.recordings);
  if (path.empty()) SendWebError(res, 404, "That call has no message.");
  return path;
}

// Example: with seen=100 and size 103 in the same generation, the rows from 100 on are pushed.
// With size 130, 30 is more than 20, so a reset is asked for. On the first call seen is kNone, so
// the position is only recorded and nothing is pushed.
WebJson CallList::NewRows(StreamPosition* position, bool* reset) {
  *reset = false;
  std::vector<std::pair<size_t, CallerLogEntry>> fresh;
  {
    std::lock_guard<std::mutex> guard(lock_);
    CallerLogIndex& index = Index();
    const size_t size = index.Size();
    const bool first = position->seen == CallerLogIndex::kNone;
    const bool rewritten = !first && position->generation != generation_;
    const size_t seen = position->seen;
    // The position is moved before the checks, so an empty answer or a reset also leaves the
    // stream at the current size and generation.
    position->seen = size;
    position->generation = generation_;
    if (first || (!rewritten && seen == size)) return WebJson::array();
    if (rewritten || size < seen || size - seen > kMaxPushedRows) {
      *reset = true;
      return WebJson::array();
    }
    fresh = index.From(seen);
  }
  RowContext context;
  WebJson rows = WebJson::array();
  // Oldest first, so that the page puts each on top of the one before.
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) rows.push_back(RowWith(it->first, it->second, context));
  return rows;
}

}  // namespace tarvolin
