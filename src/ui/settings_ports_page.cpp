/*
 * Builds the Modems page, which edits a page-local copy of four PortSettings records (records_,
 * row 0 being COM1). The tree shows each record's check box, device and modem type, and the
 * controls on the right edit the record of the current row. The showing_ flag marks the times when
 * the controls are being filled from a record, so that the change signals this causes are not
 * written back through TakeControls or the check-box handler. Load reads the records and fills the
 * lists, and Save writes all four. StartSearch probes the ports on worker_ and applies each result
 * on the GUI thread through PostToGui.
 */
#include "ui/settings_ports_page.h"

#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <memory>

#include "core/settings_store.h"
#include "modem/command_engine.h"
#include "modem/modem_port.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "ui/gui_thread.h"
#include "ui/settings_dialogs.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

// These are the offered baud rates, highest first. ShowRecord appends any other stored rate
// through SelectValue.
constexpr uint32_t kBaudRates[] = {460800, 256000, 230400, 128000, 115200, 57600, 56000, 38400, 19200,
                                   14400,  9600,   4800,   2400,   1200,   600,   300,   110};
struct Named {
  const char* text;
  uint32_t value;
};
// Each entry pairs a display text with the value kept in the record. The combo lists them in this
// order, and the stored value is found by its item data, not by its position.
constexpr Named kParities[] = {{"Even", 2}, {"Mark", 3}, {"No parity", 0}, {"Odd", 1}, {"Space", 4}};
constexpr Named kStopBits[] = {{"1 stop bit", 0}, {"1.5 stop bits", 1}, {"2 stop bits", 2}};

// These are the column indexes of the port tree.
enum Column { kColumnPort = 0, kColumnDevice = 1, kColumnModem = 2 };

// Selects the item carrying value; a value the list does not offer is added as "%lu", so
// that what is stored is kept.
void SelectValue(QComboBox* box, uint32_t value) {
  int index = box->findData(value);
  if (index < 0) {
    // For example, a stored baud rate of 1000 is not in the list, so an item "1000" carrying 1000
    // is appended and selected. TakeControls then reads 1000 back unchanged.
    box->addItem(QString::number(value), value);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

// Base names of the files "*.<extension>" beside the program and in the data directory.
QStringList SupportFileNames(const char* extension) {
  // Names are deduplicated case-insensitively across both folders, with the program directory
  // first. A base name found again in the data directory, in any letter case, is skipped. Each
  // folder's names are sorted on their own, so all program-directory names come before the
  // data-directory names. A file named only by its suffix gives an empty base and is dropped.
  QStringList names;
  QSet<QString> seen;
  const std::string suffix = std::string(".") + extension;
  for (const std::string& folder : {GetProgramDirectory(), GetDataDirectory()}) {
    QStringList here;
    for (const std::string& file : ListFiles(folder, suffix)) {
      const QString base = QString::fromStdString(file.substr(0, file.size() - suffix.size()));
      if (base.isEmpty() || seen.contains(base.toLower())) continue;
      seen.insert(base.toLower());
      here << base;
    }
    here.sort(Qt::CaseInsensitive);
    names << here;
  }
  return names;
}

// Selects the entry with that text (case-insensitive), adding it when missing.
void SelectText(QComboBox* box, const QString& text, int firstSearched = 0) {
  int index = -1;
  // The search compares item data, not display text. This lets an empty-data item such as "Detect
  // automatically" be skipped by starting at firstSearched = 1. A name that is added gets the same
  // text as both its label and its data.
  for (int i = firstSearched; i < box->count() && index < 0; ++i)
    if (box->itemData(i).toString().compare(text, Qt::CaseInsensitive) == 0) index = i;
  if (index < 0) {
    box->addItem(text, text);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

}  // namespace

SettingsPortsPage::SettingsPortsPage(QWidget* parent)
    : SettingsPage(kTemplateSetModem, tr("Modems"), parent), worker_(this) {
  auto* layout = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  ports_ = new QTreeWidget(this);
  ports_->setColumnCount(3);
  ports_->setHeaderLabels({tr("Port"), tr("Device"), tr("Modem Type")});
  ports_->setRootIsDecorated(false);
  ports_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Each row gets a user-checkable box in the port column, which the itemChanged handler below
  // copies into the record's enabled flag.
  for (int n = 1; n <= kPortRows; ++n) {
    auto* item = new QTreeWidgetItem(ports_);
    item->setText(kColumnPort, QStringLiteral("COM%1").arg(n));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(kColumnPort, Qt::Unchecked);
  }
  search_ = new QPushButton(tr("Sea&rch"), this);
  left->addWidget(ports_, 1);
  left->addWidget(search_, 0, Qt::AlignLeft);
  layout->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* form = new QFormLayout;
  device_ = new QComboBox(this);
  device_->setEditable(true);
  // With NoInsert, typed text is never added to the list. TakeControls reads the typed device from
  // currentText instead.
  device_->setInsertPolicy(QComboBox::NoInsert);
  form->addRow(tr("De&vice:"), device_);
  byte_size_ = new QComboBox(this);
  for (uint32_t bits = 5; bits <= 8; ++bits) byte_size_->addItem(QString::number(bits), bits);
  form->addRow(tr("B&yte size:"), byte_size_);
  baud_ = new QComboBox(this);
  for (uint32_t rate : kBaudRates) baud_->addItem(QString::number(rate), rate);
  form->addRow(tr("&Baud rate:"), baud_);
  parity_ = new QComboBox(this);
  for (const Named& p : kParities) parity_->addItem(tr(p.text), p.value);
  form->addRow(tr("&Parity:"), parity_);
  stop_bits_ = new QComboBox(this);
  for (const Named& s : kStopBits) stop_bits_->addItem(tr(s.text), s.value);
  form->addRow(tr("S&top bits:"), stop_bits_);
  modem_type_ = new QComboBox(this);
  form->addRow(tr("&Modem Type"), modem_type_);
  behaviour_ = new QComboBox(this);
  edit_ = new QPushButton(tr("&Edit"), this);
  auto* behaviourRow = new QHBoxLayout;
  behaviourRow->addWidget(behaviour_, 1);
  behaviourRow->addWidget(edit_);
  form->addRow(tr("Be&haviour"), behaviourRow);
  rings_ = new QSpinBox(this);
  // The spin box allows 1 up to kMaxAnswerRing, and TakeControls clamps the value again with
  // ClampAnswerRing.
  rings_->setRange(1, static_cast<int>(kMaxAnswerRing));
  rings_->setToolTip(tr("Caller ID arrives after the first ring; from ring 2 on it is known when the call is answered"));
  form->addRow(tr("Answer at &ring:"), rings_);
  right->addLayout(form);

  auto* compat = new QGroupBox(tr("Compatibility"), this);
  auto* compatLayout = new QGridLayout(compat);
  windows_ = new QComboBox(compat);
  windows_->setEditable(true);
  windows_->setInsertPolicy(QComboBox::NoInsert);
  add_ = new QPushButton(tr("&Add"), compat);
  remove_ = new QPushButton(tr("Remo&ve"), compat);
  pick_ = new QPushButton(tr("P&ick..."), compat);
  pick_->setToolTip(tr("Choose the title of a running application"));
  compatLayout->addWidget(windows_, 0, 0, 1, 3);
  compatLayout->addWidget(add_, 1, 0);
  compatLayout->addWidget(remove_, 1, 1);
  compatLayout->addWidget(pick_, 1, 2);
  right->addWidget(compat);
  right->addStretch(1);
  layout->addLayout(right, 1);

  connect(ports_, &QTreeWidget::currentItemChanged, this, &SettingsPortsPage::OnRowChanged);
  // itemChanged also fires for the setText calls in SetRowFromRecord. Only changes in the port
  // column made outside showing_ are taken, which means user clicks on the check box.
  connect(ports_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (column != kColumnPort || showing_) return;
    const int row = ports_->indexOfTopLevelItem(item);
    if (row >= 0) records_[static_cast<size_t>(row)].enabled = item->checkState(kColumnPort) == Qt::Checked ? 1 : 0;
  });
  // Any change in an editor copies every control into the current row's record, not just the one
  // that changed.
  for (QComboBox* box : {byte_size_, baud_, parity_, stop_bits_, modem_type_, behaviour_})
    connect(box, &QComboBox::currentIndexChanged, this, &SettingsPortsPage::TakeControls);
  connect(device_, &QComboBox::editTextChanged, this, &SettingsPortsPage::TakeControls);
  connect(rings_, &QSpinBox::valueChanged, this, &SettingsPortsPage::TakeControls);
  connect(add_, &QPushButton::clicked, this, &SettingsPortsPage::AddWindowTitle);
  connect(remove_, &QPushButton::clicked, this, &SettingsPortsPage::RemoveWindowTitle);
  connect(pick_, &QPushButton::clicked, this, &SettingsPortsPage::PickWindow);
  // The default behaviour item carries empty data, so Edit does nothing for it.
  connect(edit_, &QPushButton::clicked, this, [this] {
    const QString name = behaviour_->currentData().toString();
    if (!name.isEmpty()) OpenWindow(kTemplateActionEditor, true, name.toUtf8());
  });
  connect(search_, &QPushButton::clicked, this, [this] { StartSearch(); });
}

void SettingsPortsPage::FillFileLists() {
  // Clearing and refilling the combos emits currentIndexChanged. Without showing_, TakeControls
  // would write these empty, half-filled values into the current record. The previous flag is
  // restored so that a caller that had already set it keeps it set.
  const bool was = showing_;
  showing_ = true;
  modem_type_->clear();
  modem_type_->addItem(tr("Detect automatically"), QString());
  for (const QString& name : SupportFileNames("mdm")) modem_type_->addItem(name, name);
  behaviour_->clear();
  behaviour_->addItem(tr("answering-machine (default)"), QString());
  for (const QString& name : SupportFileNames("bhv")) behaviour_->addItem(name, name);
  device_->clear();
  // Only serial, USB-serial and ACM device nodes that are both readable and writable are offered.
  // Any other device can still be typed, because the combo is editable.
  const QStringList devices = QDir(QStringLiteral("/dev"))
                                  .entryList({QStringLiteral("ttyS*"), QStringLiteral("ttyUSB*"),
                                              QStringLiteral("ttyACM*")},
                                             QDir::System | QDir::Files | QDir::Readable | QDir::Writable);
  for (const QString& name : devices) device_->addItem(QStringLiteral("/dev/") + name);
  showing_ = was;
}

void SettingsPortsPage::Load() {
  for (int n = 1; n <= kPortRows; ++n) {
    // When the store returns no record, the row keeps the record it already holds.
    std::unique_ptr<PortSettings> record = LoadPortSettings(n);
    if (record) records_[static_cast<size_t>(n - 1)] = *record;
  }
  FillFileLists();
  // While showing_ is set, the check-state changes in SetRowFromRecord do not go back through the
  // itemChanged handler.
  showing_ = true;
  for (int row = 0; row < kPortRows; ++row) SetRowFromRecord(row);
  showing_ = false;
  // On the first load COM1 is selected. ShowRecord is still called explicitly, because
  // setCurrentItem emits nothing when a row is already current.
  if (!ports_->currentItem()) ports_->setCurrentItem(ports_->topLevelItem(0));
  ShowRecord(CurrentRow());
}

void SettingsPortsPage::Save() {
  // The current controls are copied once more, so the records written below match what the page
  // shows.
  TakeControls();
  for (int n = 1; n <= kPortRows; ++n) SavePortSettings(n, records_[static_cast<size_t>(n - 1)]);
}

// This ends a running search, waiting at most the 1000 given to PageWorker::Stop.
void SettingsPortsPage::StopWork() { worker_.Stop(1000); }

int SettingsPortsPage::CurrentRow() const {
  QTreeWidgetItem* item = ports_->currentItem();
  // This returns -1 when no row is current. Every caller checks for that before indexing records_.
  return item ? ports_->indexOfTopLevelItem(item) : -1;
}

void SettingsPortsPage::SetRowFromRecord(int row) {
  const PortSettings& r = records_[static_cast<size_t>(row)];
  QTreeWidgetItem* item = ports_->topLevelItem(row);
  const bool was = showing_;
  showing_ = true;
  item->setCheckState(kColumnPort, r.enabled ? Qt::Checked : Qt::Unchecked);
  item->setText(kColumnDevice, QString::fromStdString(r.device));
  // An empty modem type is shown with the same text as combo item 0, whose data is empty.
  item->setText(kColumnModem, r.modem_type.empty() ? tr("Detect automatically")
                                                   : QString::fromStdString(r.modem_type));
  showing_ = was;
}

void SettingsPortsPage::ShowRecord(int row) {
  if (row < 0) return;
  const PortSettings& r = records_[static_cast<size_t>(row)];
  showing_ = true;
  // setEditText shows the stored device even when it is not one of the /dev entries in the list.
  device_->setEditText(QString::fromStdString(r.device));
  SelectValue(byte_size_, r.byte_size);
  SelectValue(baud_, r.baud_rate);
  SelectValue(parity_, r.parity);
  SelectValue(stop_bits_, r.stop_bits);
  // Item 0 stands for an empty modem type. A non-empty name is searched from item 1 on, and is
  // added when the file list does not have it.
  if (r.modem_type.empty()) {
    modem_type_->setCurrentIndex(0);
  } else {
    SelectText(modem_type_, QString::fromStdString(r.modem_type), 1);
  }
  if (r.behaviour.empty()) {
    behaviour_->setCurrentIndex(0);
  } else {
    SelectText(behaviour_, QString::fromStdString(r.behaviour));
  }
  rings_->setValue(static_cast<int>(r.rings));
  // The title combo is rebuilt for each row, so its indexes match the record's windows vector.
  // RemoveWindowTitle relies on that.
  windows_->clear();
  for (const std::string& title : r.windows) windows_->addItem(QString::fromStdString(title));
  windows_->setCurrentIndex(windows_->count() > 0 ? 0 : -1);
  showing_ = false;
}

void SettingsPortsPage::OnRowChanged() { ShowRecord(CurrentRow()); }

void SettingsPortsPage::TakeControls() {
  const int row = CurrentRow();
  // While showing_ is set, the controls hold a mix of the old and the new record, so nothing is
  // taken.
  if (showing_ || row < 0) return;
  PortSettings& r = records_[static_cast<size_t>(row)];
  r.device = device_->currentText().trimmed().toStdString();
  r.byte_size = byte_size_->currentData().toUInt();
  r.baud_rate = baud_->currentData().toUInt();
  r.parity = parity_->currentData().toUInt();
  r.stop_bits = stop_bits_->currentData().toUInt();
  // The data of item 0 is empty, so choosing "Detect automatically" stores an empty modem type.
  // The behaviour combo works the same way for its default.
  r.modem_type = modem_type_->currentData().toString().toStdString();
  r.behaviour = behaviour_->currentData().toString().toStdString();
  r.rings = ClampAnswerRing(static_cast<uint32_t>(rings_->value()));
  // The tree row is refreshed, because the device and modem type columns may have changed.
  SetRowFromRecord(row);
}

void SettingsPortsPage::AddWindowTitle() {
  const int row = CurrentRow();
  const QString text = windows_->currentText();
  if (row < 0 || text.trimmed().isEmpty()) return;
  std::vector<std::string>& list = records_[static_cast<size_t>(row)].windows;
  // The match is exact and case-sensitive, so "Foo" and "foo" are kept as two entries.
  const int present = windows_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (present >= 0) {
    windows_->setCurrentIndex(present);
    return;
  }
  // The vector and the combo are appended together, which keeps their indexes in step.
  list.push_back(text.toStdString());
  windows_->addItem(text);
  windows_->setCurrentIndex(windows_->count() - 1);
}

void SettingsPortsPage::RemoveWindowTitle() {
  const int row = CurrentRow();
  const int index = windows_->currentIndex();
  if (row < 0 || index < 0) return;
  // The combo's text may differ from the entry after typing: remove the selected entry.
  std::vector<std::string>& list = records_[static_cast<size_t>(row)].windows;
  // The bounds check keeps a combo index beyond the vector from erasing out of range. The combo
  // item is removed either way.
  if (static_cast<size_t>(index) < list.size()) list.erase(list.begin() + index);
  windows_->removeItem(index);
}

void SettingsPortsPage::PickWindow() {
  QStringList titles;
  QSet<QString> seen;
  // The candidates are the top-level window titles followed by the process command lines. Each is
  // trimmed, and empty and repeated entries are dropped while first-seen order is kept.
  std::vector<std::string> all = TopLevelWindowTitles();
  for (const std::string& line : ProcessCommandLines()) all.push_back(line);
  for (const std::string& t : all) {
    const QString title = QString::fromStdString(t).trimmed();
    if (title.isEmpty() || seen.contains(title)) continue;
    seen.insert(title);
    titles << title;
  }
  QString chosen;
  if (!SettingsDialogHooks().pick_window(this, titles, &chosen)) return;
  // The chosen title goes through AddWindowTitle, so the same empty and duplicate rules apply.
  windows_->setEditText(chosen);
  AddWindowTitle();
}

bool SettingsPortsPage::StartSearch() {
  // Only one search runs at a time. A second call returns false without touching anything.
  if (worker_.Busy()) return false;
  TakeControls();
  // The worker gets a copy of the records and never touches records_. Every change to the page is
  // posted back to the GUI thread.
  std::array<PortSettings, kPortRows> ports = records_;
  // The QPointer becomes null if the page is destroyed, so the posted callbacks return without
  // touching it.
  QPointer<SettingsPortsPage> page(this);
  // This array is shared by the worker and the completion callback: the worker marks each row
  // where a modem was detected, and the callback reads the marks.
  auto found = std::make_shared<std::array<bool, kPortRows>>();
  const bool started = worker_.Start(
      [ports, page, found]() mutable {
        for (int row = 0; row < kPortRows; ++row) {
          PortSettings settings = ports[static_cast<size_t>(row)];
          // Each port is probed at 115200 baud, no parity (0), 8 data bits and 1 stop bit (0). The
          // same values are written into the page's record, so Save keeps the line settings the
          // probe used.
          settings.baud_rate = 115200;
          settings.parity = 0;
          settings.byte_size = 8;
          settings.stop_bits = 0;
          PostToGui([page, row] {
            if (!page) return;
            PortSettings& r = page->records_[static_cast<size_t>(row)];
            r.baud_rate = 115200;
            r.parity = 0;
            r.byte_size = 8;
            r.stop_bits = 0;
            page->ports_->setCurrentItem(page->ports_->topLevelItem(row));
            page->ShowRecord(row);
          });
          // A false result from SleepMs ends the search early, before the port is opened.
          if (!SleepMs(500)) return;
          std::string type;
          bool modem = false;
          {
            // The port is closed when this scope ends, before the result is posted or the next
            // port is opened.
            std::unique_ptr<ModemPort> port = OpenModemPort(&settings, nullptr);
            // Only a positive result from DetectModemType counts as a modem. A port that fails to
            // open counts as none.
            if (port) modem = DetectModemType(port.get(), &type) > 0;
          }
          // When KeepRunning reports false, the result is not recorded and the search ends.
          if (!KeepRunning()) return;
          (*found)[static_cast<size_t>(row)] = modem;
          PostToGui([page, row, modem, type] {
            if (!page) return;
            PortSettings& r = page->records_[static_cast<size_t>(row)];
            // A detected modem sets its type and checks the port. Otherwise the type is cleared
            // (automatic) and the port is unchecked.
            r.modem_type = modem ? type : std::string();
            r.enabled = modem ? 1 : 0;
            page->SetRowFromRecord(row);
            // The editors are refreshed only when the probed row is still the one shown.
            if (page->CurrentRow() == row) page->ShowRecord(row);
          });
          if (!SleepMs(1000)) return;
        }
      },
      [this, found] {
        // When the search ends, the first row where a modem was found becomes current, and the
        // tree and the Search button are enabled again.
        for (int row = 0; row < kPortRows; ++row) {
          if ((*found)[static_cast<size_t>(row)]) {
            ports_->setCurrentItem(ports_->topLevelItem(row));
            break;
          }
        }
        ports_->setEnabled(true);
        search_->setEnabled(true);
      });
  // The tree and the button are disabled only when the worker actually started; the completion
  // callback enables them again.
  if (started) {
    ports_->setEnabled(false);
    search_->setEnabled(false);
  }
  return started;
}

}  // namespace tarvolin::ui
