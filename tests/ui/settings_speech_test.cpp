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

namespace {

// An output that takes everything the player gives at once, as a sound card would over time.
class DrainingOutput : public AudioOutput {
 public:
  static inline qint64 bytes = 0;
  static inline int rate = 0;
  bool Start(PcmSource* source, QString*) override {
    rate = source->SampleRate();
    QMetaObject::invokeMethod(
        this,
        [this, source] {
          char buffer[4096];
          qint64 got;
          while ((got = source->read(buffer, sizeof buffer)) > 0) bytes += got;
          emit Drained();
        },
        Qt::QueuedConnection);
    return true;
  }
  void Stop() override {}
  QString Describe() const override { return QStringLiteral("draining output"); }
};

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
    SetAudioOutputFactory([] { return std::make_unique<DrainingOutput>(); });
    DrainingOutput::bytes = 0;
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
    // The sample was played to the sound output, all of it, and leaves no file behind.
    QTRY_VERIFY_WITH_TIMEOUT(DrainingOutput::bytes > 8000, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(page->SamplePlayer() == nullptr, 10000);
    QVERIFY(DrainingOutput::rate >= 7200);
    QCOMPARE(SampleFiles().size(), leftovers);
  }
};

TARVOLIN_UI_TEST(SettingsSpeechTest)
#include "settings_speech_test.moc"
