// The Text to Speech page: espeak-ng's voices listed off the GUI thread, the stored voice
// selected and saved, and "Say it" rendering the sample with the controls held meanwhile.
#include <QAudioDevice>
#include <QMediaDevices>

#include "behaviour/speech.h"
#include "core/program_log.h"
#include "platform/paths.h"
#include "settings_test_support.h"
#include "private_sound_server.h"
#include "ui/settings_speech_page.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;
using namespace tarvolin::testing;

namespace {

std::vector<std::string> SampleFiles() {
  std::vector<std::string> names;
  for (const std::string& name : ListFiles(PrivateTempDirectory(), ".wav"))
    if (name.rfind("tts", 0) == 0 || name.find("/tts") != std::string::npos) names.push_back(name);
  return names;
}

}  // namespace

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
    SetAudioOutputFactory(nullptr);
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

  void SayItSpeaksTheSampleWithTheControlsHeld() {
    // The sample goes to a real audio output: a sound server of this test's own.
    PrivateSoundServer sound(UiTestHome());
    QVERIFY2(sound.Start(), sound.Output().c_str());
    QVERIFY2(!QMediaDevices::defaultAudioOutput().isNull(), sound.Output().c_str());
    const size_t leftovers = SampleFiles().size();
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
    // The rendered sample is playing; the output takes it to its end and the player goes.
    LocalPlayback* player = page->SamplePlayer();
    QVERIFY2(player, ProgramLogCopyText().c_str());
    QVERIFY(player->Source()->SampleRate() >= 7200);
    bool played_to_end = false;
    connect(player, &LocalPlayback::Finished, this,
            [&played_to_end, player] { played_to_end = player->Source()->Exhausted(); });
    QTRY_VERIFY_WITH_TIMEOUT(played_to_end, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(page->SamplePlayer() == nullptr, 10000);
    QCOMPARE(SampleFiles().size(), leftovers);
  }
};

TARVOLIN_UI_TEST(SettingsSpeechTest)
#include "settings_speech_test.moc"
