// The General, Popup Windows, Audio Settings and Options pages: values stored and read
// back, the questions they ask, and the rules between their controls.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <cstdlib>

#include "app/service.h"
#include "app/startup.h"
#include "audiofile/recording_converter.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "settings_test_support.h"
#include "ui/format_chooser_dialog.h"
#include "ui/popup_windows.h"
#include "ui/settings_audio_page.h"
#include "ui/settings_call_progress_page.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_general_page.h"
#include "ui/settings_popup_page.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;
using namespace tarvolin::testing;

namespace {

// systemctl as a script: every call recorded, all succeed unless told otherwise.
class ScriptedSystemctl : public ServiceManagerRunner {
 public:
  // Always reports systemctl as present, so the switch code takes the path through the service
  // manager.
  bool Available() override { return true; }
  int Systemctl(const std::vector<std::string>& args) override {
    std::string line;
    // Joins the arguments with single spaces: {"start", "tarvolin.service"} becomes "start
    // tarvolin.service".
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    // Returns 1 only when the first argument matches fail_on, so one subcommand can fail while all
    // the others succeed.
    return args.size() > 0 && args[0] == fail_on ? 1 : 0;
  }
  std::vector<std::string> calls;
  std::string fail_on;
};

// Answers the next modal dialog from the event loop.
template <typename Dialog, typename Fn>
void WhenDialogShows(Fn fn) {
  // A zero-delay timer fires once the modal dialog's own event loop runs, so fn finds the dialog
  // already shown and active.
  QTimer::singleShot(0, [fn] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    // Inside the lambda, QVERIFY returns from the lambda only: a missing dialog is recorded as a
    // failure without leaving the test body.
    QVERIFY(dialog);
    fn(dialog);
  });
}

}  // namespace

// Each test opens the Settings window through OpenSettings with the stored values emptied, and
// cleanup puts every hook and runner back afterwards.
class SettingsPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The system and user config folders both point below the test's home, so the autostart files
    // written by the startup tests land there.
    const std::string config = UiTestHome() + "/xdg";
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (config + "-user").c_str(), 1);
  }
  void init() {
    StartUiServices();
    // Port rescans are replaced by a no-op while the pages are open.
    SetPortRescanHook([] {});
    // Empties every value these pages store and resets the in-memory popup settings, so each test
    // starts from the defaults.
    for (const char* name : {"tray1", "tray2", "tray3", "tray4", "set_tray_sel", "popup_e", "popup_t",
                             "clrBg", "clrTx", "Codec_Fmt", "Codec_Name", "Det_Hard_Enabled",
                             "Det_Hard_Busy", "Det_Hard_Silence", "Det_Soft_Enabled", "Det_Soft_Freq",
                             "Det_Soft_Count"})
      WriteValue(name, nullptr, 0, 0);
    CurrentPopupSettings() = PopupSettings{};
  }
  void cleanup() {
    StopUiServices();
    SetPortRescanHook({});
    ResetSettingsDialogHooks();
    SettingsGeneralPage::SetSwitchHook({});
    SetServiceManagerRunner(nullptr);
    // Resets the quit flag along with the hooks, so nothing a test set carries over into the next
    // one.
    QuitRequested = 0;
  }

  // ---- General ----

  void TrayCommandsAreStoredPerGesture() {
    // One command per gesture row; 0 is the data of the Ignore entry, as row 1 shows after
    // reopening.
    const int chosen[4] = {kCommandSettings, 0, kCommandPhoneBook, kCommandShowTrayMenu};
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsGeneralPage>(w, kTemplateSetGeneral);
    QCOMPARE(page->Commands()->itemText(0), QStringLiteral("<<  Ignore  >>"));
    QCOMPARE(page->Commands()->count(), 9);
    for (int row = 0; row < 4; ++row) {
      page->Gestures()->setCurrentRow(row);
      const int index = page->Commands()->findData(chosen[row]);
      QVERIFY(index >= 0);
      page->Commands()->setCurrentIndex(index);
      // setCurrentIndex does not emit activated, which only a user's choice emits, so the signal
      // is sent by hand to make the page record the command for the current row.
      emit page->Commands()->activated(index);
    }
    // The row selected when OK is pressed is stored too, as set_tray_sel.
    page->Gestures()->setCurrentRow(2);
    PressAndFinish(w, QDialogButtonBox::Ok);
    for (int row = 0; row < 4; ++row)
      QCOMPARE(GetDword(("tray" + std::to_string(row + 1)).c_str(), 999), static_cast<uint32_t>(chosen[row]));
    QCOMPARE(GetDword("set_tray_sel", 9), 2u);

    w = OpenSettings();
    page = PageOf<SettingsGeneralPage>(w, kTemplateSetGeneral);
    // Reopened, the page starts on the stored row and shows that row's command.
    QCOMPARE(page->Gestures()->currentRow(), 2);
    QCOMPARE(page->Commands()->currentText(), QStringLiteral("Phone Book"));
    page->Gestures()->setCurrentRow(1);
    QCOMPARE(page->Commands()->currentText(), QStringLiteral("<<  Ignore  >>"));
  }

  void StartupModeChangeAsksFirst_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  void StartupModeChangeAsksFirst() {
    QFETCH(bool, confirmed);
    QString asked;
    // The hook takes the place of the confirmation box and records its title and text.
    SettingsDialogHooks().confirm = [&](QWidget*, const QString& title, const QString& text) {
      asked = title + "|" + text;
      return confirmed;
    };
    std::vector<bool> switches;
    // The switch hook records the chosen direction without touching the system.
    SettingsGeneralPage::SetSwitchHook([&](bool toService, QString*) {
      switches.push_back(toService);
      return true;
    });
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsGeneralPage>(w, kTemplateSetGeneral);
    QVERIFY(page->UserMode()->isChecked());
    // Applying without a change asks nothing.
    QTest::mouseClick(w->Buttons()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QVERIFY(asked.isEmpty());
    // Choosing service mode and applying asks first: OK calls the switch once with true, while
    // Cancel calls nothing and takes the radio back off service mode.
    page->ServiceMode()->setChecked(true);
    QTest::mouseClick(w->Buttons()->button(QDialogButtonBox::Apply), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("Confirm|You have changed startup option.\nThe program now will restart.\n"
                                   "Press Ok to continue."));
    QCOMPARE(switches, confirmed ? std::vector<bool>{true} : std::vector<bool>{});
    QCOMPARE(page->ServiceMode()->isChecked(), confirmed);
  }

  // The switch itself against a scripted systemctl: to the service the autostart entry goes
  // and the unit is installed and started; back, the unit goes and the entry comes back.
  void StartupModeSwitchInstallsAndRemovesTheService() {
    ScriptedSystemctl systemctl;
    SetServiceManagerRunner(&systemctl);
    // SetAutorun(1) creates the system autostart entry that the switch to the service has to
    // remove.
    QVERIFY(SetAutorun(1));
    QVERIFY(FileExists(SystemAutostartPath()));
    QString error;
    QVERIFY(SwitchStartupMode(true, &error));
    QVERIFY(!FileExists(SystemAutostartPath()));
    QVERIFY(FileExists(ServiceUnitPath()));
    QVERIFY(StartsAsService());
    QCOMPARE(systemctl.calls.back(), std::string("start tarvolin.service"));

    QVERIFY(SwitchStartupMode(false, &error));
    QVERIFY(!FileExists(ServiceUnitPath()));
    QVERIFY(FileExists(SystemAutostartPath()));
    QVERIFY(!StartsAsService());

    // A service that cannot start is not left behind, and the autostart entry stays.
    systemctl.fail_on = "start";
    QVERIFY(!SwitchStartupMode(true, &error));
    // The reported error text carries the code 102.
    QVERIFY(error.contains("102"));
    QVERIFY(!FileExists(ServiceUnitPath()));
    QVERIFY(FileExists(SystemAutostartPath()));
  }

  // ---- Popup Windows ----

  void PopupSwitchAfterCancelStaysInMemoryOnly() {
    SetDword("popup_e", 1);
    CurrentPopupSettings().enabled = true;
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsPopupPage>(w, kTemplateSetPopups);
    QVERIFY(page->Enable()->isChecked());
    // Space toggles the box as a user would; the switch takes effect in memory at once and
    // disables the controls that depend on it.
    QTest::keyClick(page->Enable(), Qt::Key_Space);
    QVERIFY(!CurrentPopupSettings().enabled);
    QVERIFY(!page->TestButton()->isEnabled());
    QVERIFY(!page->Seconds()->isEnabled());
    PressAndFinish(w, QDialogButtonBox::Cancel);
    QVERIFY(!CurrentPopupSettings().enabled);
    // Cancel writes nothing: the default of 7 would show a missing value, so 1 means the old
    // stored value remains.
    QCOMPARE(GetDword("popup_e", 7), 1u);
    // The window shows the switch in effect.
    w = OpenSettings();
    QVERIFY(!PageOf<SettingsPopupPage>(w, kTemplateSetPopups)->Enable()->isChecked());
  }

  void PopupValuesAreWrittenOnlyWhenChanged() {
    SettingsWindow* w = OpenSettings();
    // Opening the page and pressing OK without a change writes none of its four values; -1 from
    // ReadValueBytes means the name is absent.
    PageOf<SettingsPopupPage>(w, kTemplateSetPopups);
    PressAndFinish(w, QDialogButtonBox::Ok);
    std::string bytes;
    for (const char* name : {"popup_e", "popup_t", "clrBg", "clrTx"})
      QCOMPARE(ReadValueBytes(name, &bytes), -1);

    // The colour dialog is replaced by a hook that always answers 0x12, 0x34, 0x56.
    SettingsDialogHooks().choose_colour = [](QWidget*, const QColor&) { return QColor(0x12, 0x34, 0x56); };
    w = OpenSettings();
    auto* page = PageOf<SettingsPopupPage>(w, kTemplateSetPopups);
    page->Seconds()->clear();
    QTest::keyClicks(page->Seconds(), "45");
    QCOMPARE(CurrentPopupSettings().lifetime_s, 45u);  // taken over while typed
    QTest::mouseClick(page->TextButton(), Qt::LeftButton);
    QCOMPARE(CurrentPopupSettings().text, QColor(0x12, 0x34, 0x56));
    // Once something has changed, OK writes all four values, the unchanged switch and default
    // background included; the text colour is stored blue-green-red as 0x563412.
    PressAndFinish(w, QDialogButtonBox::Ok);
    QCOMPARE(GetDword("popup_e", 7), 1u);
    QCOMPARE(GetDword("popup_t", 7), 45u);
    QCOMPARE(GetDword("clrTx", 7), 0x563412u);
    QCOMPARE(GetDword("clrBg", 7), 0x00EFFFFFu);
  }

  void StoredColoursAreBgr_data() {
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<uint>("stored");
    // Stored numbers are 0x00BBGGRR, so pure red is 0x0000FF and pure blue 0xFF0000.
    QTest::newRow("red") << QColor(255, 0, 0) << 0x0000FFu;
    QTest::newRow("blue") << QColor(0, 0, 255) << 0xFF0000u;
    QTest::newRow("default background") << QColor(0xFF, 0xFF, 0xEF) << 0xEFFFFFu;
  }
  void StoredColoursAreBgr() {
    QFETCH(QColor, colour);
    QFETCH(uint, stored);
    QCOMPARE(ColourToStored(colour), stored);
    QCOMPARE(StoredToColour(stored), colour);
  }

  // ---- Audio Settings ----

  // The chooser's choice, stored by Apply, is what the converter reads back.
  void ChosenFormatReachesTheConverter_data() {
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<uint>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("formatTag");
    // Each row picks an encoding, rate and channel count in the chooser and expects that format
    // tag in the record the converter reads back.
    QTest::newRow("PCM 16 stereo") << "PCM 16-bit" << 44100u << 2 << 1;
    QTest::newRow("IMA ADPCM") << "IMA ADPCM" << 8000u << 1 << 0x11;
    QTest::newRow("MS ADPCM") << "Microsoft ADPCM" << 22050u << 1 << 2;
    QTest::newRow("u-law") << "CCITT u-Law" << 8000u << 1 << 7;
    QTest::newRow("GSM 16000") << "GSM 6.10" << 16000u << 1 << 0x31;
  }
  void ChosenFormatReachesTheConverter() {
    QFETCH(QString, encoding);
    QFETCH(uint, rate);
    QFETCH(int, channels);
    QFETCH(int, formatTag);
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsAudioPage>(w, kTemplateSetAudio);
    QCOMPARE(page->FormatName()->text(), QString(kDefaultConversionFormatName));
    // The handler is queued before the click, because the click opens the modal chooser and does
    // not return until it closes.
    WhenDialogShows<FormatChooserDialog>([&](FormatChooserDialog* d) {
      // It starts at the current choice.
      QCOMPARE(d->Encoding()->currentText(), QStringLiteral("GSM 6.10"));
      QCOMPARE(d->Rate()->currentData().toUInt(), 11025u);
      d->Encoding()->setCurrentIndex(d->Encoding()->findText(encoding));
      d->Rate()->setCurrentIndex(d->Rate()->findData(rate));
      d->Channels()->setCurrentIndex(d->Channels()->findData(channels));
      QTest::mouseClick(d->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(page->ChangeButton(), Qt::LeftButton);
    const QString shown = page->FormatName()->text();
    std::string bytes;
    QCOMPARE(ReadValueBytes("Codec_Fmt", &bytes), -1);  // nothing before Apply
    PressAndFinish(w, QDialogButtonBox::Ok);

    std::string name;
    // Returns the stored record and fills in the name, which must match what the page showed.
    const std::vector<uint8_t> record = GetChosenFormat(&name);
    QCOMPARE(QString::fromStdString(name), shown);
    SoundFileTarget target;
    std::string reason;
    // MapWaveFormat must accept the stored record and give back the chosen rate and channel count;
    // on failure its reason is printed.
    QVERIFY2(MapWaveFormat(record, &target, &reason), reason.c_str());
    QCOMPARE(target.sample_rate, static_cast<int>(rate));
    QCOMPARE(target.channels, channels);
    WaveFormatRecord parsed;
    QVERIFY(ParseWaveFormatRecord(record, &parsed));
    QCOMPARE(int{parsed.formatTag}, formatTag);
    QCOMPARE(ReadValueBytes("Codec_Fmt", &bytes), static_cast<int>(kSettingBinary));
    // A record with tag 1 is stored as 16 bytes, any other tag as 18 bytes plus its extra size.
    QCOMPARE(bytes.size(), formatTag == 1 ? size_t{16} : size_t{18} + parsed.extraSize);

    // Reopened, the page and the chooser show the stored choice.
    w = OpenSettings();
    page = PageOf<SettingsAudioPage>(w, kTemplateSetAudio);
    QCOMPARE(page->FormatName()->text(), shown);
    // The reopened chooser starts at the stored encoding and rate, and Cancel leaves them as they
    // are.
    WhenDialogShows<FormatChooserDialog>([&](FormatChooserDialog* d) {
      QCOMPARE(d->Encoding()->currentText(), encoding);
      QCOMPARE(d->Rate()->currentData().toUInt(), rate);
      QTest::mouseClick(d->Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    QTest::mouseClick(page->ChangeButton(), Qt::LeftButton);
  }

  void ChooserRefusesWhatCannotBeWrittenAndCancelWritesNothing() {
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsAudioPage>(w, kTemplateSetAudio);
    WhenDialogShows<FormatChooserDialog>([](FormatChooserDialog* d) {
      d->Encoding()->setCurrentIndex(d->Encoding()->findText("GSM 6.10"));
      d->Channels()->setCurrentIndex(d->Channels()->findData(2));
      // GSM 6.10 with two channels cannot be written: OK stays disabled and the dialog offers an
      // empty record.
      QVERIFY(!d->Buttons()->button(QDialogButtonBox::Ok)->isEnabled());
      QVERIFY(d->Record().empty());
      d->reject();
    });
    QTest::mouseClick(page->ChangeButton(), Qt::LeftButton);
    // After the refused choice, OK on the Settings window stores neither the format nor its name.
    PressAndFinish(w, QDialogButtonBox::Ok);
    std::string bytes;
    QCOMPARE(ReadValueBytes("Codec_Fmt", &bytes), -1);
    QCOMPARE(ReadValueBytes("Codec_Name", &bytes), -1);
  }

  // ---- Options ----

  void CallProgressDefaultsAndRoundTrip() {
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress);
    QCOMPARE(page->Busy()->value(), 3);
    QCOMPARE(page->Silence()->value(), 3);
    QCOMPARE(page->Detector()->value(), 2);
    QCOMPARE(page->Count()->text(), QStringLiteral("5"));
    QVERIFY(page->Hardware()->isChecked() && page->Software()->isChecked());
    // Labels follow the sliders: silence 3 reads 30 seconds, and 6 reads 60 seconds after
    // reopening; busy 3 reads 12 seconds.
    QCOMPARE(page->BusyLabel()->text(), QStringLiteral("12 seconds"));
    QCOMPARE(page->SilenceLabel()->text(), QStringLiteral("30 seconds"));
    QCOMPARE(page->DetectorLabel()->text(), QStringLiteral("detect dual frequency beeps"));
    page->Busy()->setValue(1);
    page->Silence()->setValue(6);
    page->Detector()->setValue(0);
    QCOMPARE(page->DetectorLabel()->text(), QStringLiteral("simple detector"));
    page->Count()->setText("12");
    // Space unchecks hardware analysis while software analysis stays on, which the both-off rule
    // allows.
    QTest::keyClick(page->Hardware(), Qt::Key_Space);
    PressAndFinish(w, QDialogButtonBox::Ok);
    // Each control has its own value, and the default of 7 would show a missing one.
    QCOMPARE(GetDword("Det_Hard_Enabled", 7), 0u);
    QCOMPARE(GetDword("Det_Hard_Busy", 7), 1u);
    QCOMPARE(GetDword("Det_Hard_Silence", 7), 6u);
    QCOMPARE(GetDword("Det_Soft_Enabled", 7), 1u);
    QCOMPARE(GetDword("Det_Soft_Freq", 7), 0u);
    QCOMPARE(GetDword("Det_Soft_Count", 7), 12u);
    w = OpenSettings();
    page = PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress);
    QCOMPARE(page->SilenceLabel()->text(), QStringLiteral("60 seconds"));
    QVERIFY(!page->Hardware()->isChecked());
  }

  void AnalysesCannotBothBeOff_data() {
    QTest::addColumn<bool>("hardwareFirst");
    QTest::newRow("hardware off, then software") << true;
    QTest::newRow("software off, then hardware") << false;
  }
  void AnalysesCannotBothBeOff() {
    QFETCH(bool, hardwareFirst);
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress);
    QCheckBox* first = hardwareFirst ? page->Hardware() : page->Software();
    QCheckBox* second = hardwareFirst ? page->Software() : page->Hardware();
    // Turning off the first is allowed while the second is on; turning off the second as well
    // checks the first again, so one stays on.
    QTest::keyClick(first, Qt::Key_Space);
    QVERIFY(!first->isChecked() && second->isChecked());
    QTest::keyClick(second, Qt::Key_Space);
    QVERIFY(!second->isChecked());
    QVERIFY(first->isChecked());
    PressAndFinish(w, QDialogButtonBox::Ok);
    // A sum of 1 shows that exactly one analysis was stored as enabled.
    QCOMPARE(GetDword("Det_Hard_Enabled", 7) + GetDword("Det_Soft_Enabled", 7), 1u);
  }

  void BeepCountIsStoredOnlyWhenValid_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<uint>("stored");
    // Only a whole number replaces the stored 5, 0 included; blank, letters, a negative and
    // 4294967296 (one past the largest 32-bit unsigned value) leave it unchanged.
    QTest::newRow("number") << "7" << 7u;
    QTest::newRow("zero") << "0" << 0u;
    QTest::newRow("blank") << "" << 5u;
    QTest::newRow("letters") << "abc" << 5u;
    QTest::newRow("negative") << "-3" << 5u;
    QTest::newRow("too large") << "4294967296" << 5u;
  }
  void BeepCountIsStoredOnlyWhenValid() {
    QFETCH(QString, typed);
    QFETCH(uint, stored);
    SetDword("Det_Soft_Count", 5);
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress);
    page->Count()->clear();
    QTest::keyClicks(page->Count(), typed);
    PressAndFinish(w, QDialogButtonBox::Ok);
    QCOMPARE(GetDword("Det_Soft_Count", 99), stored);
  }

  void WrongKindShowsTheDefault() {
    // A text value under a name the page reads as a number is ignored, and the slider shows its
    // default of 3.
    SetString("Det_Hard_Busy", "4");
    SettingsWindow* w = OpenSettings();
    QCOMPARE(PageOf<SettingsCallProgressPage>(w, kTemplateCallProgress)->Busy()->value(), 3);
  }
};

TARVOLIN_UI_TEST(SettingsPagesTest)
#include "settings_pages_test.moc"
