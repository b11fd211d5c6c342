#include "ui/device_status_window.h"

#include <algorithm>

#include <QTimer>

#include <QHeaderView>
#include <QPointer>
#include <QThreadPool>
#include <atomic>

#include "devices/device_manager.h"
#include "ui/app_icons.h"
#include "ui/gui_thread.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

constexpr int kAnnounceIntervalMs = 15000;
constexpr int kIdentityRole = Qt::UserRole;
constexpr uint16_t kReady = 0x0001, kLocalOffHook = 0x0002, kLineTaken = 0x0004,
                   kPlaying = 0x0008, kRecording = 0x0010, kRinging = 0x0020, kHasRung = 0x0040;

// Devices call this on their own threads: only queue, and find the window on the GUI
// thread (it may have closed meanwhile). The object lives as long as the process, so a
// device thread still inside it when the window goes is harmless.
class NoticeBridge : public DeviceNoticeSink {
 public:
  void OnDeviceNotice(const DeviceNotice& notice) override {
    PostToGui([notice] {
      if (auto* window = qobject_cast<DeviceStatusWindow*>(FindWindowByTemplate(kTemplateDeviceStatus)))
        window->HandleNotice(notice);
    });
  }
};

NoticeBridge& Bridge() {
  static NoticeBridge bridge;
  return bridge;
}

// One announcement at a time; the device table lock may be held for seconds by a port scan,
// so it runs off the GUI thread.
std::atomic<bool> announcing{false};

QTableWidgetItem* Cell(QTableWidget* table, int row, int column) {
  QTableWidgetItem* item = table->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, column, item);
  }
  return item;
}

QString SensorText(bool offHook) {
  return offHook ? QStringLiteral("off hook") : QStringLiteral("on hook");
}

QIcon SensorIcon(bool offHook, uint16_t state) {
  if (!offHook) return QIcon();
  return MakeIcon((state & kHasRung) ? Picture::kRinging : Picture::kOffHook);
}

}  // namespace

QString DurationText(uint32_t seconds) {
  return QString::asprintf("%02u : %02u : %02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

DeviceStatusWindow::DeviceStatusWindow()
    : ProgramWindow(kTemplateDeviceStatus, QString::fromUtf8(TemplateTitle(kTemplateDeviceStatus))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  table_ = new QTableWidget(0, kDeviceStatusColumns, this);
  table_->setHorizontalHeaderLabels({tr("Device name"), tr("Hardware sensor"), tr("Software sensor"),
                                     tr("Action"), tr("Duration"), tr("Caller number"),
                                     tr("Caller name"), tr("Flags")});
  table_->setColumnHidden(kStatusFlags, true);
  table_->setShowGrid(true);
  table_->setWordWrap(false);  // a cell keeps to one line
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(false);
  setCentralWidget(table_);
  setContentsMargins(3, 0, 3, 3);
  FinishMenus();
  int needed = 0;
  for (int column = 0; column < kStatusFlags; ++column) needed += ColumnNeeds(column);
  // Wide enough for every column's heading (the list's frame and the window's margins too).
  resize(std::max(720, needed + 2 * table_->frameWidth() + 6 + 4), 200);
  SizeColumns();

  SetDeviceNoticeSink(&Bridge());
  timer_.setInterval(kAnnounceIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &DeviceStatusWindow::AnnounceDevices);
  timer_.start();
  AnnounceDevices();
}

DeviceStatusWindow::~DeviceStatusWindow() { SetDeviceNoticeSink(nullptr); }

void DeviceStatusWindow::AnnounceDevices() {
  if (announcing.exchange(true)) return;
  QThreadPool::globalInstance()->start([] {
    AnnounceAllDevices();
    announcing = false;
  });
}

int DeviceStatusWindow::RowOf(uint32_t deviceId) const {
  for (int row = 0; row < table_->rowCount(); ++row) {
    QTableWidgetItem* item = table_->item(row, kStatusDeviceName);
    if (item && item->data(kIdentityRole).toUInt() == deviceId) return row;
  }
  return -1;
}

void DeviceStatusWindow::HandleNotice(const DeviceNotice& notice) {
  int row = RowOf(notice.device_id);
  switch (notice.code) {
    case kNoticeDeviceName:
      if (row < 0) {
        row = table_->rowCount();
        table_->insertRow(row);
        QTableWidgetItem* name = Cell(table_, row, kStatusDeviceName);
        name->setText(QString::fromStdString(notice.text));
        name->setData(kIdentityRole, notice.device_id);
      }
      break;
    case kNoticeDeviceRemoved:
      if (row >= 0) table_->removeRow(row);
      return;
    case kNoticeCaller:
      if (row >= 0) {
        QString text = QString::fromStdString(notice.text);
        int slash = static_cast<int>(text.indexOf('/'));
        Cell(table_, row, kStatusCallerNumber)->setText(slash < 0 ? text : text.left(slash));
        Cell(table_, row, kStatusCallerName)->setText(slash < 0 ? QString() : text.mid(slash + 1));
      }
      break;
    default:
      break;
  }
  if (row < 0) return;

  const uint16_t state = notice.state;
  const QString flags = QString::number(state);
  QTableWidgetItem* flagCell = Cell(table_, row, kStatusFlags);
  if (flagCell->text() != flags) {
    const bool hardware = state & kLocalOffHook;
    const bool software = state & kLineTaken;
    QTableWidgetItem* hw = Cell(table_, row, kStatusHardwareSensor);
    hw->setText(SensorText(hardware));
    hw->setIcon(SensorIcon(hardware, state));
    QTableWidgetItem* sw = Cell(table_, row, kStatusSoftwareSensor);
    sw->setText(SensorText(software));
    sw->setIcon(SensorIcon(software, state));
    QTableWidgetItem* action = Cell(table_, row, kStatusAction);
    if (state & kRinging) {
      action->setText(QStringLiteral("RING"));
    } else if (state & kPlaying) {
      action->setText(QStringLiteral("Playback"));
    } else if (state & kRecording) {
      action->setText(QStringLiteral("Record"));
    } else {
      action->setText(QStringLiteral("waiting"));
    }
    QIcon actionIcon;
    if (state & kLineTaken) {
      if (state & kRecording) {
        actionIcon = MakeIcon(Picture::kRecording);
      } else if (state & kPlaying) {
        actionIcon = MakeIcon(Picture::kPlayback);
      }
    }
    action->setIcon(actionIcon);
    flagCell->setText(flags);
    if (state == kReady) {
      Cell(table_, row, kStatusCallerNumber)->setText(QString());
      Cell(table_, row, kStatusCallerName)->setText(QString());
    }
  }
  Cell(table_, row, kStatusDuration)->setText(DurationText(notice.seconds_in_state));
}

void DeviceStatusWindow::resizeEvent(QResizeEvent* event) {
  ProgramWindow::resizeEvent(event);
  // The list takes its new size when the layout runs, after this event.
  QTimer::singleShot(0, this, &DeviceStatusWindow::SizeColumns);
}

void DeviceStatusWindow::SizeColumns() {
  // Each column as wide as its heading needs, the width left over shared out evenly: the
  // columns fill the list and fit it whenever their headings do.
  const int width = table_->viewport()->width();
  int needed = 0;
  for (int column = 0; column < kStatusFlags; ++column) needed += ColumnNeeds(column);
  const int extra = std::max(0, width - needed) / kStatusFlags;
  for (int column = 0; column < kStatusFlags; ++column) table_->setColumnWidth(column, ColumnNeeds(column) + extra);
}

int DeviceStatusWindow::ColumnNeeds(int column) const {
  // The heading, and for the duration its longest text ("hh : mm : ss").
  int needs = table_->horizontalHeader()->sectionSizeHint(column);
  if (column == kStatusDuration)
    needs = std::max(needs, table_->fontMetrics().horizontalAdvance(DurationText(0)) + 16);
  return needs;
}

}  // namespace tarvolin::ui
