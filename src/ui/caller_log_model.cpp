#include "ui/caller_log_model.h"

#include <QApplication>
#include <cstring>

#include "core/text.h"
#include "devices/phone_number_format.h"
#include "ui/app_icons.h"
#include "ui/caller_log_window.h"

namespace tarvolin::ui {

namespace {

// Texts of a call never span two blocks; a call's texts are at most a few kilobytes (fields
// are bounded by the reader).
constexpr size_t kBlockBytes = 4 * 1024 * 1024;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint32_t Digits(std::string_view text, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<uint32_t>(text[at + i] - '0');
  return value;
}

// "YYYY-MM-DD" as YYYYMMDD; the shape is checked by the caller.
uint32_t PackDate(std::string_view date) { return Digits(date, 0, 4) * 10000 + Digits(date, 5, 2) * 100 + Digits(date, 8, 2); }
uint32_t PackTime(std::string_view time) { return Digits(time, 0, 2) * 10000 + Digits(time, 3, 2) * 100 + Digits(time, 6, 2); }

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Texts in blocks of kBlockBytes: a block is reserved whole, so its pages are taken only as
// they fill, and is never moved once made.
class CallerLogRows::Arena {
 public:
  // Room for n bytes in one block; where they go.
  Place Reserve(size_t n) {
    if (blocks_.empty() || blocks_.back().size() + n > blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockBytes, n));
    }
    return {static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(blocks_.back().size())};
  }
  void Put(std::string_view text) { blocks_.back().append(text); }
  void PutFolded(std::string_view text) {
    std::string& block = blocks_.back();
    for (char c : text) block.push_back(Fold(c));
    block.push_back('\0');
  }
  const char* At(Place place) const { return blocks_[place.block].data() + place.pos; }
  const std::string& Block(uint32_t index) const { return blocks_[index]; }
  size_t Blocks() const { return blocks_.size(); }
  // Takes over the blocks of more; returns the number of blocks before them.
  uint32_t Take(Arena&& more) {
    const auto base = static_cast<uint32_t>(blocks_.size());
    for (std::string& block : more.blocks_) blocks_.push_back(std::move(block));
    more.blocks_.clear();
    return base;
  }
  void Clear() { blocks_.clear(); }

 private:
  std::vector<std::string> blocks_;
};

CallerLogRows::CallerLogRows() : text_(std::make_unique<Arena>()), search_(std::make_unique<Arena>()) {}
CallerLogRows::CallerLogRows(CallerLogRows&&) noexcept = default;
CallerLogRows& CallerLogRows::operator=(CallerLogRows&&) noexcept = default;
CallerLogRows::~CallerLogRows() = default;

bool CallerLogRows::Add(const std::vector<std::string>& fields) {
  if (!IsCallerLogRecord(fields)) return false;
  Row row{};
  const std::string_view values[kFieldCount] = {fields[3], fields[4], fields[5],
                                                fields.size() == 8 ? std::string_view(fields[7]) : std::string_view(),
                                                fields[6]};
  size_t total = 0, searched = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    // Fields come bounded from the reader; a longer one is cut here all the same.
    const std::string_view value = values[i].substr(0, std::min<size_t>(values[i].size(), 0xFFFF));
    row.length[i] = static_cast<uint16_t>(value.size());
    total += value.size();
    if (i != kRecordings) searched += value.size() + 1;
  }
  row.text = text_->Reserve(total);
  for (int i = 0; i < kFieldCount; ++i) text_->Put(values[i].substr(0, row.length[i]));
  row.search = search_->Reserve(searched);
  for (int i = 0; i < kRecordings; ++i) search_->PutFolded(values[i].substr(0, row.length[i]));
  row.date = PackDate(fields[1]);
  row.time = PackTime(fields[2]);
  row.flags = fields[0] != "0" ? kIncoming : 0;
  rows_.push_back(row);
  return true;
}

void CallerLogRows::Append(CallerLogRows&& more) {
  const uint32_t text_base = text_->Take(std::move(*more.text_));
  const uint32_t search_base = search_->Take(std::move(*more.search_));
  rows_.reserve(rows_.size() + more.rows_.size());
  for (Row row : more.rows_) {
    row.text.block += text_base;
    row.search.block += search_base;
    rows_.push_back(row);
  }
  more.rows_.clear();
}

void CallerLogRows::RemoveLast() {
  if (!rows_.empty()) rows_.pop_back();
}

void CallerLogRows::Clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  text_->Clear();
  search_->Clear();
}

std::string_view CallerLogRows::Text(size_t row, Field field) const {
  const Row& r = rows_[row];
  size_t at = 0;
  for (int i = 0; i < field; ++i) at += r.length[i];
  return {text_->At(r.text) + at, r.length[field]};
}

std::string CallerLogRows::Date(size_t row) const {
  const uint32_t d = rows_[row].date;
  return Format("%04u-%02u-%02u", d / 10000, d / 100 % 100, d % 100);
}

std::string CallerLogRows::Time(size_t row) const {
  const uint32_t t = rows_[row].time;
  return Format("%02u:%02u:%02u", t / 10000, t / 100 % 100, t % 100);
}

CallerLogEntry CallerLogRows::Entry(size_t row) const {
  CallerLogEntry entry;
  entry.incoming = Incoming(row);
  entry.date = Date(row);
  entry.time = Time(row);
  entry.device = Text(row, kDevice);
  entry.number = Text(row, kNumber);
  entry.name = Text(row, kName);
  entry.recordings = Text(row, kRecordings);
  entry.keys = Text(row, kKeys);
  return entry;
}

size_t CallerLogRows::SearchLength(const Row& row) const {
  return static_cast<size_t>(row.length[kDevice]) + row.length[kNumber] + row.length[kName] + row.length[kKeys] + 4;
}

void CallerLogRows::Match(const CallerLogFilter& filter, bool new_only, size_t first,
                          std::vector<uint32_t>* out) const {
  const bool by_from = IsLogDate(filter.from), by_to = IsLogDate(filter.to);
  const uint32_t from = by_from ? PackDate(filter.from) : 0;
  const uint32_t to = by_to ? PackDate(filter.to) : 0;
  auto passes_rest = [&](const Row& row) {
    if (filter.voice_records_only && row.length[kRecordings] == 0) return false;
    if (new_only && !(row.flags & kNew)) return false;
    if (by_from && row.date < from) return false;
    if (by_to && row.date > to) return false;
    return true;
  };
  if (filter.text.empty()) {
    for (size_t r = first; r < rows_.size(); ++r)
      if (passes_rest(rows_[r])) out->push_back(static_cast<uint32_t>(r));
    return;
  }
  // One scan of the folded texts per block: the calls are in order in them, so each hit
  // belongs to the first call whose texts end after it.
  std::string needle;
  for (char c : filter.text) needle.push_back(Fold(c));
  size_t r = first;
  while (r < rows_.size()) {
    const uint32_t block_index = rows_[r].search.block;
    const std::string& block = search_->Block(block_index);
    const char* base = block.data();
    const void* hit = memmem(base + rows_[r].search.pos, block.size() - rows_[r].search.pos, needle.data(), needle.size());
    const size_t at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - base) : block.size();
    while (r < rows_.size() && rows_[r].search.block == block_index &&
           rows_[r].search.pos + SearchLength(rows_[r]) <= at)
      ++r;
    if (!hit || r >= rows_.size() || rows_[r].search.block != block_index) continue;
    if (rows_[r].search.pos <= at && passes_rest(rows_[r])) out->push_back(static_cast<uint32_t>(r));
    ++r;
  }
}

bool CallerLogRows::MarkNew(const std::unordered_set<std::string_view>& fresh, size_t first) {
  bool changed = false;
  for (size_t r = first; r < rows_.size(); ++r) {
    Row& row = rows_[r];
    bool is_new = false;
    if (!fresh.empty() && row.length[kRecordings] > 0) {
      // "<seconds>|<path>" entries joined by '?', as RecordingPaths reads them.
      std::string_view list = Text(r, kRecordings);
      while (!list.empty() && !is_new) {
        const size_t end = std::min(list.find('?'), list.size());
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(std::min(end + 1, list.size()));
        const size_t bar = entry.find('|');
        if (bar != std::string_view::npos) entry.remove_prefix(bar + 1);
        is_new = !entry.empty() && fresh.count(entry);
      }
    }
    const uint8_t flags = is_new ? (row.flags | kNew) : (row.flags & ~kNew);
    if (flags != row.flags) {
      row.flags = flags;
      changed = true;
    }
  }
  return changed;
}

// ---- the model ----

CallerLogModel::CallerLogModel(QObject* parent)
    : QAbstractTableModel(parent),
      incoming_(MakeIcon(Picture::kRinging)),
      outgoing_(MakeIcon(Picture::kOffHook)),
      recording_(MakeIcon(Picture::kRecording)) {
  bold_ = QApplication::font();
  bold_.setBold(true);
}

int CallerLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int CallerLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString CallerLogModel::Cell(size_t call, int column) const {
  switch (column) {
    case kColDate:
      return QString::fromStdString(rows_.Date(call));
    case kColTime:
      return QString::fromStdString(rows_.Time(call));
    case kColDevice:
      return Text(rows_.Text(call, CallerLogRows::kDevice));
    case kColNumber: {
      std::string shown(rows_.Text(call, CallerLogRows::kNumber));
      FormatPhoneNumber(shown);
      return QString::fromStdString(shown);
    }
    case kColName:
      return Text(rows_.Text(call, CallerLogRows::kName));
    case kColRecord:
      return QString::fromStdString(RecordColumnText(std::string(rows_.Text(call, CallerLogRows::kRecordings))));
    case kColKeys:
      return Text(rows_.Text(call, CallerLogRows::kKeys));
    default:
      return {};
  }
}

QVariant CallerLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const size_t call = CallOf(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Cell(call, index.column());
    case Qt::DecorationRole:
      if (index.column() == kColDate) return rows_.Incoming(call) ? incoming_ : outgoing_;
      if (index.column() == kColRecord && !rows_.Text(call, CallerLogRows::kRecordings).empty()) return recording_;
      return {};
    case Qt::FontRole:
      if (rows_.IsNew(call)) return bold_;
      return {};
    case Qt::ToolTipRole:
      if (index.column() == kColRecord && rows_.IsNew(call)) return tr("New message");
      return {};
    default:
      return {};
  }
}

QVariant CallerLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
    return CallerLogHeadings()[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

void CallerLogModel::SetFilter(const CallerLogFilter& filter, bool new_only) {
  beginResetModel();
  filter_ = filter;
  new_only_ = new_only;
  visible_.clear();
  rows_.Match(filter_, new_only_, 0, &visible_);
  endResetModel();
}

void CallerLogModel::SetNewMessages(const std::vector<std::string>& recordings) {
  fresh_ = std::unordered_set<std::string>(recordings.begin(), recordings.end());
  const std::unordered_set<std::string_view> views(fresh_.begin(), fresh_.end());
  if (!rows_.MarkNew(views)) return;
  if (new_only_) {
    SetFilter(filter_, new_only_);
  } else if (!visible_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1), {Qt::FontRole, Qt::ToolTipRole});
  }
}

void CallerLogModel::AddBatch(CallerLogBatch&& batch) {
  if (batch.restarted) {
    beginResetModel();
    rows_.Clear();
    visible_.clear();
    visible_.shrink_to_fit();
    last_is_tail_ = false;
    endResetModel();
  }
  if (batch.replaces_tail && last_is_tail_ && rows_.size() > 0) {
    const size_t last = rows_.size() - 1;
    if (!visible_.empty() && visible_.back() == last) {
      beginRemoveRows({}, rowCount() - 1, rowCount() - 1);
      visible_.pop_back();
      rows_.RemoveLast();
      endRemoveRows();
    } else {
      rows_.RemoveLast();
    }
    last_is_tail_ = false;
  }
  const size_t first = rows_.size();
  rows_.Append(std::move(batch.rows));
  if (!fresh_.empty()) {
    const std::unordered_set<std::string_view> views(fresh_.begin(), fresh_.end());
    rows_.MarkNew(views, first);
  }
  std::vector<uint32_t> added;
  rows_.Match(filter_, new_only_, first, &added);
  if (!added.empty()) {
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(added.size()) - 1);
    visible_.insert(visible_.end(), added.begin(), added.end());
    endInsertRows();
  }
  if (batch.done) last_is_tail_ = batch.tail_added;
}

bool CallerLogModel::IsNew(int row) const { return row >= 0 && row < rowCount() && rows_.IsNew(CallOf(row)); }

CallerLogEntry CallerLogModel::Entry(int row) const { return rows_.Entry(CallOf(row)); }

QStringList CallerLogModel::RowTexts(int row) const {
  QStringList texts;
  if (row < 0 || row >= rowCount()) return texts;
  for (int column = 0; column < kColumnCount; ++column) texts << Cell(CallOf(row), column);
  return texts;
}

int CallerLogModel::RowOf(size_t call) const {
  auto it = std::lower_bound(visible_.begin(), visible_.end(), call);
  return it != visible_.end() && *it == call ? static_cast<int>(it - visible_.begin()) : -1;
}

// ---- the reader ----

CallerLogLoader::CallerLogLoader(std::string path, std::function<void(std::shared_ptr<CallerLogBatch>)> deliver)
    : reader_(std::move(path)), deliver_(std::move(deliver)) {}

void CallerLogLoader::Read() {
  auto batch = std::make_shared<CallerLogBatch>();
  // Batches grow as a read goes on: the first rows show at once, and a long log reaches the
  // list in a few steps (each insertion costs the list in proportion to the rows it has).
  size_t limit = kBatchRows;
  bool delivered = false;
  bool tail_added = false;
  const CallerLogReader::Result result = reader_.ReadMore(
      [&](const std::vector<std::string>& fields, bool tail) {
        if (batch->rows.size() >= limit) {
          deliver_(std::move(batch));
          delivered = true;
          batch = std::make_shared<CallerLogBatch>();
          limit *= 2;
        }
        tail_added = batch->rows.Add(fields) && tail;
      },
      &stop_,
      [&](const CallerLogReader::Result& start) {
        // What the read drops of the earlier rows applies before its first row.
        batch->restarted = start.restarted;
        batch->replaces_tail = start.replaces_tail;
      });
  if (!delivered) {
    batch->restarted = batch->restarted || result.restarted;
    batch->replaces_tail = batch->replaces_tail || result.replaces_tail;
  }
  batch->tail_added = tail_added;
  batch->done = true;
  deliver_(std::move(batch));
}

}  // namespace tarvolin::ui
