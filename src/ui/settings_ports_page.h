// The Modems page: the ports COM1 to COM4, each with its check box ("COM<n>_enabled") and
// its port settings (device file, line settings, modem type, behaviour, the titles of other
// applications that keep the device off the port), and a search that detects the modem on
// every port.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <array>

#include "modem/port_settings.h"
#include "ui/page_worker.h"
#include "ui/settings_page.h"

namespace tarvolin::ui {

constexpr int kPortRows = 4;

class SettingsPortsPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsPortsPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;
  void StopWork() override;

  QTreeWidget* Ports() { return ports_; }
  QComboBox* Device() { return device_; }
  QComboBox* ByteSize() { return byte_size_; }
  QComboBox* BaudRate() { return baud_; }
  QComboBox* Parity() { return parity_; }
  QComboBox* StopBits() { return stop_bits_; }
  QComboBox* ModemType() { return modem_type_; }
  QComboBox* Behaviour() { return behaviour_; }
  QSpinBox* Rings() { return rings_; }
  QComboBox* Compatibility() { return windows_; }
  QPushButton* AddButton() { return add_; }
  QPushButton* RemoveButton() { return remove_; }
  QPushButton* PickButton() { return pick_; }
  QPushButton* EditButton() { return edit_; }
  QPushButton* SearchButton() { return search_; }
  bool Searching() const { return worker_.Busy(); }

  // The records as the page holds them (row 0 is COM1).
  const PortSettings& Record(int row) const { return records_[static_cast<size_t>(row)]; }

  // Adds the compatibility combo's text to the selected port's list (not when it is empty
  // or only blanks; an entry already there is selected instead).
  void AddWindowTitle();
  void RemoveWindowTitle();
  // Starts the search over the four ports; false while one runs.
  bool StartSearch();

 private:
  int CurrentRow() const;
  void ShowRecord(int row);
  void SetRowFromRecord(int row);
  void OnRowChanged();
  void TakeControls();
  void FillFileLists();
  void PickWindow();

  QTreeWidget* ports_;
  QComboBox* device_;
  QComboBox* byte_size_;
  QComboBox* baud_;
  QComboBox* parity_;
  QComboBox* stop_bits_;
  QComboBox* modem_type_;
  QComboBox* behaviour_;
  QSpinBox* rings_;
  QPushButton* edit_;
  QComboBox* windows_;
  QPushButton* add_;
  QPushButton* remove_;
  QPushButton* pick_;
  QPushButton* search_;
  std::array<PortSettings, kPortRows> records_;
  bool showing_ = false;  // controls are being filled from a record
  PageWorker worker_;
};

}  // namespace tarvolin::ui
