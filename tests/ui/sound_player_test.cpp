// The Sound Player: the list built from recordings lists, Play and Stop by state, position
// and seeking, the end of a file, closing, and playback failures that leave it usable.
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "support/temp_home.h"
#include "ui/local_playback.h"
#include "records/new_messages.h"
#include "ui/sound_player_window.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// Stands in for the sound card: takes the samples when the test asks it to.
class ManualOutput : public AudioOutput {
 public:
  // Process-wide state shared by every ManualOutput and reset in init before each test. current is
  // the output whose Start succeeded last and that has not stopped since; tests reach the playing
  // source through it, and cleanup requires it to be null. stops counts only stops of that current
  // output, so a second Stop, or one on an output that never started, adds nothing. refuse makes
  // Start fail with a message the tests search the program log for.
  static inline ManualOutput* current = nullptr;
  static inline int stops = 0;
  static inline bool refuse = false;

  // Stopping in the destructor means an output destroyed while playing still clears current and is
  // counted once in stops.
  ~ManualOutput() override { Stop(); }
  bool Start(PcmSource* source, QString* error) override {
    if (refuse) {
      *error = QStringLiteral("refused by the test");
      return false;
    }
    source_ = source;
    current = this;
    return true;
  }
  void Stop() override {
    // Only the playing output may clear current and count a stop, so stopping some other, idle
    // output leaves the playing one visible to the test.
    if (current == this) {
      current = nullptr;
      ++stops;
    }
    source_ = nullptr;
  }
  QString Describe() const override { return QStringLiteral("manual output"); }
  // Tells the tests which recording is loaded: 8000 for a.wav and c.wav, 11025 for b.wav, and 0
  // while no source is attached.
  int Rate() const { return source_ ? source_->SampleRate() : 0; }
  // Takes up to bytes; at the end of the file the output has played everything.
  qint64 Pull(qint64 bytes) {
    // Drained is emitted only when a read returns nothing and the source reports itself exhausted,
    // so the read that gets the last bytes does not end playback; the next pull does. In
    // PositionSeekAndEnd, Pull(100000) after the seek returns the remaining 8000 bytes and the
    // following Pull(4000) returns 0 and drains.
    QByteArray buffer(static_cast<int>(bytes), '\0');
    qint64 got = source_->read(buffer.data(), bytes);
    if (got == 0 && source_->Exhausted()) emit Drained();
    return got;
  }

 private:
  PcmSource* source_ = nullptr;
};

// A 16-bit mono recording of seconds length at rate.
std::string MakeRecording(const std::string& path, uint32_t rate, int seconds) {
  auto file = CreateWaveForRecording(path, rate);
  // One sample per tick, each the constant 100, and two bytes per 16-bit sample in the size passed
  // to WriteWave: 8000 Hz for 2 s gives 16000 samples and 32000 bytes.
  std::vector<int16_t> samples(rate * static_cast<uint32_t>(seconds), 100);
  WriteWave(file.get(), samples.data(), static_cast<uint32_t>(samples.size() * 2));
  CloseWave(std::move(file));
  return path;
}

// The entry texts in list order, so whole lists can be compared, duplicates and order included.
QStringList Items(SoundPlayerWindow* w) {
  QStringList items;
  for (int i = 0; i < w->Files()->count(); ++i) items << w->Files()->item(i)->text();
  return items;
}

// A substring match against every line of the program log, for tests that wait on a logged
// message.
bool LogHas(const char* text) {
  for (const std::string& line : ProgramLogLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

class SoundPlayerTest : public QObject {
  Q_OBJECT

  QString a_, b_, c_;

  // qobject_cast gives null when the window found is not a SoundPlayerWindow, or when there is
  // none to cast.
  SoundPlayerWindow* Player() {
    return qobject_cast<SoundPlayerWindow*>(FindWindowByTemplate(kTemplateSoundPlayer));
  }

 private slots:
  // Runs once before every test of the class. The three recordings differ in rate or length, so a
  // test can tell from Rate which one is loaded and can work out byte positions from the length.
  void initTestCase() {
    OpenProgramLog(false);
    a_ = QString::fromStdString(MakeRecording(testing::UiTestHome() + "/a.wav", 8000, 2));
    b_ = QString::fromStdString(MakeRecording(testing::UiTestHome() + "/b.wav", 11025, 1));
    c_ = QString::fromStdString(MakeRecording(testing::UiTestHome() + "/c.wav", 8000, 1));
  }
  // Each test starts with outputs accepted and no stops counted, and the factory hands the player
  // a ManualOutput in place of a sound card; the factory is set before the services start.
  void init() {
    ManualOutput::refuse = false;
    ManualOutput::stops = 0;
    SetAudioOutputFactory([] { return std::make_unique<ManualOutput>(); });
    testing::StartUiServices();
  }
  // Stopping the services closes every window, which must stop any playback; the check on current
  // then shows nothing was left playing after the factory is removed.
  void cleanup() {
    testing::StopUiServices();
    SetAudioOutputFactory(nullptr);
    QVERIFY(ManualOutput::current == nullptr);
  }

  // The rows expect entries separated by '?', each an optional count and '|' before the path. Only
  // the first '|' splits, so "5|/r/x|y.wav" keeps "/r/x|y.wav". An entry with no '|' is all path,
  // an empty path is dropped, and an empty list gives no paths.
  void Paths_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("two entries") << "12|/r/a.wav?30|/r/b.wav" << QStringList{"/r/a.wav", "/r/b.wav"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("path only") << "/r/c.wav" << QStringList{"/r/c.wav"};
    QTest::newRow("empty path skipped") << "5|?7|/r/d.wav" << QStringList{"/r/d.wav"};
    QTest::newRow("bar inside the path") << "5|/r/x|y.wav" << QStringList{"/r/x|y.wav"};
  }
  void Paths() {
    QFETCH(QString, list);
    QFETCH(QStringList, paths);
    QStringList got;
    for (const std::string& path : tarvolin::RecordingPaths(list.toStdString())) got << QString::fromStdString(path);
    QCOMPARE(got, paths);
  }

  // The list is built from the data in order, with the last entry selected; that entry (b.wav,
  // 11025 Hz) is the one that plays. Opening again with a path already listed adds no duplicate
  // and only moves the selection, here to a.wav at 8000 Hz. A new path is appended, selected and
  // played.
  void ListFromDataWithoutDuplicatesAndTheLastSelected() {
    OpenSoundPlayer("2|" + a_ + "?1|" + b_);
    SoundPlayerWindow* w = Player();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Sound Player :: Tarvolin"));
    QCOMPARE(Items(w), (QStringList{a_, b_}));
    QCOMPARE(w->Files()->currentItem()->text(), b_);
    // The second of the two starts 300 ms later.
    QTRY_VERIFY(w->Playing());
    QCOMPARE(ManualOutput::current->Rate(), 11025);

    OpenSoundPlayer("2|" + a_);
    QCOMPARE(Player(), w);
    QCOMPARE(Items(w), (QStringList{a_, b_}));
    QCOMPARE(w->Files()->currentItem()->text(), a_);
    // The switch to the newly selected file happens only after a delay, and current may be null in
    // between, so the rate is read through a null check and polled.
    QTRY_COMPARE(ManualOutput::current ? ManualOutput::current->Rate() : 0, 8000);

    OpenSoundPlayer("1|" + c_);
    QCOMPARE(Items(w), (QStringList{a_, b_, c_}));
    QCOMPARE(w->Files()->currentItem()->text(), c_);
    QTRY_VERIFY(w->Playing());
  }

  // A window opened directly has an empty list: Play is enabled but a click on it starts nothing,
  // and Stop stays disabled.
  void PlayAndStopFollowTheState() {
    SoundPlayerWindow* w = qobject_cast<SoundPlayerWindow*>(OpenWindow(kTemplateSoundPlayer, true));
    QVERIFY(w->PlayButton()->isEnabled());
    QVERIFY(!w->StopButton()->isEnabled());
    QTest::mouseClick(w->PlayButton(), Qt::LeftButton);  // nothing selected: nothing plays
    QVERIFY(!w->Playing());

    OpenSoundPlayer("2|" + a_);
    QTRY_VERIFY(w->Playing());
    QVERIFY(!w->PlayButton()->isEnabled());
    QVERIFY(w->StopButton()->isEnabled());
    QTest::mouseClick(w->StopButton(), Qt::LeftButton);
    // Stop acts at once: the output is already gone when the click returns, with no event loop run
    // in between.
    QVERIFY(!w->Playing());
    QVERIFY(ManualOutput::current == nullptr);
    QVERIFY(w->PlayButton()->isEnabled());
    QVERIFY(!w->StopButton()->isEnabled());
    QTest::mouseClick(w->PlayButton(), Qt::LeftButton);
    QVERIFY(w->Playing());
  }

  void PositionSeekAndEnd() {
    // Pulling 16000 of the 32000 bytes puts the position at half, so the slider reads 50.
    OpenSoundPlayer("2|" + a_);  // 2 s at 8000/s: 32000 bytes
    SoundPlayerWindow* w = Player();
    QTRY_VERIFY(ManualOutput::current != nullptr);
    QCOMPARE(ManualOutput::current->Pull(16000), 16000);
    QTRY_COMPARE(w->Slider()->value(), 50);
    // The user drags the slider to 75 and lets go: playback continues from there.
    w->Slider()->setSliderDown(true);
    w->Slider()->setValue(75);
    w->Slider()->setSliderDown(false);
    QCOMPARE(ManualOutput::current->Pull(100000), 8000);
    QTRY_COMPARE(w->Slider()->value(), 100);
    // The end: the slider goes back to 0 and the player stops.
    QCOMPARE(ManualOutput::current->Pull(4000), 0);
    QTRY_VERIFY(!w->Playing());
    QCOMPARE(w->Slider()->value(), 0);
    QVERIFY(w->PlayButton()->isEnabled());
  }

  // Closing the window stops the output exactly once, so a stop from the window and a second one
  // from the output's destructor would still count as one.
  void ClosingStopsPlayback() {
    OpenSoundPlayer("2|" + a_);
    QTRY_VERIFY(ManualOutput::current != nullptr);
    Player()->close();
    QVERIFY(ManualOutput::current == nullptr);
    QCOMPARE(ManualOutput::stops, 1);
  }

  // A refused start is logged with the output's own message and leaves the window idle, with Play
  // enabled. A missing file is logged as unplayable and still makes a second list entry. Once
  // refusal is turned off, selecting the first row and clicking Play starts playback at once.
  void FailuresLeaveTheWindowUsable() {
    ManualOutput::refuse = true;
    OpenSoundPlayer("2|" + a_);
    SoundPlayerWindow* w = Player();
    QTRY_VERIFY(LogHas("refused by the test"));
    QVERIFY(!w->Playing());
    QVERIFY(w->PlayButton()->isEnabled());
    ManualOutput::refuse = false;
    OpenSoundPlayer("1|" + QString::fromStdString(testing::UiTestHome()) + "/missing.wav");
    QTRY_VERIFY(LogHas("missing.wav\" - could not be played"));
    QVERIFY(!w->Playing());
    QCOMPARE(w->Files()->count(), 2);
    w->Files()->setCurrentRow(0);
    QTest::mouseClick(w->PlayButton(), Qt::LeftButton);
    QVERIFY(w->Playing());
  }

  // Without an audio device the log and the window say so, and Play stays disabled.
  void WithoutAnAudioDeviceTheLogSaysSo() {
    if (!QMediaDevices::defaultAudioOutput().isNull())
      QSKIP("this machine has an audio output device");
    SetAudioOutputFactory(nullptr);
    OpenSoundPlayer("2|" + a_);
    QTRY_VERIFY(LogHas("no audio output device"));
    QVERIFY(!Player()->Playing());
    QVERIFY(!Player()->PlayButton()->isEnabled());
    QVERIFY(!Player()->Message()->isHidden());
    QVERIFY(Player()->Message()->text().contains("no audio output device"));
  }

  // A recording whose name is not UTF-8 is played from its own bytes, and playing a message
  // makes it no longer new.
  void PlayingUsesThePathsBytesAndMarksTheMessageHeard() {
    // The path is passed on as raw bytes, so ItemPath must give back the very bytes of the file
    // name. Of the two new messages added, playing odd must leave only a.wav listed as new.
    const std::string odd = testing::UiTestHome() + "/M\xFCller-\xC3.wav";  // Latin-1 and a cut character
    MakeRecording(odd, 8000, 1);
    NewMessages state = NewMessages::ForDataDirectory();
    std::string error;
    QVERIFY(state.Add({odd, a_.toStdString()}, &error));
    OpenSoundPlayer("1|" + odd);
    QTRY_VERIFY(Player()->Playing());
    QCOMPARE(ItemPath(Player()->Files()->currentItem()), odd);
    QCOMPARE(state.List(), std::vector<std::string>{a_.toStdString()});
  }
};

// Registers the class with the test runner under its own name.
TARVOLIN_UI_TEST(SoundPlayerTest)
#include "sound_player_test.moc"
