// The Caller Log window's data: the calls of "caller.log" held compactly, the model the list
// shows them through, and the reader that fills it on a thread of its own.
//
// A log of 100 MB holds about 800 000 calls: each call's texts lie in blocks of a few
// megabytes (no string objects per call), with a second, case-folded copy of the fields the
// text filter searches, so that a filter is a few memory scans rather than a reading of the
// file. The file itself is read only by CallerLogLoader, off the GUI thread, and only the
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

  size_t size() const { return rows_.size(); }
  std::string_view Text(size_t row, Field field) const;
  std::string Date(size_t row) const;  // "YYYY-MM-DD"
  std::string Time(size_t row) const;  // "hh:mm:ss"
  bool Incoming(size_t row) const { return rows_[row].flags & kIncoming; }
  bool IsNew(size_t row) const { return rows_[row].flags & kNew; }
  CallerLogEntry Entry(size_t row) const;

  // The rows from first on that pass the filter (and, with new_only, are new), in order,
  // appended to out.
  void Match(const CallerLogFilter& filter, bool new_only, size_t first, std::vector<uint32_t>* out) const;
  // Marks the rows from first on as new when one of their recordings is in fresh. True when
  // a row changed.
  bool MarkNew(const std::unordered_set<std::string_view>& fresh, size_t first = 0);

 private:
  static constexpr uint8_t kIncoming = 1;
  static constexpr uint8_t kNew = 2;
  struct Place {
    uint32_t block;
    uint32_t pos;
  };
  struct Row {
    Place text;    // device, number, name, keys, recordings, one after the other
    Place search;  // the first four folded to lower case, each followed by '\0'
    uint32_t date;  // YYYYMMDD
    uint32_t time;  // hhmmss
    uint16_t length[kFieldCount];
    uint8_t flags;
  };
  class Arena;

  size_t SearchLength(const Row& row) const;

  std::vector<Row> rows_;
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
