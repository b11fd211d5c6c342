// The Modems page: port records written and read back, the compatibility list, and the
// search against a virtual modem on a pseudo-terminal.
#include <unistd.h>

#include <csignal>

#include <QTimer>

#include "modem/port_settings.h"
#include "settings_test_support.h"
#include "support/child_process.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ports_page.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;
using namespace tarvolin::testing;

namespace {

// Points each of the four ports at a device path that does not exist under the test home, so that
// no test opens a real serial line unless it stores a device itself. The parity is then written
// straight to the store as 2, which the page's parity list maps to "Even".
void ClearPorts() {
  for (int n = 1; n <= 4; ++n) {
    PortSettings fresh;
    fresh.device = UiTestHome() + "/no-such-port" + std::to_string(n);
    SavePortSettings(n, fresh);
    SetDword(("COM" + std::to_string(n) + "_parity").c_str(), 2);
  }
}

}  // namespace

class SettingsPortsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts with the UI services running, a port rescan hook that does nothing, and all
  // four ports reset by ClearPorts.
  void init() {
    StartUiServices();
    SetPortRescanHook([] {});
    ClearPorts();
  }
  // Passing an empty function removes the hook that init installed, so a later test that wants
  // real rescans gets them.
  void cleanup() {
    StopUiServices();
    SetPortRescanHook({});
  }

  // Every row gets different values, so a record saved to the wrong port shows up in the
  // read-back. Row 1, for example, is checked and stores /dev/ttyUSB1, byte size 6, 57600 baud,
  // Odd parity, stop-bit index 1, ZyXEL, 3 rings and the windows "minicom 1" and "efax".
  void EveryFieldOfEveryPortIsStoredAndReadBack() {
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    for (int row = 0; row < 4; ++row) {
      // The editors below show and change the record of the current row, so the row is selected
      // before they are set.
      page->Ports()->setCurrentItem(page->Ports()->topLevelItem(row));
      page->Ports()->topLevelItem(row)->setCheckState(0, row % 2 ? Qt::Checked : Qt::Unchecked);
      page->Device()->setEditText(QStringLiteral("/dev/ttyUSB%1").arg(row));
      // Byte sizes are found by their item data, 5 to 8 here, rather than by their text.
      page->ByteSize()->setCurrentIndex(page->ByteSize()->findData(5u + row));
      page->BaudRate()->setCurrentIndex(page->BaudRate()->findData(row == 3 ? 110u : 57600u));
      page->Parity()->setCurrentIndex(page->Parity()->findText(row == 0 ? "Mark" : "Odd"));
      // The index is used as the value: the stop-bit items carry data 0, 1 and 2 in that order, so
      // row%3 gives 0, 1, 2, 0.
      page->StopBits()->setCurrentIndex(row % 3);
      // Index 0 is "Detect automatically", which is stored as an empty modem type (see the check
      // for row 2 below).
      page->ModemType()->setCurrentIndex(row == 2 ? 0 : page->ModemType()->findText("ZyXEL"));
      page->Behaviour()->setCurrentIndex(page->Behaviour()->findText("touch-tone-menu"));
      page->Rings()->setValue(row + 2);
      page->Compatibility()->setEditText(QStringLiteral("minicom %1").arg(row));
      QTest::mouseClick(page->AddButton(), Qt::LeftButton);
      page->Compatibility()->setEditText(QStringLiteral("efax"));
      QTest::mouseClick(page->AddButton(), Qt::LeftButton);
    }
    // OK writes the records of all four rows and closes the window.
    PressAndFinish(w, QDialogButtonBox::Ok);

    for (int n = 1; n <= 4; ++n) {
      const int row = n - 1;
      std::unique_ptr<PortSettings> r = LoadPortSettings(n);
      QCOMPARE(r->enabled, row % 2 ? 1u : 0u);
      QCOMPARE(r->device, "/dev/ttyUSB" + std::to_string(row));
      QCOMPARE(r->byte_size, 5u + row);
      QCOMPARE(r->baud_rate, row == 3 ? 110u : 57600u);
      // Mark carries data 3 and Odd carries 1 in the parity list, so these numbers are what
      // reaches the store.
      QCOMPARE(r->parity, row == 0 ? 3u : 1u);
      QCOMPARE(r->stop_bits, static_cast<uint32_t>(row % 3));
      QCOMPARE(r->modem_type, std::string(row == 2 ? "" : "ZyXEL"));
      QCOMPARE(r->behaviour, std::string("touch-tone-menu"));
      QCOMPARE(r->rings, static_cast<uint32_t>(row + 2));
      // The rings value can also be read as the plain COMn_rings dword, so the record field and
      // the store name must agree.
      QCOMPARE(GetDword(("COM" + std::to_string(n) + "_rings").c_str(), 0), static_cast<uint32_t>(row + 2));
      QCOMPARE(r->windows, (std::vector<std::string>{"minicom " + std::to_string(row), "efax"}));
    }

    // A new window shows what was stored.
    w = OpenSettings();
    // The page is looked up again because the old window was closed by OK.
    page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    page->Ports()->setCurrentItem(page->Ports()->topLevelItem(2));
    QCOMPARE(page->Device()->currentText(), QStringLiteral("/dev/ttyUSB2"));
    // For row 2 the byte size was 5 + 2 = 7.
    QCOMPARE(page->ByteSize()->currentText(), QStringLiteral("7"));
    // Row 2 chose index 0, which stored an empty type; the empty type is shown again as the
    // detection entry.
    QCOMPARE(page->ModemType()->currentText(), QStringLiteral("Detect automatically"));
    QCOMPARE(page->Parity()->currentText(), QStringLiteral("Odd"));
    // For row 2, 2 % 3 gives index 2, so the box shows "2 stop bits".
    QCOMPARE(page->StopBits()->currentText(), QStringLiteral("2 stop bits"));
    // Two entries were added per port: "minicom 2" and "efax".
    QCOMPARE(page->Compatibility()->count(), 2);
  }

  // Each item is checked as "text=data". The parity items are sorted by their text, not by their
  // value.
  void TheLineSettingsOfferExactlyTheirChoices() {
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    auto texts = [](QComboBox* box) {
      QStringList out;
      for (int i = 0; i < box->count(); ++i) out << box->itemText(i) + "=" + box->itemData(i).toString();
      return out;
    };
    QCOMPARE(texts(page->Parity()), QStringList({"Even=2", "Mark=3", "No parity=0", "Odd=1", "Space=4"}));
    QCOMPARE(texts(page->StopBits()), QStringList({"1 stop bit=0", "1.5 stop bits=1", "2 stop bits=2"}));
    // There are 17 baud rates, from the highest at index 0 down to 110 at index 16.
    QCOMPARE(page->BaudRate()->count(), 17);
    QCOMPARE(page->BaudRate()->itemText(0), QStringLiteral("460800"));
    QCOMPARE(page->BaudRate()->itemText(16), QStringLiteral("110"));
    // The modem types: detection first, then the shipped command sets.
    QCOMPARE(page->ModemType()->itemText(0), QStringLiteral("Detect automatically"));
    // findText > 0 checks that each shipped type comes after the detection entry at index 0.
    for (const char* shipped : {"Rockwell", "V253", "ZyXEL"})
      QVERIFY2(page->ModemType()->findText(shipped) > 0, shipped);
    QVERIFY(page->Behaviour()->findText("answering-machine") >= 0);
    // A port without a chosen behaviour shows what it runs, and answers at the fourth ring.
    QCOMPARE(page->Behaviour()->itemText(0), QStringLiteral("answering-machine (default)"));
    // The ports were reset by ClearPorts in init, so these values are what a port without a stored
    // choice shows.
    QCOMPARE(page->Behaviour()->currentIndex(), 0);
    QCOMPARE(page->Rings()->value(), 4);
    QCOMPARE(page->Rings()->maximum(), 15);
  }

  // Blank entries, including ones that are only spaces or a tab, are dropped; a repeated entry is
  // kept once; spaces inside an entry are kept.
  void CompatibilityEntries_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("empty") << QStringList{""} << QStringList{};
    QTest::newRow("spaces only") << QStringList{"   "} << QStringList{};
    QTest::newRow("tab only") << QStringList{"\t"} << QStringList{};
    QTest::newRow("one") << QStringList{"minicom"} << QStringList{"minicom"};
    QTest::newRow("twice the same") << QStringList{"minicom", "minicom"} << QStringList{"minicom"};
    QTest::newRow("two and a blank") << QStringList{"a b", " ", "cu -l"} << QStringList{"a b", "cu -l"};
  }
  void CompatibilityEntries() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, stored);
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    // Row 0 is COM1, which LoadPortSettings(1) reads back below.
    page->Ports()->setCurrentItem(page->Ports()->topLevelItem(0));
    for (const QString& t : typed) {
      page->Compatibility()->setEditText(t);
      QTest::mouseClick(page->AddButton(), Qt::LeftButton);
    }
    PressAndFinish(w, QDialogButtonBox::Ok);
    std::vector<std::string> expected;
    for (const QString& s : stored) expected.push_back(s.toStdString());
    QCOMPARE(LoadPortSettings(1)->windows, expected);
  }

  // The three entries are put in the store before the window opens, so the page reads them when it
  // is built.
  void RemoveDeletesTheSelectedEntry() {
    PortSettings r = *LoadPortSettings(1);
    r.windows = {"one", "two", "three"};
    SavePortSettings(1, r);
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    page->Ports()->setCurrentItem(page->Ports()->topLevelItem(0));
    // Index 1 is "two", the entry that Remove deletes.
    page->Compatibility()->setCurrentIndex(1);
    QTest::mouseClick(page->RemoveButton(), Qt::LeftButton);
    // Apply writes the change while the window stays open; Cancel then only closes the window.
    PressAndFinish(w, QDialogButtonBox::Apply);
    QCOMPARE(LoadPortSettings(1)->windows, (std::vector<std::string>{"one", "three"}));
    PressAndFinish(w, QDialogButtonBox::Cancel);
  }

  void PickAddsTheChosenTitle() {
    QStringList offered;
    // The hook stands in for the window picker dialog. It keeps the offered titles and answers
    // with a fixed title and true, meaning a title was picked.
    SettingsDialogHooks().pick_window = [&offered](QWidget*, const QStringList& titles, QString* t) {
      offered = titles;
      *t = QStringLiteral("picked window");
      return true;
    };
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    page->Ports()->setCurrentItem(page->Ports()->topLevelItem(3));
    QTest::mouseClick(page->PickButton(), Qt::LeftButton);
    // The hook has already run during the click, since offered is checked only after it is reset;
    // resetting it here gives later tests the real picker back.
    ResetSettingsDialogHooks();
    // The running processes are offered.
    QVERIFY(!offered.isEmpty());
    PressAndFinish(w, QDialogButtonBox::Ok);
    // Row 3 is COM4.
    QCOMPARE(LoadPortSettings(4)->windows, (std::vector<std::string>{"picked window"}));
  }

  // COM1 leads to a virtual Rockwell modem, the other ports to nothing: the search checks
  // COM1 with its type, unchecks the rest and clears their types, and selects COM1.
  void SearchFindsTheModemAndChecksItsRow() {
    // The virtual modem creates its pseudo-terminal link at this path and writes its output to the
    // file named by out.
    const std::string link = UiTestHome() + "/vmodem-COM1";
    const std::string out = UiTestHome() + "/vmodem.out";
    ChildProcess modem;
    QVERIFY(modem.Start({ProgramBinary("tarvolin-vmodem"), "--personality", "rockwell", "--link", link}, out));
    // Waits up to 5000 ms for a "/" in the modem's output before COM1 is pointed at the link.
    QVERIFY(WaitForText(out, "/", 5000));
    PortSettings com1 = *LoadPortSettings(1);
    com1.device = link;
    // 2400 baud is stored on purpose: after the search the record holds 115200, so the search sets
    // the rate itself.
    com1.baud_rate = 2400;
    SavePortSettings(1, com1);
    PortSettings com3 = *LoadPortSettings(3);
    // COM3 is checked and given a type, so the search has to uncheck it and clear its type.
    com3.enabled = 1;
    com3.modem_type = "V253";
    SavePortSettings(3, com3);

    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    // The selection starts on COM4; the search moves it to the row where the modem was found.
    page->Ports()->setCurrentItem(page->Ports()->topLevelItem(3));
    QTest::mouseClick(page->SearchButton(), Qt::LeftButton);
    QVERIFY(page->Searching());
    QVERIFY(!page->SearchButton()->isEnabled());
    QVERIFY(!page->Ports()->isEnabled());
    // While a search runs, StartSearch refuses a second one and returns false.
    QVERIFY(!page->StartSearch());  // one search at a time
    // A search of all four ports may take up to 120 s.
    QTRY_VERIFY_WITH_TIMEOUT(!page->Searching(), 120000);
    QVERIFY(page->SearchButton()->isEnabled());
    QVERIFY(page->Ports()->isEnabled());

    QCOMPARE(page->Ports()->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(page->Record(0).modem_type, std::string("Rockwell"));
    QCOMPARE(page->Record(0).baud_rate, 115200u);
    for (int row = 1; row < 4; ++row) {
      QCOMPARE(page->Ports()->topLevelItem(row)->checkState(0), Qt::Unchecked);
      QCOMPARE(page->Record(row).modem_type, std::string());
    }
    QCOMPARE(page->Ports()->currentItem(), page->Ports()->topLevelItem(0));
    QCOMPARE(page->ModemType()->currentText(), QStringLiteral("Rockwell"));

    // OK stores the search's results: COM1 checked as Rockwell with its device kept, and COM3
    // unchecked.
    PressAndFinish(w, QDialogButtonBox::Ok);
    std::unique_ptr<PortSettings> stored = LoadPortSettings(1);
    QCOMPARE(stored->enabled, 1u);
    QCOMPARE(stored->modem_type, std::string("Rockwell"));
    QCOMPARE(stored->device, link);
    QCOMPARE(LoadPortSettings(3)->enabled, 0u);
    // The virtual modem is stopped with SIGTERM, and the test waits up to 5 s for it to exit.
    modem.Signal(SIGTERM);
    int status = 0;
    QVERIFY(modem.Wait(5000, &status));
  }

  // Closing the window during a search stops the search; nothing is stored by it.
  void ClosingStopsARunningSearch() {
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    // The search is started directly rather than through the button, and the window is cancelled
    // while it runs.
    QVERIFY(page->StartSearch());
    PressAndFinish(w, QDialogButtonBox::Cancel);
    QVERIFY(!FindWindowByTemplate(kTemplateSettings));
    // The stored COM1 baud rate is still 115200, the value left by init's reset, so the search
    // wrote nothing to the store.
    QCOMPARE(GetDword("COM1_baud_rate", 0), 115200u);
  }
};

// Registers the test class with the UI test runner.
TARVOLIN_UI_TEST(SettingsPortsTest)
#include "settings_ports_test.moc"
