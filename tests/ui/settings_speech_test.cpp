// The Text to Speech page: espeak-ng's voices listed off the GUI thread, the stored voice
// selected and saved, and "Say it" rendering the sample with the controls held meanwhile.
#include "behaviour/speech.h"
#include "core/program_log.h"
#include "platform/paths.h"
#include "settings_test_support.h"
#include "ui/settings_speech_page.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;
using namespace tarvolin::testing;

class SettingsSpeechTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    StartUiServices();
    OpenProgramLog(false);
    SetPortRescanHook([] {});
    WriteValue("TTS", nullptr, 0, 0);
  }
  void cleanup() {
    StopUiServices();
    SetPortRescanHook({});
  }

  void VoicesAreListedAndTheChoiceIsStored() {
    const std::vector<std::string> installed = ListVoices();
    QVERIFY(installed.size() >= 2);
    const QString chosen = QString::fromStdString(installed[1]);
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsSpeechPage>(w, kTemplateSetSpeech);
    QCOMPARE(page->TestText()->text(), QStringLiteral("Type the sample text here."));
    QTRY_VERIFY_WITH_TIMEOUT(!page->WorkerBusy(), 30000);
    QCOMPARE(page->Voices()->count(), static_cast<int>(installed.size()));
    QVERIFY(page->Voices()->isEnabled());
    page->Voices()->setCurrentIndex(1);
    PressAndFinish(w, QDialogButtonBox::Ok);
    QCOMPARE(StoredText("TTS"), chosen.toStdString());

    w = OpenSettings();
    page = PageOf<SettingsSpeechPage>(w, kTemplateSetSpeech);
    QTRY_VERIFY_WITH_TIMEOUT(!page->WorkerBusy(), 30000);
    QCOMPARE(page->Voices()->currentText(), chosen);
  }

  // A stored voice that is not installed is shown and kept.
  void AStoredVoiceThatIsNotInstalledIsKept() {
    SetString("TTS", "kept voice");
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsSpeechPage>(w, kTemplateSetSpeech);
    QTRY_VERIFY_WITH_TIMEOUT(!page->WorkerBusy(), 30000);
    QCOMPARE(page->Voices()->currentText(), QStringLiteral("kept voice"));
    PressAndFinish(w, QDialogButtonBox::Ok);
    QCOMPARE(StoredText("TTS"), std::string("kept voice"));
  }

  void SayItRendersTheSampleWithTheControlsHeld() {
    SettingsWindow* w = OpenSettings();
    auto* page = PageOf<SettingsSpeechPage>(w, kTemplateSetSpeech);
    QTRY_VERIFY_WITH_TIMEOUT(!page->WorkerBusy(), 30000);
    page->Voices()->setCurrentIndex(0);
    page->TestText()->setText("Hello from the settings page.");
    QTest::mouseClick(page->SayButton(), Qt::LeftButton);
    QVERIFY(page->WorkerBusy());
    QVERIFY(!page->SayButton()->isEnabled());
    QVERIFY(!page->Voices()->isEnabled());
    QVERIFY(page->TestText()->isReadOnly());
    QVERIFY(!page->SayIt());  // one worker at a time
    QTRY_VERIFY_WITH_TIMEOUT(!page->WorkerBusy(), 60000);
    QVERIFY(page->SayButton()->isEnabled());
    QVERIFY(!page->TestText()->isReadOnly());
    // Without local playback the sample is left in the temporary folder and the log says so.
    std::string sample;
    for (const std::string& line : ProgramLogLines())
      if (line.find("the sample is in \"") != std::string::npos) sample = line;
    QVERIFY(!sample.empty());
    const size_t open = sample.find('"');
    const std::string path = sample.substr(open + 1, sample.rfind('"') - open - 1);
    QVERIFY(FileExists(path));
    QVERIFY(FileSize(path) > 1000);
    RemoveFile(path);
  }
};

TARVOLIN_UI_TEST(SettingsSpeechTest)
#include "settings_speech_test.moc"
