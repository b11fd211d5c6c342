/*
 * Writes caller-log lines, parses them back into entries, filters them, and reads the log
 * incrementally as it grows. Each line has eight separated fields ending in CRLF, and the outcome
 * travels as a lower-case word ahead of the keys, translated through the kOutcomes table.
 * CallerLogReader keeps the file's device, inode, read position, an unterminated tail, the last
 * bytes read and separator votes between calls, so each ReadMore delivers only new records. It
 * starts again from offset 0 when the file is replaced, shortened or rewritten, or when the ',' or
 * ';' choice changes. StreamScanner splits the bytes into records block by block for both the
 * reader and ParseCallerLogBytes.
 */
#include "records/caller_log.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "platform/append_file.h"
#include "platform/file_lock.h"
#include "records/delimited_file.h"
#include "records/new_messages.h"

namespace tarvolin {

namespace {

// The recordings list is written in double quotes, as every reader of the log expects;
// a list the quotes cannot hold safely (a quote, a line break, or a ';' that would sway
// the reader's choice of separator) is written escaped instead.
std::string RecordingsField(const std::string& recordings) {
  // A list without a double quote, ';', CR or LF, such as 12|/a.wav, is written as "12|/a.wav";
  // any of those four characters sends the list through EscapeDelimitedField instead.
  if (recordings.find_first_of("\";\r\n") == std::string::npos) return "\"" + recordings + "\"";
  return EscapeDelimitedField(recordings);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// text matches pattern, where 'D' stands for any digit and every other character for itself.
bool HasShape(const std::string& text, const char* pattern) {
  // The text must be exactly as long as the pattern: "12:34:56" matches "DD:DD:DD", "12:34:5"
  // fails when the text runs out, and "12:34:567" fails the final length check.
  size_t i = 0;
  for (; pattern[i]; ++i) {
    if (i >= text.size()) return false;
    if (pattern[i] == 'D' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return i == text.size();
}

bool Contains(const std::string& text, const std::string& pattern) {
  return ContainsText(text.c_str(), pattern.c_str()) != nullptr;
}

}  // namespace

namespace {

struct OutcomeInfo {
  CallOutcome outcome;
  const char* mark;  // the word in the log ("" for none)
  const char* id;
  const char* name;
};

constexpr OutcomeInfo kOutcomes[] = {
    {CallOutcome::kUnknown, "", "unknown", "unknown"},
    {CallOutcome::kMessage, "", "message", "message"},
    {CallOutcome::kMissed, "missed", "missed", "missed"},
    {CallOutcome::kHungUpBeforeMessage, "hungup", "hungup", "hung up before the message"},
    {CallOutcome::kBlocked, kBlockedCallMark, "blocked", "blocked"},
    {CallOutcome::kAnsweredByPerson, "person", "person", "answered by a person"},
    {CallOutcome::kFax, "fax", "fax", "fax"},
    {CallOutcome::kCallWaiting, "waiting", "waiting", "call waiting"},
};

// Linear lookup; an outcome missing from the table yields the kUnknown row, so mark, id and name
// are never null.
const OutcomeInfo& Info(CallOutcome outcome) {
  for (const OutcomeInfo& info : kOutcomes)
    if (info.outcome == outcome) return info;
  return kOutcomes[0];
}

// A text field as the log keeps it: printable, then escaped where it would break the line.
std::string TextField(const std::string& text) { return EscapeDelimitedField(PrintableText(text)); }

}  // namespace

const char* CallOutcomeMark(CallOutcome outcome) { return Info(outcome).mark; }
const char* CallOutcomeName(CallOutcome outcome) { return Info(outcome).name; }
const char* CallOutcomeId(CallOutcome outcome) { return Info(outcome).id; }

// Compares with the id column only, so "unknown" and "message" parse as well; on no match *outcome
// is left as it was.
bool ParseCallOutcomeId(std::string_view id, CallOutcome* outcome) {
  for (const OutcomeInfo& info : kOutcomes) {
    if (id == info.id) {
      *outcome = info.outcome;
      return true;
    }
  }
  return false;
}

// The blocked flag wins over whatever outcome the record carries.
CallOutcome RecordOutcome(const CallRecord& call) { return call.blocked ? CallOutcome::kBlocked : call.outcome; }

// Only the leading run of lower-case letters is tried, and only against non-empty marks:
// "missed12#" gives kMissed and keys "12#", while a run that is no mark, such as "xy5", gives
// kUnknown with the whole field as keys.
void SplitKeysField(std::string_view field, CallOutcome* marked, std::string* keys) {
  size_t word = 0;
  while (word < field.size() && field[word] >= 'a' && field[word] <= 'z') ++word;
  if (word > 0) {
    for (const OutcomeInfo& info : kOutcomes) {
      if (*info.mark && field.substr(0, word) == info.mark) {
        *marked = info.outcome;
        keys->assign(field.substr(word));
        return;
      }
    }
  }
  *marked = CallOutcome::kUnknown;
  keys->assign(field);
}

// Field order is direction (1 for any non-zero direction, else 0), date, time, device, number,
// name, recordings, then mark plus keys; ParseCallerLogRecord reads them back in this order.
std::string FormatCallerLogLine(const CallRecord& call) {
  const CallTime& t = call.time;
  std::string line = Format("%d%s%04d-%02d-%02d%s%02d:%02d:%02d%s", call.direction != 0 ? 1 : 0, ",", t.year,
                            t.month, t.day, ",", t.hour, t.minute, t.second, ",");
  line += TextField(call.device_name);
  line += ',';
  line += TextField(call.caller_number);
  line += ',';
  line += TextField(call.caller_name);
  line += ',';
  line += RecordingsField(PrintableText(call.recordings));
  line += ',';
  // The outcome's word goes ahead of the keys: touch-tone keys are digits, '*', '#' and A-D,
  // so the lower-case word never comes from a caller.
  line += TextField(CallOutcomeMark(RecordOutcome(call)) + call.keys);
  line += "\r\n";
  return line;
}

bool AppendCallerLogLine(const std::string& path, const CallRecord& call, std::string* error) {
  return AppendToFile(path, FormatCallerLogLine(call), 0640, error);
}

// The observer is notified only after the line was written, also when marking the new messages
// failed; a failed write only logs the entry.
void CallerLogWriter::AppendCallerLogEntry(const CallRecord& call) {
  const std::string path = GetDataDirectory(kCallerLogFileName);
  std::string error;
  if (!AppendCallerLogLine(path, call, &error)) {
    // The line goes into the program log so that the call is not lost with the file.
    std::string line = FormatCallerLogLine(call);
    // Drops the CRLF that FormatCallerLogLine always ends with, so the program log gets a single
    // line.
    line.resize(line.size() - 2);
    Log("%s: could not write the caller log %s (%s); the entry was: %s", call.device_name.c_str(), path.c_str(),
        error.c_str(), line.c_str());
    return;
  }
  // The call's recordings are new messages until someone plays them.
  const std::vector<std::string> recordings = RecordingPaths(call.recordings);
  if (!recordings.empty() &&
      !NewMessages(GetDataDirectory(kNewMessagesFileName)).Add(recordings, &error)) {
    Log("%s: could not mark the new messages in %s", call.device_name.c_str(), error.c_str());
  }
  if (CallerLogObserver* observer = observer_.load()) observer->OnCallerLogAppended();
}

bool IsBlockedEntry(const CallerLogEntry& entry) { return entry.outcome == CallOutcome::kBlocked; }

bool IsLogDate(const std::string& text) { return HasShape(text, "DDDD-DD-DD"); }

bool IsLogTime(const std::string& text) { return HasShape(text, "DD:DD:DD"); }

bool ParseCallerLogRecord(const std::vector<std::string>& fields, CallerLogEntry* entry) {
  // Seven fields are lines without a keys column; any other count, a first field that is not one
  // digit, or a date or time of the wrong shape rejects the line before entry is touched.
  if (fields.size() != 7 && fields.size() != 8) return false;
  if (fields[0].size() != 1 || !IsDigit(fields[0][0])) return false;
  if (!IsLogDate(fields[1]) || !IsLogTime(fields[2])) return false;
  // Any digit but 0 marks an incoming call.
  entry->incoming = fields[0] != "0";
  entry->date = fields[1];
  entry->time = fields[2];
  entry->device = fields[3];
  entry->number = fields[4];
  entry->name = fields[5];
  entry->recordings = fields[6];
  // A seven-field line splits an empty view, which gives kUnknown and empty keys.
  SplitKeysField(fields.size() == 8 ? std::string_view(fields[7]) : std::string_view(), &entry->outcome,
                 &entry->keys);
  // A line without an outcome word but with a recordings field counts as a message.
  if (entry->outcome == CallOutcome::kUnknown && !entry->recordings.empty()) entry->outcome = CallOutcome::kMessage;
  return true;
}

bool MatchesCallerLogFilter(const CallerLogEntry& entry, const CallerLogFilter& filter) {
  if (filter.voice_records_only && entry.recordings.empty()) return false;
  // The text may occur in device, number, name, keys or the outcome word; kUnknown and kMessage
  // have no word, so only the other outcomes can be found by name.
  if (!filter.text.empty() && !Contains(entry.device, filter.text) && !Contains(entry.number, filter.text) &&
      !Contains(entry.name, filter.text) && !Contains(entry.keys, filter.text) &&
      !Contains(CallOutcomeMark(entry.outcome), filter.text)) {
    return false;
  }
  // A bound applies only when it has the date shape, so an empty or malformed one leaves that side
  // open; fixed-width digit dates compare in calendar order and both ends are inclusive.
  if (IsLogDate(filter.from) && strcasecmp(entry.date.c_str(), filter.from.c_str()) < 0) return false;
  if (IsLogDate(filter.to) && strcasecmp(entry.date.c_str(), filter.to.c_str()) > 0) return false;
  return true;
}

std::vector<CallerLogEntry> LoadCallerLog(const std::string& path, const CallerLogFilter& filter) {
  std::vector<CallerLogEntry> entries;
  CallerLogReader reader(path);
  // The tail flag is ignored, so a last line without a line break is kept like the others.
  reader.ReadMore([&](const std::vector<std::string>& fields, bool) {
    CallerLogEntry entry;
    if (ParseCallerLogRecord(fields, &entry) && MatchesCallerLogFilter(entry, filter)) {
      entries.push_back(std::move(entry));
    }
  });
  return entries;
}

bool IsCallerLogRecord(const std::vector<std::string>& fields) {
  return (fields.size() == 7 || fields.size() == 8) && fields[0].size() == 1 && IsDigit(fields[0][0]) &&
         IsLogDate(fields[1]) && IsLogTime(fields[2]);
}

namespace {

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
// The characters a backslash escapes; before any other character a backslash stays literal, in the
// scanner and in the vote count alike.
bool IsEscapable(char c) { return c == '\\' || IsQuote(c) || c == ',' || c == ';' || IsLineBreak(c); }

// The separator votes of the delimited-text reader (',' +1, ';' -1, escaped pairs skipped)
// over a stretch of text read block by block; pending carries a backslash across blocks.
long CountSeparatorVotes(const char* p, size_t n, bool* pending) {
  // Quotes are not tracked, so separators inside quoted text vote too; a\,b;c,d gives -1 +1 = 0
  // because the escaped comma is skipped, and a backslash ending one block makes the next block's
  // first character the escaped one.
  long votes = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (*pending) {
      *pending = false;
      if (IsEscapable(c)) continue;
    }
    if (c == '\\') {
      *pending = true;
    } else if (c == ',') {
      ++votes;
    } else if (c == ';') {
      --votes;
    }
  }
  return votes;
}

// The delimited-text reader's record scanner, fed block by block: the same records as
// ReadDelimitedText gives for the whole text, with every field cut to max_field bytes.
class StreamScanner {
 public:
  using OnRecord = std::function<void(const std::vector<std::string>&, uint64_t end)>;

  // keep_ is four bytes more than max_field_, so TruncatedText in EndField sees what follows the
  // cut.
  StreamScanner(char separator, size_t max_field, OnRecord on_record)
      : sep_(separator), max_field_(max_field), keep_(max_field + 4), on_record_(std::move(on_record)) {}

  // Scans data, whose first byte lies at offset base of the file. A record ends at the line
  // break after it; end is the offset just past that line break.
  void Feed(const char* p, size_t n, uint64_t base) {
    size_t i = 0;
    while (i < n) {
      const char c = p[i];
      switch (state_) {
        case State::kLineStart:
          // Line breaks at a record start are skipped, so empty lines give no record and the LF of
          // a CRLF, left after the CR ended the record, is read over here.
          if (IsLineBreak(c)) {
            ++i;
          } else {
            // fields_ is cleared only when a new record begins, so the vector passed to on_record_
            // and returned by Fields() stays intact until then.
            fields_.clear();
            StartField(c, &i);
          }
          break;
        case State::kPlain: {
          size_t j = i;
          while (j < n && p[j] != sep_ && p[j] != '\\' && !IsLineBreak(p[j])) ++j;
          Keep(p + i, j - i);
          i = j;
          // The block ended inside the field: the state stays kPlain and the next Feed continues
          // the same field.
          if (i == n) break;
          if (p[i] == sep_) {
            EndField();
            state_ = State::kAfterSeparator;
          } else if (p[i] == '\\') {
            state_ = State::kPlainBackslash;
          } else {
            EndField();
            // end lies just past this one character, so with CRLF it points at the LF, which the
            // next record start skips.
            EndRecord(base + i + 1);
          }
          ++i;
          break;
        }
        // Runs on the character after the backslash, possibly the first of the next block; an
        // escapable one is kept alone, any other keeps the backslash and is read again as plain
        // because i is not advanced.
        case State::kPlainBackslash:
          state_ = State::kPlain;
          if (IsEscapable(c)) {
            Keep(&c, 1);
            ++i;
          } else {
            Keep("\\", 1);
          }
          break;
        case State::kAfterSeparator:
          // A line break right after a separator ends the record without an empty last field, so
          // "a,b," gives two fields, while ",," starts an empty plain field that kPlain ends at
          // once.
          if (IsLineBreak(c)) {
            EndRecord(base + i + 1);
            ++i;
          } else {
            StartField(c, &i);
          }
          break;
        // Quoted text has no escapes and runs to the next copy of the opening quote character,
        // across separators, line breaks and block ends.
        case State::kQuoted: {
          const void* found = std::memchr(p + i, quote_, n - i);
          const size_t j = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : n;
          Keep(p + i, j - i);
          i = j;
          if (found) {
            EndField();
            state_ = State::kAfterQuote;
            ++i;
          }
          break;
        }
        case State::kAfterQuote:
        case State::kAfterQuoteSeparator:
          // After a closing quote blanks are skipped and at most one separator is consumed; a
          // second separator starts an empty field, and any other character starts the next field,
          // with or without a separator before it.
          if (c == ' ') {
            ++i;
          } else if (c == sep_ && state_ == State::kAfterQuote) {
            state_ = State::kAfterQuoteSeparator;
            ++i;
          } else if (IsLineBreak(c)) {
            EndRecord(base + i + 1);
            ++i;
          } else {
            StartField(c, &i);
          }
          break;
      }
    }
  }

  // The end of the text: the record in progress, if any, ends there. False when none was.
  bool Finish() {
    // An unterminated record stays in Fields() without a call of on_record_; a pending backslash
    // is kept literally, and after a separator or closing quote there is no open field to end.
    switch (state_) {
      case State::kLineStart:
        return false;
      case State::kPlainBackslash:
        Keep("\\", 1);
        [[fallthrough]];
      case State::kPlain:
      case State::kQuoted:
        EndField();
        break;
      default:
        break;
    }
    state_ = State::kLineStart;
    return true;
  }

  const std::vector<std::string>& Fields() const { return fields_; }

 private:
  enum class State { kLineStart, kPlain, kPlainBackslash, kAfterSeparator, kQuoted, kAfterQuote, kAfterQuoteSeparator };

  void StartField(char c, size_t* i) {
    field_.clear();
    if (IsQuote(c)) {
      quote_ = c;
      state_ = State::kQuoted;
      ++*i;
    } else {
      state_ = State::kPlain;
    }
  }

  // Bytes beyond the limit (and a few more, to see whether the last character is whole)
  // are read over.
  void Keep(const char* p, size_t n) {
    if (field_.size() >= keep_) return;
    field_.append(p, std::min(n, keep_ - field_.size()));
  }

  void EndField() {
    // Fields past kMaxDelimitedFields are dropped, so an overlong record still reaches on_record_
    // with that many fields.
    if (fields_.size() >= kMaxDelimitedFields) return;
    if (field_.size() > max_field_) field_ = TruncatedText(field_, max_field_);
    fields_.push_back(std::move(field_));
    field_.clear();
  }

  void EndRecord(uint64_t end) {
    state_ = State::kLineStart;
    on_record_(fields_, end);
  }

  const char sep_;
  const size_t max_field_;
  const size_t keep_;
  OnRecord on_record_;
  State state_ = State::kLineStart;
  char quote_ = '"';
  std::string field_;
  std::vector<std::string> fields_;
};

// Reads [from, to) of the file block by block into f(data, size, offset); false when the
// file cannot be read or *stop was set.
template <typename F>
bool ReadRange(std::ifstream& in, uint64_t from, uint64_t to, std::vector<char>& block, const std::atomic<bool>* stop,
               F f) {
  // clear() resets the end-of-file or failure state of an earlier read so that the seek takes
  // effect.
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  uint64_t at = from;
  while (at < to) {
    // The stop flag is looked at once per block, so a stop takes effect at the next block.
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), to - at));
    in.read(block.data(), static_cast<std::streamsize>(want));
    const size_t got = static_cast<size_t>(in.gcount());
    // Nothing read before to is reached means the file is shorter than its stamped size.
    if (got == 0) return false;
    f(block.data(), got, at);
    at += got;
  }
  return true;
}

// Up to this many bytes before the read position are kept and compared on the next call to notice
// a log rewritten in place.
constexpr size_t kCheckBytes = 64;

}  // namespace

CallerLogReader::CallerLogReader(std::string path, size_t max_field, size_t block)
    : path_(std::move(path)), max_field_(max_field), block_(block > 0 ? block : kReadBlock) {}

// Forgets the file and everything read from it; restart_next_ is left as it is.
void CallerLogReader::Reset() {
  device_ = inode_ = offset_ = tail_size_ = 0;
  last_bytes_.clear();
  separator_votes_ = 0;
  separator_ = ',';
}

CallerLogReader::Result CallerLogReader::ReadMore(const RecordSink& sink, const std::atomic<bool>* stop,
                                                  const std::function<void(const Result&)>& on_start) {
  return ReadMorePlaced([&](const std::vector<std::string>& fields, bool tail, uint64_t, uint64_t) { sink(fields, tail); },
                        stop, on_start);
}

// separator is the caller's choice; later records are scanned but ignored, and an unterminated
// final line is tried last.
bool ParseCallerLogBytes(std::string_view bytes, char separator, CallerLogEntry* entry) {
  bool found = false;
  StreamScanner scanner(separator, kMaxCallerLogField, [&](const std::vector<std::string>& fields, uint64_t) {
    if (!found) found = ParseCallerLogRecord(fields, entry);
  });
  scanner.Feed(bytes.data(), bytes.size(), 0);
  if (!found && scanner.Finish()) found = ParseCallerLogRecord(scanner.Fields(), entry);
  return found;
}

CallerLogReader::Result CallerLogReader::ReadMorePlaced(const PlacedRecordSink& sink, const std::atomic<bool>* stop,
                                                        const std::function<void(const Result&)>& on_start) {
  Result result;
  // A previous call that gave up asked for this one to count as a restart, since it may have
  // delivered records before stopping.
  result.restarted = restart_next_;
  restart_next_ = false;
  const bool had_text = inode_ != 0 || offset_ != 0 || tail_size_ != 0;
  const FileStamp stamp = StampOf(path_);
  std::ifstream in(path_, std::ios::binary);
  if (stamp.inode == 0 || !in) {
    // A missing file is an empty log.
    if (had_text) {
      Reset();
      result.restarted = true;
    }
    return result;
  }
  const uint64_t end = static_cast<uint64_t>(stamp.size);
  // Another device or inode means a replaced file, and a file shorter than the text already read
  // means a truncated one; either is read from the start.
  bool restart = had_text && (stamp.device != device_ || stamp.inode != inode_ || end < offset_ + tail_size_);
  if (!restart && !last_bytes_.empty()) {
    // The text already read must still be there: a log rewritten in place is read anew.
    std::string seen(last_bytes_.size(), '\0');
    in.seekg(static_cast<std::streamoff>(offset_ - last_bytes_.size()));
    in.read(seen.data(), static_cast<std::streamsize>(seen.size()));
    restart = static_cast<size_t>(in.gcount()) != seen.size() || seen != last_bytes_;
  }
  if (restart) {
    Reset();
    result.restarted = true;
  }
  device_ = stamp.device;
  inode_ = stamp.inode;
  // Nothing new: the file ends exactly where the last read ended, tail included.
  if (!result.restarted && end == offset_ + tail_size_) return result;

  std::vector<char> block(block_);
  // The separator is chosen over all the text: the votes of what was read before and of
  // what is new. A change of choice means the text read so far is read again.
  auto count_votes = [&](uint64_t from, long* votes) {
    bool pending = false;
    *votes = 0;
    return ReadRange(in, from, end, block, stop,
                     [&](const char* p, size_t n, uint64_t) { *votes += CountSeparatorVotes(p, n, &pending); });
  };
  long new_votes = 0;
  // Counting from offset_ includes the old tail, whose votes were never added to separator_votes_.
  if (!count_votes(offset_, &new_votes)) {
    Reset();
    result.stopped = stop && stop->load();
    restart_next_ = true;
    return result;
  }
  // A total below 1 chooses ';', so a tie or a text with neither separator reads as ';'; stored
  // votes 6 and new votes -2 give 4 and ','.
  const char separator = separator_votes_ + new_votes < 1 ? ';' : ',';
  // Text read under the other separator is read again from offset 0, with votes counted over the
  // whole file.
  if (separator != separator_ && offset_ + tail_size_ > 0) {
    Reset();
    result.restarted = true;
    if (!count_votes(0, &new_votes)) {
      Reset();
      result.stopped = stop && stop->load();
      restart_next_ = true;
      return result;
    }
  }
  separator_ = separator;
  // The earlier tail record comes again, completed or grown, so the sink has to replace the last
  // tail it got rather than add to it.
  result.replaces_tail = tail_size_ > 0 && !result.restarted;
  tail_size_ = 0;
  if (on_start) on_start(result);

  const uint64_t from = offset_;
  uint64_t record_end = offset_;
  // Each record spans from the previous record's end to its own, so the offsets given to sink
  // follow one another without gaps.
  StreamScanner scanner(separator_, max_field_, [&](const std::vector<std::string>& fields, uint64_t at) {
    const uint64_t begin = record_end;
    record_end = at;
    ++result.records;
    sink(fields, false, begin, at);
  });
  if (!ReadRange(in, from, end, block, stop,
                 [&](const char* p, size_t n, uint64_t at) { scanner.Feed(p, n, at); })) {
    // Stopped (or the file went short): the next call starts again from the beginning.
    Reset();
    result.stopped = stop && stop->load();
    restart_next_ = true;
    return result;
  }
  // The next read starts after the last complete record; the unterminated rest becomes the tail
  // and is scanned again on each call.
  offset_ = record_end;
  if (scanner.Finish()) {
    tail_size_ = end - offset_;
    ++result.records;
    sink(scanner.Fields(), true, offset_, end);
  }
  // The votes of the complete records only: a tail is counted again when it is read again.
  long tail_votes = 0;
  if (tail_size_ > 0) {
    bool pending = false;
    ReadRange(in, offset_, end, block, nullptr,
              [&](const char* p, size_t n, uint64_t) { tail_votes += CountSeparatorVotes(p, n, &pending); });
  }
  // After this, separator_votes_ holds the votes of every complete record from offset 0 to
  // offset_.
  separator_votes_ += new_votes - tail_votes;

  // At offset 0 nothing is kept and the next call skips the rewrite check.
  last_bytes_.assign(static_cast<size_t>(std::min<uint64_t>(offset_, kCheckBytes)), '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset_ - last_bytes_.size()));
  in.read(last_bytes_.data(), static_cast<std::streamsize>(last_bytes_.size()));
  return result;
}

std::string FormatLogDate(int year, int month, int day) { return Format("%04d-%02d-%02d", year, month, day); }

void CallerLogDateRange(CallerLogDateFilter filter, int year, int month, int day, std::string* from,
                        std::string* to) {
  using namespace std::chrono;
  const sys_days today = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  auto date_text = [](sys_days d) {
    year_month_day ymd{d};
    return FormatLogDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                         static_cast<int>(static_cast<unsigned>(ymd.day())));
  };
  *to = date_text(today);
  // Both ends are inclusive when filtering, so kLast7Days on the 10th of a month spans the 3rd to
  // the 10th, eight dates; sys_days arithmetic crosses month and year ends, and kShowAll clears
  // both bounds.
  switch (filter) {
    case CallerLogDateFilter::kToday:
      *from = *to;
      break;
    case CallerLogDateFilter::kLast7Days:
      *from = date_text(today - days{7});
      break;
    case CallerLogDateFilter::kLast30Days:
      *from = date_text(today - days{30});
      break;
    case CallerLogDateFilter::kThisMonth:
      *from = FormatLogDate(year, month, 1);
      break;
    case CallerLogDateFilter::kThisYear:
      *from = FormatLogDate(year, 1, 1);
      break;
    case CallerLogDateFilter::kShowAll:
      from->clear();
      to->clear();
      break;
  }
}

std::string RecordColumnText(const std::string& recordings) {
  if (recordings.empty()) return "";
  // Reads the leading number as seconds: "75|..." gives "01:15", a non-numeric start gives
  // "00:00", and minutes are not capped, so 3600 gives "60:00".
  long seconds = std::strtol(recordings.c_str(), nullptr, 10);
  if (seconds < 0) seconds = 0;
  return Format("%02ld:%02ld", seconds / 60, seconds % 60);
}

std::string RecordPathText(const std::string& recordings) {
  // Everything after the first '|', or the whole field when it has none.
  size_t bar = recordings.find('|');
  return bar == std::string::npos ? recordings : recordings.substr(bar + 1);
}

std::string FirstRecordingPath(const std::string& recordings) {
  std::string paths = RecordPathText(recordings);
  // The text before the first '?' of the path part: "75|x?y" gives "x".
  return paths.substr(0, paths.find('?'));
}

}  // namespace tarvolin
