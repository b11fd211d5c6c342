#include "ui/caller_log_model.h"

#include <QApplication>
#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "devices/phone_number_format.h"
#include "ui/app_icons.h"
#include "ui/caller_log_window.h"

namespace tarvolin::ui {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint32_t Digits(std::string_view text, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<uint32_t>(text[at + i] - '0');
  return value;
}

// "YYYY-MM-DD" as YYYYMMDD; the shape is checked by the caller.
uint32_t PackDate(std::string_view date) { return Digits(date, 0, 4) * 10000 + Digits(date, 5, 2) * 100 + Digits(date, 8, 2); }
uint32_t PackTime(std::string_view time) { return Digits(time, 0, 2) * 10000 + Digits(time, 3, 2) * 100 + Digits(time, 6, 2); }

std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text) folded.push_back(Fold(c));
  return folded;
}

// Every call that passes next passes before too: next only asks for a longer text.
bool Narrows(const CallerLogFilter& before, bool before_new_only, const CallerLogFilter& next, bool next_new_only) {
  return before_new_only == next_new_only && before.voice_records_only == next.voice_records_only &&
         before.from == next.from && before.to == next.to &&
         Folded(next.text).find(Folded(before.text)) != std::string::npos;
}

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Texts in blocks of kBlockBytes: a block is reserved whole, so its pages are taken only as
// they fill, and is never moved once made. A place in the texts is one 32-bit offset: the
// block in the high bits, the position in it in the low kBlockShift bits.
class CallerLogRows::Arena {
 public:
  static constexpr uint32_t kBlockShift = 22;
  static constexpr size_t kBlockBytes = size_t{1} << kBlockShift;
  static constexpr size_t kMaxBlocks = size_t{1} << (32 - kBlockShift);

  // Room for n bytes (n < kBlockBytes) in one block; false when the offsets are used up.
  bool Reserve(size_t n, uint32_t* place) {
    if (blocks_.empty() || blocks_.back().size() + n > blocks_.back().capacity()) {
      if (blocks_.size() >= kMaxBlocks) return false;
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockBytes);
    }
    *place = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockShift) | blocks_.back().size());
    return true;
  }
  void Put(std::string_view text) { blocks_.back().append(text); }
  void PutFolded(std::string_view text) {
    std::string& block = blocks_.back();
    for (char c : text) block.push_back(Fold(c));
    block.push_back('\0');
  }
  const char* At(uint32_t place) const { return blocks_[place >> kBlockShift].data() + (place & (kBlockBytes - 1)); }
  const std::string& Block(uint32_t index) const { return blocks_[index]; }
  size_t Blocks() const { return blocks_.size(); }
  // Takes over the blocks of more; returns what to add to its offsets (false when they would
  // not fit).
  bool Take(Arena&& more, uint32_t* shift) {
    if (blocks_.size() + more.blocks_.size() > kMaxBlocks) return false;
    *shift = static_cast<uint32_t>(blocks_.size() << kBlockShift);
    for (std::string& block : more.blocks_) blocks_.push_back(std::move(block));
    more.blocks_.clear();
    return true;
  }
  void Clear() { blocks_.clear(); }

 private:
  std::vector<std::string> blocks_;
};

CallerLogRows::CallerLogRows() : text_(std::make_unique<Arena>()), search_(std::make_unique<Arena>()) {}
CallerLogRows::CallerLogRows(CallerLogRows&&) noexcept = default;
CallerLogRows& CallerLogRows::operator=(CallerLogRows&&) noexcept = default;
CallerLogRows::~CallerLogRows() = default;

void CallerLogRows::Push(const Row& row) {
  if ((count_ >> kChunkShift) >= chunks_.size()) chunks_.push_back(std::make_unique<Row[]>(kChunkRows));
  At(count_++) = row;
}

bool CallerLogRows::Add(const std::vector<std::string>& fields) {
  if (!IsCallerLogRecord(fields)) return false;
  Row row{};
  const std::string_view values[kFieldCount] = {fields[3], fields[4], fields[5],
                                                fields.size() == 8 ? std::string_view(fields[7]) : std::string_view(),
                                                fields[6]};
  std::string_view kept[kFieldCount];
  size_t total = 0, searched = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    // Fields come bounded from the reader; a longer one is cut here all the same.
    kept[i] = values[i].substr(0, std::min<size_t>(values[i].size(), kLengthMask));
    row.bits |= static_cast<uint64_t>(kept[i].size()) << (kLengthBits * i);
    if (i == kRecordings) {
      total += kept[i].size();
      continue;
    }
    searched += kept[i].size() + 1;
    if (std::all_of(kept[i].begin(), kept[i].end(), [](char c) { return Fold(c) == c; }))
      row.bits |= kFolded << i;
    else
      total += kept[i].size();
  }
  if (!text_->Reserve(total, &row.text) || !search_->Reserve(searched, &row.search)) return false;
  for (int i = 0; i < kFieldCount; ++i)
    if (i == kRecordings || !(row.bits & (kFolded << i))) text_->Put(kept[i]);
  for (int i = 0; i < kRecordings; ++i) search_->PutFolded(kept[i]);
  row.date = PackDate(fields[1]);
  row.time = PackTime(fields[2]);
  if (fields[0] != "0") row.bits |= kIncoming;
  Push(row);
  return true;
}

void CallerLogRows::Append(CallerLogRows&& more) {
  uint32_t text_shift = 0, search_shift = 0;
  // Past 4 GB of texts the rows are not taken (a log of some 40 million calls).
  if (text_->Blocks() + more.text_->Blocks() > Arena::kMaxBlocks ||
      search_->Blocks() + more.search_->Blocks() > Arena::kMaxBlocks) {
    more.Clear();
    return;
  }
  text_->Take(std::move(*more.text_), &text_shift);
  search_->Take(std::move(*more.search_), &search_shift);
  for (size_t r = 0; r < more.count_; ++r) {
    Row row = more.At(r);
    row.text += text_shift;
    row.search += search_shift;
    Push(row);
    // The chunks of more go as soon as they are copied, so the rows are never held twice.
    if ((r & (kChunkRows - 1)) == kChunkRows - 1) more.chunks_[r >> kChunkShift].reset();
  }
  more.Clear();
}

void CallerLogRows::RemoveLast() {
  if (count_ > 0) --count_;
}

void CallerLogRows::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  count_ = 0;
  text_->Clear();
  search_->Clear();
}

std::string_view CallerLogRows::Text(size_t row, Field field) const {
  const Row& r = At(row);
  if (field != kRecordings && (r.bits & (kFolded << field))) {
    size_t at = 0;
    for (int i = 0; i < field; ++i) at += Length(r, i) + 1;
    return {search_->At(r.search) + at, Length(r, field)};
  }
  size_t at = 0;
  for (int i = 0; i < field; ++i)
    if (!(r.bits & (kFolded << i))) at += Length(r, i);
  return {text_->At(r.text) + at, Length(r, field)};
}

std::string CallerLogRows::Date(size_t row) const {
  const uint32_t d = At(row).date;
  return Format("%04u-%02u-%02u", d / 10000, d / 100 % 100, d % 100);
}

std::string CallerLogRows::Time(size_t row) const {
  const uint32_t t = At(row).time;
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

size_t CallerLogRows::SearchLength(const Row& row) {
  return Length(row, kDevice) + Length(row, kNumber) + Length(row, kName) + Length(row, kKeys) + 4;
}

void CallerLogRows::Match(const CallerLogFilter& filter, bool new_only, size_t first,
                          std::vector<uint32_t>* out) const {
  if (first < count_) Scan(filter, new_only, nullptr, first, count_ - first, out);
}

void CallerLogRows::MatchAmong(const CallerLogFilter& filter, bool new_only, const std::vector<uint32_t>& candidates,
                               std::vector<uint32_t>* out) const {
  Scan(filter, new_only, candidates.data(), 0, candidates.size(), out);
}

void CallerLogRows::Scan(const CallerLogFilter& filter, bool new_only, const uint32_t* ids, size_t first,
                         size_t count, std::vector<uint32_t>* out) const {
  if (ids)
    ScanRows(filter, new_only, [ids](size_t k) { return static_cast<size_t>(ids[k]); }, true, count, out);
  else
    ScanRows(filter, new_only, [first](size_t k) { return first + k; }, false, count, out);
}

template <typename Id>
void CallerLogRows::ScanRows(const CallerLogFilter& filter, bool new_only, Id id, bool some, size_t count,
                             std::vector<uint32_t>* out) const {
  const bool by_from = IsLogDate(filter.from), by_to = IsLogDate(filter.to);
  const uint32_t from = by_from ? PackDate(filter.from) : 0;
  const uint32_t to = by_to ? PackDate(filter.to) : 0;
  auto passes_rest = [&](const Row& row) {
    if (filter.voice_records_only && Length(row, kRecordings) == 0) return false;
    if (new_only && !(row.bits & kNew)) return false;
    if (by_from && row.date < from) return false;
    if (by_to && row.date > to) return false;
    return true;
  };
  if (filter.text.empty()) {
    for (size_t k = 0; k < count; ++k)
      if (passes_rest(At(id(k)))) out->push_back(static_cast<uint32_t>(id(k)));
    return;
  }
  // One scan of the folded texts per block: the calls are in order in them, so a hit belongs
  // to the first call whose texts end after it, when that call starts before it. Among some
  // calls only, a scan runs over a stretch of calls that lie close together and no further:
  // the texts between calls far apart are not read.
  std::string needle;
  for (char c : filter.text) needle.push_back(Fold(c));
  constexpr uint32_t kShift = Arena::kBlockShift;
  constexpr uint32_t kMask = (uint32_t{1} << kShift) - 1;
  constexpr size_t kGap = 256;  // read over rather than start another scan
  auto pos = [&](size_t k) -> size_t { return At(id(k)).search & kMask; };
  auto block_of = [&](size_t k) { return At(id(k)).search >> kShift; };
  auto end_of = [&](size_t k) { return pos(k) + SearchLength(At(id(k))); };
  size_t k = 0;
  // The stretch: in block stretch_block, the calls before stretch_k, texts before stretch_end.
  size_t stretch_k = 0, stretch_end = 0;
  uint32_t stretch_block = 0;
  while (k < count) {
    const uint32_t block_index = block_of(k);
    const std::string& block = search_->Block(block_index);
    if (k >= stretch_k || block_index != stretch_block) {
      stretch_block = block_index;
      if (!some) {
        stretch_k = count;
        stretch_end = block.size();
      } else {
        size_t j = k + 1, end = end_of(k);
        while (j < count && block_of(j) == block_index && pos(j) <= end + kGap) end = end_of(j++);
        stretch_k = j;
        stretch_end = end;
      }
    }
    const char* base = block.data();
    const size_t start = pos(k);
    const void* hit = memmem(base + start, stretch_end - start, needle.data(), needle.size());
    const size_t at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - base) : stretch_end;
    while (k < count && k < stretch_k && block_of(k) == block_index && end_of(k) <= at) ++k;
    if (!hit || k >= count || k >= stretch_k || block_of(k) != block_index) continue;
    if (pos(k) > at) continue;  // the hit lies between two of the calls
    if (passes_rest(At(id(k)))) out->push_back(static_cast<uint32_t>(id(k)));
    ++k;
  }
}

bool CallerLogRows::MarkNew(const std::unordered_set<std::string_view>& fresh, size_t first) {
  bool changed = false;
  for (size_t r = first; r < count_; ++r) {
    Row& row = At(r);
    bool is_new = false;
    if (!fresh.empty() && Length(row, kRecordings) > 0) {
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
    const uint64_t bits = is_new ? (row.bits | kNew) : (row.bits & ~kNew);
    if (bits != row.bits) {
      row.bits = bits;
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
  if (Narrows(filter_, new_only_, filter, new_only) && Narrows(filter, new_only, filter_, new_only_)) {
    filter_ = filter;  // the same calls pass (the text differs in case only)
    return;
  }
  // A keystroke that adds to the text looks only at the calls listed already.
  Show(filter, new_only, Narrows(filter_, new_only_, filter, new_only));
}

void CallerLogModel::Show(const CallerLogFilter& filter, bool new_only, bool among_visible) {
  std::vector<uint32_t> visible;
  if (among_visible)
    rows_.MatchAmong(filter, new_only, visible_, &visible);
  else
    rows_.Match(filter, new_only, 0, &visible);
  beginResetModel();
  filter_ = filter;
  new_only_ = new_only;
  visible_ = std::move(visible);
  endResetModel();
}

void CallerLogModel::SetNewMessages(const std::vector<std::string>& recordings) {
  fresh_ = std::unordered_set<std::string>(recordings.begin(), recordings.end());
  const std::unordered_set<std::string_view> views(fresh_.begin(), fresh_.end());
  if (!rows_.MarkNew(views)) return;
  if (new_only_) {
    Show(filter_, new_only_, false);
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
  // list in a few steps (each insertion costs the list in proportion to the rows it has); a
  // batch's rows are held twice only while they are handed over, so batches stay moderate.
  size_t limit = kBatchRows;
  bool delivered = false;
  bool tail_added = false;
  const CallerLogReader::Result result = reader_.ReadMore(
      [&](const std::vector<std::string>& fields, bool tail) {
        if (batch->rows.size() >= limit) {
          deliver_(std::move(batch));
          delivered = true;
          batch = std::make_shared<CallerLogBatch>();
          limit = std::min(limit * 2, kMaxBatchRows);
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
