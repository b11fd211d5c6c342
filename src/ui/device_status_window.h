// The Device Status window: one row per running device with its line state, its current
// activity, the time in that state and the caller. Fed by the devices' notices (posted to
// the GUI thread); asks the devices to announce themselves when it opens and every 15 s.
#pragma once

#include <QTableWidget>
#include <QTimer>

#include "devices/device_hooks.h"
#include "ui/program_window.h"

namespace tarvolin::ui {

enum DeviceStatusColumn : int {
  kStatusDeviceName = 0,
  kStatusHardwareSensor,
  kStatusSoftwareSensor,
  kStatusAction,
  kStatusDuration,
  kStatusCallerNumber,
  kStatusCallerName,
  kStatusFlags,  // hidden: the state shown, to see when it changes
  kDeviceStatusColumns
};

class DeviceStatusWindow : public ProgramWindow {
  Q_OBJECT

 public:
  DeviceStatusWindow();
  ~DeviceStatusWindow() override;

  QTableWidget* Table() { return table_; }
  // Handles one notice (GUI thread).
  void HandleNotice(const DeviceNotice& notice);
  // The row of a device identity, or -1.
  int RowOf(uint32_t deviceId) const;
  // The timer: asks every running device to announce its name again.
  void AnnounceDevices();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SizeColumns();
  // The width a column needs to show its heading and its texts whole.
  int ColumnNeeds(int column) const;

  QTableWidget* table_;
  QTimer timer_;
};

// "%02u : %02u : %02u" of seconds as hours, minutes, seconds.
QString DurationText(uint32_t seconds);

}  // namespace tarvolin::ui
