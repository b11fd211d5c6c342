// The Settings window's frame: the page tree, Apply, OK and Cancel over all pages, the page
// remembered between openings, and the ports re-read when the window goes.
#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>

#include "devices/device_manager.h"
#include "platform/paths.h"
#include "devices/test_device.h"
#include "settings_test_support.h"
#include "ui/settings_call_progress_page.h"
#include "ui/settings_general_page.h"
#include "ui/settings_ports_page.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;
using namespace tarvolin::testing;

// Tests of the Settings window as a whole: the page tree, which page is enabled, the remembered
// page, the help links, Apply, OK and Cancel across several pages, and a device stopped after its
// port is unchecked.
class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    StartUiServices();
    SetPortRescanHook([] {});
    // Writing each name with no data clears it, so every test starts without a remembered page,
    // tray commands, detection values or COM2 fields.
    for (const char* name : {"settsel", "tray1", "tray2", "set_tray_sel", "Det_Soft_Count",
                             "Det_Hard_Busy", "COM2_enabled", "COM2_baud_rate"})
      WriteValue(name, nullptr, 0, 0);
  }
  void cleanup() {
    StopUiServices();
    SetPortRescanHook({});
  }

  // Child pages are listed after their parent with two leading spaces, so the comparison checks
  // both the order and the nesting.
  void PageTreeHasTheSevenPagesInOrder() {
    SettingsWindow* w = OpenSettings();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Settings :: Tarvolin"));
    QStringList lines;
    for (int i = 0; i < w->Tree()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = w->Tree()->topLevelItem(i);
      lines << top->text(0);
      for (int c = 0; c < top->childCount(); ++c) lines << "  " + top->child(c)->text(0);
    }
    QCOMPARE(lines, QStringList({"General", "  Popup Windows", "Audio Settings", "  Text to Speech",
                                 "Modems", "  Options", "Notifications"}));
    // Without a remembered page the first one is shown; only the shown page is enabled.
    QCOMPARE(w->CurrentPage()->Caption(), QStringLiteral("General"));
    QVERIFY(w->CurrentPage()->isEnabled());
    QVERIFY(!w->Page(kTemplateSetModem)->isEnabled());
    // Selecting another page moves the enabled state to it and takes it from the page shown
    // before.
    QVERIFY(w->SelectPage("Modems"));
    QVERIFY(w->Page(kTemplateSetModem)->isEnabled());
    QVERIFY(!w->Page(kTemplateSetGeneral)->isEnabled());
  }

  // "General" is one of the rows, so a return to the first page is remembered too, not only a move
  // away from it.
  void ReopeningShowsTheLastSelectedPage_data() {
    QTest::addColumn<QString>("caption");
    for (const char* c : {"Popup Windows", "Text to Speech", "Options", "General"})
      QTest::newRow(c) << QString(c);
  }
  void ReopeningShowsTheLastSelectedPage() {
    QFETCH(QString, caption);
    SettingsWindow* w = OpenSettings();
    QList<QTreeWidgetItem*> items = w->Tree()->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(items.size(), 1);
    w->Tree()->setCurrentItem(items.first());
    // The page is remembered even on Cancel, because the window writes settsel whenever it closes.
    PressAndFinish(w, QDialogButtonBox::Cancel);
    QVERIFY(!FindWindowByTemplate(kTemplateSettings));
    QCOMPARE(StoredText("settsel"), caption.toStdString());
    SettingsWindow* again = OpenSettings();
    QCOMPARE(again->CurrentPage()->Caption(), caption);
    QCOMPARE(again->Tree()->currentItem()->text(0), caption);
  }

  // The contents page links every help page a window or settings page opens.
  void ContentsPageLinksEveryHelpPage() {
    std::string index;
    QVERIFY(ReadWholeFile(HelpPagePath(0).toStdString(), &index));
    // Each help id from 140 to 169 must be linked from the contents page as "<name>.htm". The
    // contents page itself, named "index", is skipped.
    for (uint32_t id = 140; id < 170; ++id) {
      const std::string page = HelpPageName(id);
      if (page == "index") continue;
      QVERIFY2(index.find("href=\"" + page + ".htm\"") != std::string::npos, page.c_str());
    }
    // Each settings window and page that has a help button must have its help file present.
    for (uint32_t id : {kTemplateSettings, kTemplateSetGeneral, kTemplateSetAudio, kTemplateSetModem,
                        kTemplateSetSpeech})
      QVERIFY2(FileExists(HelpPagePath(id).toStdString()), HelpPageName(id));
  }

  void UnknownRememberedPageShowsTheFirst() {
    // A remembered caption that matches no page in the tree falls back to the first page.
    SetString("settsel", "Installed Telephony Boards");
    SettingsWindow* w = OpenSettings();
    QCOMPARE(w->CurrentPage()->Caption(), QStringLiteral("General"));
  }

  // Changes on several pages: Cancel stores none of them, Apply all, and a new window shows
  // them.
  void CancelWritesNothingApplyWritesAll() {
    // The snapshot leaves out window placements and the selected page, which every close rewrites.
    const std::vector<StoredValue> before = StoredSettings();
    auto change = [](SettingsWindow* w) {
      auto* general = PageOf<SettingsGeneralPage>(w, kTemplateSetGeneral);
      general->Gestures()->setCurrentRow(1);
      general->Commands()->setCurrentIndex(general->Commands()->findData(kCommandCallerLog));
      // setCurrentIndex does not emit activated, because Qt sends that signal only for a user's
      // choice; it is emitted by hand so that the page takes the command as chosen.
      emit general->Commands()->activated(general->Commands()->currentIndex());
      auto* options = PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress);
      options->Busy()->setValue(5);
      // The text "9" reaches the store as Det_Soft_Count 9.
      options->Count()->setText("9");
      auto* ports = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
      // Row 1 is COM2.
      ports->Ports()->setCurrentItem(ports->Ports()->topLevelItem(1));
      ports->Ports()->topLevelItem(1)->setCheckState(0, Qt::Checked);
      ports->BaudRate()->setCurrentIndex(ports->BaudRate()->findData(9600u));
    };
    SettingsWindow* w = OpenSettings();
    change(w);
    PressAndFinish(w, QDialogButtonBox::Cancel);
    QVERIFY(SameSettings(StoredSettings(), before));

    w = OpenSettings();
    change(w);
    // Apply is clicked directly instead of through PressAndFinish, because the window stays open
    // and is not deleted.
    QTest::mouseClick(w->Buttons()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(FindWindowByTemplate(kTemplateSettings));  // Apply keeps the window open
    // Gesture row 1 with the caller log command is stored as tray2, and the selected row as
    // set_tray_sel 1.
    QCOMPARE(GetDword("tray2", 0), uint32_t{kCommandCallerLog});
    QCOMPARE(GetDword("set_tray_sel", 0), 1u);
    QCOMPARE(GetDword("Det_Hard_Busy", 0), 5u);
    QCOMPARE(GetDword("Det_Soft_Count", 0), 9u);
    QCOMPARE(GetDword("COM2_enabled", 0), 1u);
    QCOMPARE(GetDword("COM2_baud_rate", 0), 9600u);
    // Cancel after Apply closes the window and leaves the applied values in place.
    PressAndFinish(w, QDialogButtonBox::Cancel);

    w = OpenSettings();
    auto* general = PageOf<SettingsGeneralPage>(w, kTemplateSetGeneral);
    QCOMPARE(general->Gestures()->currentRow(), 1);
    QCOMPARE(general->Commands()->currentData().toInt(), int{kCommandCallerLog});
    QCOMPARE(PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress)->Busy()->value(), 5);
    auto* ports = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    QCOMPARE(ports->Ports()->topLevelItem(1)->checkState(0), Qt::Checked);
    QCOMPARE(ports->Record(1).baud_rate, 9600u);
  }

  // Unchecking a port whose device runs and pressing OK stops that device once the window
  // has gone.
  void UncheckedPortStopsItsDeviceWhenTheWindowCloses() {
    // The no-op hook is removed so that the rescan after the window closes really runs. Every
    // device is created as a TestDevice.
    SetPortRescanHook({});
    SetDeviceFactory([](const std::string&) -> std::unique_ptr<Device> {
      return std::make_unique<TestDevice>();
    });
    // Only COM2 is enabled, so it is the only port with a running device.
    for (int n = 1; n <= 4; ++n) SetDword(("COM" + std::to_string(n) + "_enabled").c_str(), n == 2 ? 1 : 0);
    QCOMPARE(ActivateDevice("COM2"), 1);
    QCOMPARE(DeviceExists("COM2"), 1);

    SettingsWindow* w = OpenSettings();
    auto* ports = PageOf<SettingsPortsPage>(w, kTemplateSetModem);
    QCOMPARE(ports->Ports()->topLevelItem(1)->checkState(0), Qt::Checked);
    ports->Ports()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    // Unchecking alone changes nothing yet: the device keeps running while the window is open.
    QCOMPARE(DeviceExists("COM2"), 1);  // nothing happens before the window goes
    PressAndFinish(w, QDialogButtonBox::Ok);
    QCOMPARE(GetDword("COM2_enabled", 1), 0u);
    // After OK the device goes away within 30 s, once the window has gone and the ports are
    // re-read.
    QTRY_COMPARE_WITH_TIMEOUT(DeviceExists("COM2"), 0, 30000);
    // Waits for the port scan to end and stops the remaining devices. Clearing the factory keeps
    // later tests from getting TestDevice.
    WaitPortScanEnd();
    StopAllDevices();
    SetDeviceFactory({});
  }
};

// Registers the test class with the UI test runner.
TARVOLIN_UI_TEST(SettingsWindowTest)
#include "settings_window_test.moc"
