// A message from its call to its playing: a caller leaves a message through the virtual
// modem and the tarvolin program, the tray's new-message count rises by one, the Sound
// Player plays it on a real audio output (a PulseAudio server of the test's own, with a
// null sink), and the count falls back.
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "private_sound_server.h"
#include "records/caller_log.h"
#include "records/new_messages.h"
#include "support/sound_files.h"
#include "ui/sound_player_window.h"
#include "ui/tray_icon.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;
using namespace tarvolin::integration;

class NewMessageCallTest : public QObject {
  Q_OBJECT

 private slots:
  void AMessageRaisesTheCountAndPlayingItLowersIt() {
    TempHome home;  // the program's installation, and the desktop's for this test
    testing::StartUiServices();
    struct Stop {
      ~Stop() {
        testing::StopUiServices();
        unsetenv("TARVOLIN_SCAN_SECONDS");
      }
    } stop;
    testing::PrivateSoundServer sound(home.path());
    QVERIFY2(sound.Start(), sound.Output().c_str());
    // The sound card Qt finds is the server's null sink: the samples really go out.
    QVERIFY2(!QMediaDevices::defaultAudioOutput().isNull(), sound.Output().c_str());

    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
    QVERIFY(test::WriteSpeechWave(home.File("caller.wav"), 3.0));
    VirtualModem modem(home, home.File("ttyV1"), "modem");
    QVERIFY(modem.Start("v253",
                        "start ready\n"
                        "at 500 ring\n"
                        "at 500 cid DATE=0321 TIME=1405 NMBR=5551234\n"
                        "after record 0 audio " + home.File("caller.wav") + "\n"
                        "after record 3500 sound busy\n",
                        {"--speed", "2"}));
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", modem.link());
    SetString("COM1_behaviour", "");
    SetDword("COM1_rings", 1);

    TrayIcon tray(false);
    QCOMPARE(tray.NewMessagesShown(), size_t{0});
    Program program(home);
    QVERIFY(program.Start());

    // The call ends with its line in the caller log and its recording among the new ones.
    std::vector<CallerLogEntry> entries;
    const bool logged = WaitUntil(
        [&] { return (entries = LoadCallerLog(home.File("data/caller.log"), {})).size() == 1; }, 60000);
    QVERIFY2(logged, (program.Log() + modem.Transcript()).c_str());
    const std::vector<std::string> paths = RecordingPaths(entries[0].recordings);
    QCOMPARE(paths.size(), size_t{1});
    // The tray reads the count as it does every second.
    QTRY_COMPARE_WITH_TIMEOUT(tray.NewMessagesShown(), size_t{1}, 30000);
    QVERIFY(tray.ToolTip().contains(QStringLiteral("1 new message")));
    QCOMPARE(program.Stop(), 0);

    // The Sound Player, opened with the call's recordings as the Caller Log opens it.
    auto* player = qobject_cast<SoundPlayerWindow*>(
        OpenWindow(kTemplateSoundPlayer, true, QByteArray::fromStdString(entries[0].recordings)));
    QVERIFY(player);
    QTRY_VERIFY_WITH_TIMEOUT(player->Playing(), 10000);
    QVERIFY2(player->Message()->isHidden(), qPrintable(player->Message()->text()));
    // The samples are taken: the position moves on.
    QTRY_VERIFY_WITH_TIMEOUT(player->Slider()->value() > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tray.NewMessagesShown(), size_t{0}, 10000);
    QVERIFY(!NewMessages::ForDataDirectory().IsNew(paths[0]));
    player->close();
  }
};

TARVOLIN_UI_TEST(NewMessageCallTest)
#include "new_message_call_test.moc"
