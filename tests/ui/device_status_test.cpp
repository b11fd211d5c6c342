// The Device Status window: rows made from the devices' notices, the state columns, the
// caller columns and the removal of a stopped device; real devices announce themselves.
#include <QHeaderView>
#include <thread>

#include "core/program_log.h"
#include "devices/device_manager.h"
#include "devices/test_device.h"
#include "ui/device_status_window.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// Builds a notice with only the fields these tests read; seconds and text default to 0 and an
// empty string, so a tick or a state change needs no text.
DeviceNotice Notice(uint32_t id, uint32_t code, uint16_t state, uint32_t seconds = 0,
                    const char* text = "") {
  DeviceNotice n;
  n.device_id = id;
  n.code = code;
  n.state = state;
  n.seconds_in_state = seconds;
  n.text = text;
  return n;
}

// A cell that was never filled gives an empty QString, so comparing with QString() covers both an
// empty item and a missing one.
QString Text(DeviceStatusWindow* w, int row, int column) {
  QTableWidgetItem* item = w->Table()->item(row, column);
  return item ? item->text() : QString();
}

// False both for a missing item and for an item whose icon is null.
bool HasIcon(DeviceStatusWindow* w, int row, int column) {
  QTableWidgetItem* item = w->Table()->item(row, column);
  return item && !item->icon().isNull();
}

// Scans the name column from the top and returns the first match; -1 means no row has the name,
// which is how the removal of a device is checked.
int RowNamed(DeviceStatusWindow* w, const QString& name) {
  for (int row = 0; row < w->Table()->rowCount(); ++row)
    if (Text(w, row, kStatusDeviceName) == name) return row;
  return -1;
}

}  // namespace

// Each test opens its own window, and cleanup stops every device, so no row or listener carries
// over into the next test.
class DeviceStatusTest : public QObject {
  Q_OBJECT

  DeviceStatusWindow* Open() {
    // Opens the window from its template; qobject_cast yields null if the window made is not a
    // DeviceStatusWindow, which ColumnsAndTitle checks with QVERIFY.
    return qobject_cast<DeviceStatusWindow*>(OpenWindow(kTemplateDeviceStatus, true));
  }

 private slots:
  void initTestCase() { OpenProgramLog(false); }
  // The device table is reset before the UI services start, so each test begins with no known
  // devices.
  void init() {
    InitDeviceTable();
    testing::StartUiServices();
  }
  // The notice sink must be null once the window and the devices are gone; a sink left behind
  // would send the next test's notices to a window that no longer exists.
  void cleanup() {
    testing::StopUiServices();
    StopAllDevices();
    SetDeviceFactory(nullptr);
    QVERIFY(GetDeviceNoticeSink() == nullptr);
  }

  void ColumnsAndTitle() {
    DeviceStatusWindow* w = Open();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Device Status :: Tarvolin"));
    QStringList captions;
    for (int c = 0; c < kDeviceStatusColumns; ++c)
      captions << w->Table()->horizontalHeaderItem(c)->text();
    QCOMPARE(captions, (QStringList{"Device name", "Hardware sensor", "Software sensor", "Action",
                                    "Duration", "Caller number", "Caller name", "Flags"}));
    // Flags is the last of the eight captions; the loop below checks every column before it.
    QVERIFY(w->Table()->isColumnHidden(kStatusFlags));
    for (int c = 0; c < kStatusFlags; ++c) QVERIFY(!w->Table()->isColumnHidden(c));
    QVERIFY(GetDeviceNoticeSink() != nullptr);
    w->close();
    // The sink is cleared when the window closes, and QTRY lets the event loop run until that
    // happens.
    QTRY_VERIFY(GetDeviceNoticeSink() == nullptr);
  }

  void Durations_data() {
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "00 : 00 : 00";
    QTest::newRow("seconds") << 59u << "00 : 00 : 59";
    QTest::newRow("each unit") << 3661u << "01 : 01 : 01";
    // 359999 seconds is 99 hours, 59 minutes and 59 seconds, the last value whose hours still take
    // two digits.
    QTest::newRow("many hours") << 359999u << "99 : 59 : 59";
  }
  void Durations() {
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    // Each unit is two digits, with a space on both sides of each colon; 3661 is 1 hour, 1 minute
    // and 1 second, so it gives "01 : 01 : 01".
    QCOMPARE(DurationText(seconds), text);
  }

  void StateColumns_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("software");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("actionIcon");
    // In every row of this table, the action icon appears only when the software sensor is off
    // hook and the action is not "waiting".
    QTest::newRow("ready") << 0x0001 << "on hook" << "on hook" << "waiting" << false;
    QTest::newRow("ringing") << 0x0061 << "on hook" << "on hook" << "RING" << false;
    QTest::newRow("local phone lifted") << 0x0003 << "off hook" << "on hook" << "waiting" << false;
    QTest::newRow("answered") << 0x0045 << "on hook" << "off hook" << "waiting" << false;
    QTest::newRow("playing") << 0x004D << "on hook" << "off hook" << "Playback" << true;
    QTest::newRow("recording") << 0x0055 << "on hook" << "off hook" << "Record" << true;
    QTest::newRow("ring wins over playback") << 0x002D << "on hook" << "off hook" << "RING" << true;
    QTest::newRow("playback flag on hook has no icon")
        << 0x0009 << "on hook" << "on hook" << "Playback" << false;
  }
  void StateColumns() {
    QFETCH(int, state);
    QFETCH(QString, hardware);
    QFETCH(QString, software);
    QFETCH(QString, action);
    QFETCH(bool, actionIcon);
    DeviceStatusWindow* w = Open();
    // The name notice comes first because notices for an unannounced device make no row; the state
    // change then fills that row.
    w->HandleNotice(Notice(7, kNoticeDeviceName, 0x0001, 0, "COM1"));
    w->HandleNotice(Notice(7, kNoticeStateChanged, static_cast<uint16_t>(state), 3));
    QCOMPARE(w->Table()->rowCount(), 1);
    QCOMPARE(Text(w, 0, kStatusHardwareSensor), hardware);
    QCOMPARE(Text(w, 0, kStatusSoftwareSensor), software);
    QCOMPARE(Text(w, 0, kStatusAction), action);
    // The hidden Flags column holds the state word in decimal, so 0x0061 shows as "97".
    QCOMPARE(Text(w, 0, kStatusFlags), QString::number(state));
    QCOMPARE(Text(w, 0, kStatusDuration), QStringLiteral("00 : 00 : 03"));
    // A sensor column has an icon exactly when it reads "off hook".
    QCOMPARE(HasIcon(w, 0, kStatusHardwareSensor), hardware == "off hook");
    QCOMPARE(HasIcon(w, 0, kStatusSoftwareSensor), software == "off hook");
    QCOMPARE(HasIcon(w, 0, kStatusAction), actionIcon);
  }

  void RowsFollowTheNotices() {
    DeviceStatusWindow* w = Open();
    // Notices of a device that was never announced make no row.
    w->HandleNotice(Notice(1, kNoticeStateChanged, 0x0001, 4));
    w->HandleNotice(Notice(1, kNoticeCaller, 0x0081, 0, "030 1234/Anna"));
    QCOMPARE(w->Table()->rowCount(), 0);

    // The name notice's seconds also set the duration, and a second announcement of the same id
    // updates that row rather than adding one; this is why there are two rows after three
    // announcements.
    w->HandleNotice(Notice(1, kNoticeDeviceName, 0x0001, 75, "COM1"));
    w->HandleNotice(Notice(2, kNoticeDeviceName, 0x0001, 0, "COM2"));
    w->HandleNotice(Notice(1, kNoticeDeviceName, 0x0001, 76, "COM1"));  // announced again
    QCOMPARE(w->Table()->rowCount(), 2);
    int com1 = RowNamed(w, "COM1");
    // The second announcement carried 76 seconds, which is 1 minute and 16 seconds.
    QCOMPARE(Text(w, com1, kStatusDuration), QStringLiteral("00 : 01 : 16"));
    QCOMPARE(Text(w, com1, kStatusAction), QStringLiteral("waiting"));

    // The caller text is split at its first "/", so a "/" inside the name stays in the name
    // column.
    w->HandleNotice(Notice(1, kNoticeCaller, 0x00E1, 1, "030 1234/Anna / Bert"));
    QCOMPARE(Text(w, com1, kStatusCallerNumber), QStringLiteral("030 1234"));
    QCOMPARE(Text(w, com1, kStatusCallerName), QStringLiteral("Anna / Bert"));
    QCOMPARE(Text(w, com1, kStatusAction), QStringLiteral("RING"));
    // A tick with the same state only moves the duration.
    w->HandleNotice(Notice(1, kNoticeTick, 0x00E1, 9));
    QCOMPARE(Text(w, com1, kStatusDuration), QStringLiteral("00 : 00 : 09"));
    QCOMPARE(Text(w, com1, kStatusCallerName), QStringLiteral("Anna / Bert"));
    // Back to exactly "ready": the caller goes.
    w->HandleNotice(Notice(1, kNoticeStateChanged, 0x0001, 0));
    QCOMPARE(Text(w, com1, kStatusCallerNumber), QString());
    QCOMPARE(Text(w, com1, kStatusCallerName), QString());
    // A caller text without "/" fills only the number.
    w->HandleNotice(Notice(1, kNoticeCaller, 0x0081, 0, "0301234"));
    QCOMPARE(Text(w, com1, kStatusCallerNumber), QStringLiteral("0301234"));
    QCOMPARE(Text(w, com1, kStatusCallerName), QString());
    // The other device is untouched.
    QCOMPARE(Text(w, RowNamed(w, "COM2"), kStatusCallerNumber), QString());

    // After the removal, COM2's row may move up; RowOf must report its new index, not the old one.
    w->HandleNotice(Notice(1, kNoticeDeviceRemoved, 0x0001));
    QCOMPARE(w->Table()->rowCount(), 1);
    QCOMPARE(RowNamed(w, "COM1"), -1);
    QCOMPARE(w->RowOf(2), RowNamed(w, "COM2"));
  }

  // The notices are raised on another thread and reach the window only once the event loop runs,
  // so the checks after join use QTRY.
  void NoticesFromADeviceThreadArrive() {
    DeviceStatusWindow* w = Open();
    testing::TestDevice device;
    std::thread worker([&device] {
      device.SetName("COM4");
      device.ChangeState(kStateRinging | kStateHasRung, 0);
      // Without a name, only the number column fills; the test checks only that the number column
      // is not empty, not its exact text.
      device.SetCallerId("0301234", nullptr);
    });
    worker.join();
    QTRY_COMPARE(RowNamed(w, "COM4"), 0);
    QTRY_COMPARE(Text(w, 0, kStatusAction), QStringLiteral("RING"));
    QTRY_VERIFY(!Text(w, 0, kStatusCallerNumber).isEmpty());
    QCOMPARE(Text(w, 0, kStatusCallerName), QString());
  }

  void OpeningShowsRunningDevicesAndAStoppedOneGoes() {
    // Every device name gets a TestDevice, so ActivateDevice needs no real port; it returns 1 on
    // success here.
    SetDeviceFactory([](const std::string&) -> std::unique_ptr<Device> {
      return std::make_unique<testing::TestDevice>();
    });
    QCOMPARE(ActivateDevice("COM1"), 1);
    QCOMPARE(ActivateDevice("COM2"), 1);
    DeviceStatusWindow* w = Open();
    // The announcement at opening brings both without waiting for the 15 s timer.
    QTRY_COMPARE(w->Table()->rowCount(), 2);
    QVERIFY(RowNamed(w, "COM1") >= 0);
    QVERIFY(RowNamed(w, "COM2") >= 0);
    QCOMPARE(DeactivateDevice("COM1"), 1);
    // Deactivating COM1 sends its removal, which drops its row; COM2 then moves up to row 0.
    QTRY_COMPARE(w->Table()->rowCount(), 1);
    QCOMPARE(RowNamed(w, "COM1"), -1);
    QCOMPARE(RowNamed(w, "COM2"), 0);
  }
};

TARVOLIN_UI_TEST(DeviceStatusTest)
#include "device_status_test.moc"
