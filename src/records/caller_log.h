// The caller log: "caller.log" in the data directory, one line per call, oldest first.
//
// A line has eight fields separated by ',':
//   direction ("1" incoming, "0" outgoing), date "YYYY-MM-DD", time "hh:mm:ss", device
//   name, caller number, caller name, the recordings list in double quotes, the keys.
// The recordings list is "<seconds>|<path>" entries joined by '?', "" when there are none.
// An empty keys field leaves the line ending in "\"\"," and is then read as seven fields.
// Every text field is made printable as it is written (control characters and bytes that are
// not UTF-8 become '?', whatever the text's source: the line, the phone book, a setting).
// Text fields that would break the line (a separator, a leading quote) carry the backslash
// escape of the delimited-text reader, which gives them back unchanged.
//
// The call's outcome (CallOutcome) is kept as a lower-case word ahead of the keys: "missed",
// "hungup", "blocked", "person", "fax" or "waiting"; a call that left a message carries no
// word (its recordings say it). Touch-tone keys are digits, '*', '#' and A-D (and 'x' for a
// key kept secret after the '*' of remote access, never first), so a word never comes from a
// caller, and readers that know nothing of outcomes still read seven or eight
// fields. Lines written before outcomes were kept have no word either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_hooks.h"

namespace tarvolin {

constexpr const char* kCallerLogFileName = "caller.log";
// The keys field of a call that screening kept from the answering machine starts with this
// word (followed by the keys pressed, if any).
constexpr const char* kBlockedCallMark = "blocked";

// ---- call outcomes ----

// The word a call's outcome leaves ahead of the keys ("" for kMessage and kUnknown).
const char* CallOutcomeMark(CallOutcome outcome);
// What a person reads: "message", "missed", "hung up before the message", "blocked",
// "answered by a person", "fax", "call waiting", "unknown".
const char* CallOutcomeName(CallOutcome outcome);
// A short stable identifier for machines (JSON, MQTT, scripts): "message", "missed",
// "hungup", "blocked", "person", "fax", "waiting", "unknown".
const char* CallOutcomeId(CallOutcome outcome);
// The outcome an identifier names (CallOutcomeId); false for any other text.
bool ParseCallOutcomeId(std::string_view id, CallOutcome* outcome);
// The outcome a record will be written with: kBlocked for a blocked call, else its outcome.
CallOutcome RecordOutcome(const CallRecord& call);
// Splits the keys field of a log line into the outcome word and the keys behind it. A field
// without a known word gives kUnknown and the field unchanged.
void SplitKeysField(std::string_view field, CallOutcome* marked, std::string* keys);

// The line written for a call, with its CR LF.
std::string FormatCallerLogLine(const CallRecord& call);

// Appends the call's line to the log file at path with one append-mode write. Returns
// false (with the reason in *error) when the file cannot be opened or written.
bool AppendCallerLogLine(const std::string& path, const CallRecord& call, std::string* error);

// Told after every entry the writer appended; a caller log window reloads its list. Called
// on the device thread that logged the call: an implementation must only queue the refresh.
class CallerLogObserver {
 public:
  virtual ~CallerLogObserver() = default;
  virtual void OnCallerLogAppended() = 0;
};

// The device's caller-log hook: appends every finished call to "caller.log" in the data
// directory (looked up on every call). An entry that cannot be written is reported in the
// program log, never dropped silently.
class CallerLogWriter : public CallLogSink {
 public:
  void AppendCallerLogEntry(const CallRecord& call) override;
  // The observer to tell after each entry, or null; it must outlive its installation.
  void SetObserver(CallerLogObserver* observer) { observer_ = observer; }

 private:
  std::atomic<CallerLogObserver*> observer_{nullptr};
};

// ---- reading ----

// One line of the log as the caller log window shows it.
struct CallerLogEntry {
  bool incoming = true;
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "hh:mm:ss"
  std::string device;
  std::string number;
  std::string name;
  std::string recordings;
  std::string keys;  // the caller's keys, without the outcome word
  // The call's outcome: the word ahead of the keys; without one, kMessage when the entry has
  // recordings, else kUnknown (a line older than outcomes).
  CallOutcome outcome = CallOutcome::kUnknown;
};

// True when the entry is of a screened-out call (its keys field starts with "blocked").
bool IsBlockedEntry(const CallerLogEntry& entry);

// True for "DDDD-DD-DD" (D a digit).
bool IsLogDate(const std::string& text);
// True for "DD:DD:DD".
bool IsLogTime(const std::string& text);

// Takes a record of the log: 7 or 8 fields, the first one digit, the second a date and the
// third a time of the forms above. False for a record of any other shape.
bool ParseCallerLogRecord(const std::vector<std::string>& fields, CallerLogEntry* entry);

// What the list shows. A date that does not have the form of IsLogDate leaves that end of
// the range open; an empty text shows every row.
struct CallerLogFilter {
  std::string text;   // found, without regard to case, in device, number, name, keys or the
                      // outcome word
  std::string from;   // earliest date shown
  std::string to;     // latest date shown
  bool voice_records_only = false;
};

bool MatchesCallerLogFilter(const CallerLogEntry& entry, const CallerLogFilter& filter);

// The entries of the log file at path that pass the filter, in file order. Lines of
// another shape are skipped; a missing file gives none. Fields are bounded as
// CallerLogReader bounds them.
std::vector<CallerLogEntry> LoadCallerLog(const std::string& path, const CallerLogFilter& filter);

// ---- reading a growing log ----

// The longest field the reader keeps, in bytes. A longer field is cut at a UTF-8 character
// boundary at or below this length; its remaining bytes are read over, never held.
constexpr size_t kMaxCallerLogField = 1024;

// Reads the caller log incrementally: the first ReadMore reads the whole file, every later one
// only the bytes appended since, so a window follows a growing log without reading it again.
// The file is read in blocks of kReadBlock bytes; memory stays bounded by the block and the
// field limit, whatever the file holds (a line of 50 MB costs no more than a short one).
//
// The records are those of the delimited-text reader (records/delimited_file.h), with the
// separator chosen over the whole text read so far: when appended text changes that choice,
// or the file was replaced (another inode), shrank, or changed before the offset already read,
// the next ReadMore reads the whole file anew and says so.
//
// A last record without its line break (a writer in the middle of its line, or a file that
// ends without CR LF) is handed over as the tail: it is read again, and handed over again,
// once more bytes follow it. Not thread-safe: one reader per thread.
class CallerLogReader {
 public:
  static constexpr size_t kReadBlock = 256 * 1024;

  // fields: the record's fields (at most kMaxDelimitedFields, each at most max_field bytes).
  // tail: the record is the unterminated end of the file (see above).
  using RecordSink = std::function<void(const std::vector<std::string>& fields, bool tail)>;
  // The same with where the record lies in the file: [begin, end), end past its line break
  // (the end of the file for the tail). begin may include line breaks before the record.
  using PlacedRecordSink =
      std::function<void(const std::vector<std::string>& fields, bool tail, uint64_t begin, uint64_t end)>;

  struct Result {
    bool restarted = false;      // everything handed over before this call is void
    bool replaces_tail = false;  // the tail handed over by the last call is void
    bool stopped = false;        // *stop was set: the rest is read by the next call
    size_t records = 0;          // records handed over by this call (the tail included)
  };

  // block: the bytes read at a time (tests use tiny blocks to cut records anywhere).
  explicit CallerLogReader(std::string path, size_t max_field = kMaxCallerLogField, size_t block = kReadBlock);

  // Reads what the file gained since the last call and hands each record to sink, in file
  // order. A missing file is an empty log. When stop becomes true the call returns between
  // two blocks; the next call reads the whole file again (and says so). on_start, when given,
  // learns restarted and replaces_tail before the first record is handed over.
  Result ReadMore(const RecordSink& sink, const std::atomic<bool>* stop = nullptr,
                  const std::function<void(const Result&)>& on_start = nullptr);
  Result ReadMorePlaced(const PlacedRecordSink& sink, const std::atomic<bool>* stop = nullptr,
                        const std::function<void(const Result&)>& on_start = nullptr);

  // The separator chosen over the text read so far.
  char Separator() const { return separator_; }

  const std::string& Path() const { return path_; }
  // Bytes of the file read into complete records so far.
  uint64_t Offset() const { return offset_; }

 private:
  void Reset();

  std::string path_;
  size_t max_field_;
  size_t block_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  uint64_t offset_ = 0;     // end of the last complete record
  uint64_t tail_size_ = 0;  // bytes after offset_ handed over as the tail
  std::string last_bytes_;  // the bytes just before offset_, to notice a rewritten file
  long separator_votes_ = 0;  // ',' minus ';' over [0, offset_)
  char separator_ = ',';
  bool restart_next_ = false;  // a read was stopped half-way
};

// True when fields have the shape of a caller-log entry (what ParseCallerLogRecord takes).
bool IsCallerLogRecord(const std::vector<std::string>& fields);

// The entry of the first record in bytes (a stretch of the log as CallerLogReader placed
// it), read with the separator the reader chose; fields bounded as the reader bounds them.
// False when the bytes hold no record of the entry's shape.
bool ParseCallerLogBytes(std::string_view bytes, char separator, CallerLogEntry* entry);

// ---- the date filters of the window's Filter menu ----

enum class CallerLogDateFilter { kToday, kLast7Days, kLast30Days, kThisMonth, kThisYear, kShowAll };

// "%04d-%02d-%02d".
std::string FormatLogDate(int year, int month, int day);

// The range of a menu filter on the given day: both ends of the form "YYYY-MM-DD", or both
// empty (open) for kShowAll.
void CallerLogDateRange(CallerLogDateFilter filter, int year, int month, int day, std::string* from,
                        std::string* to);

// ---- the recordings field ----

// Length of the first recording as "%02d:%02d" (minutes, seconds); "" when there is none.
std::string RecordColumnText(const std::string& recordings);
// The recordings field without its leading length and vertical bar ("" when there is none).
std::string RecordPathText(const std::string& recordings);
// The path of the first recording ("" when there is none).
std::string FirstRecordingPath(const std::string& recordings);

}  // namespace tarvolin
