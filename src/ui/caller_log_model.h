// The Caller Log window's data: the calls of "caller.log" held compactly, the model the list
// shows them through, and the reader that fills it on a thread of its own.
//
// A log of 100 MB holds about 900 000 calls: each call's texts lie in blocks of a few
// megabytes (no string objects per call), with a second, case-folded copy of the fields the
// text filter searches, so that a filter is a few memory scans rather than a reading of the
// file. A field that folding leaves as it is (a number, the keys) is kept only once, and a
// call's own record is 24 bytes, in chunks that never move, so the rows grow without copies. The file itself is read only by CallerLogLoader, off the GUI thread, and only the
// lines appended since its last read (records/caller_log.h).
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/caller_log.h"

namespace tarvolin::ui {

// The list's columns, left to right.
enum CallerLogColumn { kColDate, kColTime, kColDevice, kColNumber, kColName, kColRecord, kColKeys, kColumnCount };

class CallerLogRows {
 public:
  enum Field { kDevice, kNumber, kName, kKeys, kRecordings, kFieldCount };

  CallerLogRows();
  CallerLogRows(CallerLogRows&&) noexcept;
  CallerLogRows& operator=(CallerLogRows&&) noexcept;
  ~CallerLogRows();

  // Adds a record of the log; false (nothing added) for a record of another shape.
  bool Add(const std::vector<std::string>& fields);
  // Takes over the rows of more (after these), without copying their texts.
  void Append(CallerLogRows&& more);
  void RemoveLast();
  void Clear();

  size_t size() const { return count_; }
  std::string_view Text(size_t row, Field field) const;
  std::string Date(size_t row) const;  // "YYYY-MM-DD"
  std::string Time(size_t row) const;  // "hh:mm:ss"
  bool Incoming(size_t row) const { return At(row).bits & kIncoming; }
  bool IsNew(size_t row) const { return At(row).bits & kNew; }
  CallerLogEntry Entry(size_t row) const;

  // The rows from first on that pass the filter (and, with new_only, are new), in order,
  // appended to out.
  void Match(const CallerLogFilter& filter, bool new_only, size_t first, std::vector<uint32_t>* out) const;
  // The same among the rows in candidates (in order) only.
  void MatchAmong(const CallerLogFilter& filter, bool new_only, const std::vector<uint32_t>& candidates,
                  std::vector<uint32_t>* out) const;
  // Marks the rows from first on as new when one of their recordings is in fresh. True when
  // a row changed.
  bool MarkNew(const std::unordered_set<std::string_view>& fresh, size_t first = 0);

 private:
  // bits: the length of each field in kLengthBits bits, device first; then the flags.
  static constexpr int kLengthBits = 11;
  static constexpr uint64_t kLengthMask = (1u << kLengthBits) - 1;
  static constexpr uint64_t kIncoming = uint64_t{1} << (kLengthBits * kFieldCount);
  static constexpr uint64_t kNew = kIncoming << 1;
  static constexpr uint64_t kFolded = kIncoming << 2;  // kFolded << field: kept in search only
  struct Row {
    uint32_t text;    // the fields not kept in search, one after the other (an Arena offset)
    uint32_t search;  // device, number, name, keys folded to lower case, each followed by '\0'
    uint32_t date;    // YYYYMMDD
    uint32_t time;    // hhmmss
    uint64_t bits;
  };
  static constexpr size_t kChunkShift = 15;
  static constexpr size_t kChunkRows = size_t{1} << kChunkShift;
  class Arena;

  static size_t Length(const Row& row, int field) { return (row.bits >> (kLengthBits * field)) & kLengthMask; }
  static size_t SearchLength(const Row& row);
  const Row& At(size_t row) const { return chunks_[row >> kChunkShift][row & (kChunkRows - 1)]; }
  Row& At(size_t row) { return chunks_[row >> kChunkShift][row & (kChunkRows - 1)]; }
  void Push(const Row& row);
  // The scan behind Match and MatchAmong: the rows ids[0..count) (or first + 0..count
  // without ids).
  void Scan(const CallerLogFilter& filter, bool new_only, const uint32_t* ids, size_t first, size_t count,
            std::vector<uint32_t>* out) const;
  template <typename Id>
  void ScanRows(const CallerLogFilter& filter, bool new_only, Id id, bool some, size_t count,
                std::vector<uint32_t>* out) const;

  std::vector<std::unique_ptr<Row[]>> chunks_;
  size_t count_ = 0;
  std::unique_ptr<Arena> text_;
  std::unique_ptr<Arena> search_;
};

// A piece of a read, handed from the reader's thread to the model.
struct CallerLogBatch {
  bool restarted = false;      // drop every row read before
  bool replaces_tail = false;  // drop the last row when it was an unfinished line
  bool tail_added = false;     // the last row of this batch is an unfinished line
  bool done = false;           // the last batch of this read
  CallerLogRows rows;
};

class CallerLogModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit CallerLogModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Shows only the calls that pass (at once: the file is not read again).
  void SetFilter(const CallerLogFilter& filter, bool new_only);
  // The recordings not played yet; their calls show in bold.
  void SetNewMessages(const std::vector<std::string>& recordings);
  // Takes a batch of the reader.
  void AddBatch(CallerLogBatch&& batch);

  size_t TotalRows() const { return rows_.size(); }
  bool IsNew(int row) const;
  CallerLogEntry Entry(int row) const;
  QStringList RowTexts(int row) const;
  // The call a shown row stands for, and back (-1 when the call is not shown).
  size_t CallOf(int row) const { return visible_[static_cast<size_t>(row)]; }
  int RowOf(size_t call) const;

 private:
  QString Cell(size_t call, int column) const;
  // Lists the calls that pass; among_visible: only those listed now can.
  void Show(const CallerLogFilter& filter, bool new_only, bool among_visible);

  CallerLogRows rows_;
  std::vector<uint32_t> visible_;
  CallerLogFilter filter_;
  bool new_only_ = false;
  bool last_is_tail_ = false;
  std::unordered_set<std::string> fresh_;
  QFont bold_;
  QIcon incoming_, outgoing_, recording_;
};

// Reads the log on the thread it lives on. Read() takes what the file gained since the last
// Read() and hands it over in batches through deliver (called on the reading thread).
class CallerLogLoader : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kBatchRows = 16384;
  static constexpr size_t kMaxBatchRows = 131072;

  CallerLogLoader(std::string path, std::function<void(std::shared_ptr<CallerLogBatch>)> deliver);

  void Read();
  // Makes a running Read() return soon (between two blocks of the file).
  void Stop() { stop_ = true; }

 private:
  CallerLogReader reader_;
  std::function<void(std::shared_ptr<CallerLogBatch>)> deliver_;
  std::atomic<bool> stop_{false};
};

}  // namespace tarvolin::ui
