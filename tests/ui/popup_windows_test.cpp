// Popup call notices: placement and snapping rules, the font record, the device state
// table, and the notice windows themselves (one per key, closing, dragging, stored place).
#include <QScreen>
#include <array>
#include <thread>

#include "core/settings_store.h"
#include "devices/test_device.h"
#include "ui/logical_font.h"
#include "ui/popup_geometry.h"
#include "ui/popup_windows.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

// Registers FontRecord with Qt's type system, which QTest::addColumn needs before
// FontRecordRoundTrip_data can use it as a data column.
Q_DECLARE_METATYPE(tarvolin::FontRecord)

namespace {

// A fixed 800 by 600 work area at the origin, so the expected rectangles of the pure placement
// rules can be worked out by hand; the notice tests use the real screen through WorkArea instead.
const QRect kWork(0, 0, 800, 600);

// Reads the four numbers kept under "rc_" plus the key; the tests read slots 0 and 1 as the
// notice's top-left and slot 2 as its stick, with 0 for none.
std::array<int32_t, 4> StoredPlace(const QString& key) {
  std::array<int32_t, 4> stored{-1, -1, -1, -1};
  QByteArray name = ("rc_" + key).toUtf8();
  // Anything other than a binary value, including no value at all, comes back as four -1 entries,
  // so a missing place never passes for a real one.
  if (ReadValue(name.constData(), stored.data(), sizeof stored) != kSettingBinary) stored.fill(-1);
  return stored;
}

// Writes an empty binary value under the same name StoredPlace reads, so the next notice for that
// key starts with no stored place.
void ForgetPlace(const QString& key) {
  QByteArray name = ("rc_" + key).toUtf8();
  WriteValue(name.constData(), nullptr, 0, kSettingBinary);
}

// Unlike kWork, this is the primary screen's real available geometry, which is what shown notices
// are placed against.
QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Builds a font record byte by byte, so the round-trip tests compare against a layout fixed here
// and not against whatever RecordFromFont produces.
FontRecord Record(int32_t height, int32_t weight, uint8_t italic, uint8_t underline,
                  uint8_t strike, uint8_t quality, uint8_t pitchAndFamily, const char* face) {
  FontRecord r{};
  // Stores v as four little-endian bytes; the cast through uint32_t keeps the two's-complement
  // pattern of negative heights, so -12 becomes F4 FF FF FF.
  auto put = [&r](int at, int32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
  };
  put(0, height);
  put(16, weight);
  r[20] = italic;
  r[21] = underline;
  r[22] = strike;
  // Byte 23 is always set to 1 and is no parameter, so the round trip only matches if
  // RecordFromFont writes 1 there too.
  r[23] = 1;
  r[26] = quality;
  r[27] = pitchAndFamily;
  // Copies at most 31 bytes of the face; the rest of r keeps its zero initialisation, and the
  // "face of 31 bytes" row uses exactly this limit.
  std::memcpy(&r[28], face, std::min<size_t>(std::strlen(face), 31));
  return r;
}

}  // namespace

// Each test runs between init and cleanup: init forgets stored places and starts the UI services,
// and cleanup stops them and requires that no notice is left open.
class PopupWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Forgets the places of every key the tests use and stores notices as enabled with a
    // 600-second lifetime before the services start; ReadyClosesSixSecondsLater checks that 600
    // without loading settings itself.
    for (const char* key : {"COM1", "COM2", "COM3", "test"}) ForgetPlace(key);
    SetDword("popup_e", 1);
    SetDword("popup_t", 600);
    testing::StartUiServices();
  }
  void cleanup() {
    testing::StopUiServices();
    // StoppingTheDesktop shows that stopping closes every notice, so a failure here means a notice
    // outlived the services.
    QCOMPARE(OpenPopupCount(), 0);
  }

  // ---- pure placement rules ----

  void KeepOnScreen_data() {
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("inside stays") << QRect(100, 100, 120, 40) << QRect(100, 100, 120, 40);
    // 750 plus the width of 120 is 870, past 800, so x is pulled back to 800 - 120 = 680.
    QTest::newRow("past right") << QRect(750, 100, 120, 40) << QRect(680, 100, 120, 40);
    // 590 + 40 = 630 overruns 600, so y becomes 600 - 40 = 560.
    QTest::newRow("past bottom") << QRect(100, 590, 120, 40) << QRect(100, 560, 120, 40);
    QTest::newRow("negative left and top") << QRect(-30, -5, 120, 40) << QRect(0, 0, 120, 40);
    // The default start is the bottom-right corner: 800 - 120 = 680 and 600 - 40 = 560.
    QTest::newRow("default start") << QRect(DefaultPopupTopLeft(kWork), QSize(120, 40))
                                   << QRect(680, 560, 120, 40);
    // When the rectangle cannot fit, its top-left wins: it goes to (0, 0) with its size unchanged.
    QTest::newRow("larger than the screen shows its top-left")
        << QRect(10, 10, 900, 700) << QRect(0, 0, 900, 700);
  }
  void KeepOnScreen() {
    QFETCH(QRect, rect);
    QFETCH(QRect, expected);
    QCOMPARE(KeepPopupOnScreen(rect, kWork), expected);
  }

  void KeepOnScreenOfAnOffsetWorkArea() {
    // A panel on top: the work area starts below it and notices stay below it.
    const QRect work(0, 32, 800, 568);
    // y 5 lies above the work area's top of 32, so it moves to 32; top-right is x 800 - 100 = 700
    // at y 32, not at 0.
    QCOMPARE(KeepPopupOnScreen(QRect(10, 5, 100, 30), work), QRect(10, 32, 100, 30));
    QCOMPARE(PlacePopupInCorner(QRect(300, 300, 100, 30), kStickTopRight, work),
             QRect(700, 32, 100, 30));
  }

  void Drag_data() {
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<int>("stick");
    // Every row but the last two starts from this 100 by 30 rectangle, so the result is start plus
    // offset before any clamping or snapping.
    const QRect start(300, 300, 100, 30);
    QTest::newRow("free move") << start << QPoint(50, -60) << QRect(350, 240, 100, 30) << 0;
    // Moved to (670, 25): the right edge at 770 is 30 from 800 and the top is 25 from 0, both
    // near, so it snaps to (700, 0).
    QTest::newRow("near top-right snaps")
        << start << QPoint(370, -275) << QRect(700, 0, 100, 30) << int(kStickTopRight);
    QTest::newRow("near top-left snaps")
        << start << QPoint(-280, -265) << QRect(0, 0, 100, 30) << int(kStickTopLeft);
    QTest::newRow("near bottom-left snaps")
        << start << QPoint(-290, 260) << QRect(0, 570, 100, 30) << int(kStickBottomLeft);
    QTest::newRow("near bottom-right snaps")
        << start << QPoint(385, 255) << QRect(700, 570, 100, 30) << int(kStickBottomRight);
    // (1200, -600) is first kept on screen at (700, 0), which touches the top and right edges and
    // so snaps.
    QTest::newRow("beyond the corner is kept on screen and snaps")
        << start << QPoint(900, -900) << QRect(700, 0, 100, 30) << int(kStickTopRight);
    // At (300, 20) only the top is near; the rectangle keeps y 20 and is not pulled onto the edge.
    QTest::newRow("only the top edge near: no snap")
        << start << QPoint(0, -280) << QRect(300, 20, 100, 30) << 0;
    QTest::newRow("only the right edge near: no snap")
        << start << QPoint(375, 0) << QRect(675, 300, 100, 30) << 0;
    // (660, 40) leaves 40 pixels on the right (800 - 760) and 40 on the top, which does not count
    // as near.
    QTest::newRow("40 pixels away is not near")
        << start << QPoint(360, -260) << QRect(660, 40, 100, 30) << 0;
    // One pixel closer, (661, 39) leaves 39 on each side and snaps, so near means strictly less
    // than 40.
    QTest::newRow("39 pixels away is near")
        << start << QPoint(361, -261) << QRect(700, 0, 100, 30) << int(kStickTopRight);
    // 760 wide in an 800-wide area: at x 20 both the left edge (20) and the right edge (800 - 780
    // = 20) are near at once.
    const QRect wide(100, 300, 760, 30);
    QTest::newRow("left and right together are no corner")
        << wide << QPoint(-80, 0) << QRect(20, 300, 760, 30) << 0;
    // Moving to y 10 makes the top near as well; with three edges near, no single corner is chosen
    // and stick stays 0.
    QTest::newRow("three edges are no corner")
        << wide << QPoint(-80, -290) << QRect(20, 10, 760, 30) << 0;
  }
  void Drag() {
    QFETCH(QRect, start);
    QFETCH(QPoint, offset);
    QFETCH(QRect, expected);
    QFETCH(int, stick);
    PopupDrag drag = DragPopupRect(start, offset, kWork);
    QCOMPARE(drag.rect, expected);
    QCOMPARE(drag.stick, stick);
  }

  void LayoutInStuckCornerWhateverTheSize_data() {
    QTest::addColumn<int>("stick");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("expected");
    // A stuck corner anchors its edges whatever the size: width 60 gives x 800 - 60 = 740, width
    // 300 gives 500, both at y 0.
    QTest::newRow("top-right small") << int(kStickTopRight) << QSize(60, 20) << QRect(740, 0, 60, 20);
    QTest::newRow("top-right large") << int(kStickTopRight) << QSize(300, 90) << QRect(500, 0, 300, 90);
    // Bottom-left keeps x at 0 and puts the bottom on 600, so height 90 gives y 510.
    QTest::newRow("bottom-left") << int(kStickBottomLeft) << QSize(300, 90) << QRect(0, 510, 300, 90);
    QTest::newRow("no corner keeps the place") << 0 << QSize(300, 90) << QRect(200, 200, 300, 90);
    // kStickTop names an edge and not a corner, so the given top-left (200, 200) is kept, as with
    // no stick.
    QTest::newRow("an edge only is no corner") << int(kStickTop) << QSize(300, 90)
                                               << QRect(200, 200, 300, 90);
  }
  void LayoutInStuckCornerWhateverTheSize() {
    QFETCH(int, stick);
    QFETCH(QSize, size);
    QFETCH(QRect, expected);
    QCOMPARE(LayoutPopupRect(QPoint(200, 200), size, stick, kWork), expected);
  }

  // ---- font record and colours ----

  void FontRecordRoundTrip_data() {
    QTest::addColumn<FontRecord>("record");
    // Each row goes through FontFromRecord and then RecordFromFont and must give the same bytes
    // back, covering the flag bytes, quality, pitch and family, and the length of the face.
    QTest::newRow("plain") << Record(-12, 400, 0, 0, 0, 0, 0x22, "DejaVu Sans");
    QTest::newRow("bold italic underlined struck")
        << Record(-20, 700, 1, 1, 1, 0, 0x12, "DejaVu Serif");
    QTest::newRow("fixed pitch modern, no antialiasing")
        << Record(-9, 300, 0, 0, 0, 3, 0x31, "DejaVu Sans Mono");
    QTest::newRow("antialiased script") << Record(-31, 900, 0, 0, 0, 4, 0x42, "Cursive One");
    QTest::newRow("face of 31 bytes") << Record(-14, 400, 0, 0, 0, 0, 0x22,
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
  }
  void FontRecordRoundTrip() {
    QFETCH(FontRecord, record);
    QFont font = FontFromRecord(record);
    QCOMPARE(RecordFromFont(font), record);
  }

  void FontFromRecordFields() {
    QFont font = FontFromRecord(Record(-18, 700, 1, 0, 1, 3, 0x31, "Some Face"));
    // The height -18 comes back as a pixel size of 18; this test also pins weight 700 as Bold,
    // quality 3 as no antialiasing and 0x31 as fixed pitch.
    QCOMPARE(font.pixelSize(), 18);
    QCOMPARE(font.weight(), QFont::Bold);
    QVERIFY(font.italic());
    QVERIFY(!font.underline());
    QVERIFY(font.strikeOut());
    QVERIFY(font.fixedPitch());
    QCOMPARE(font.families().value(0), QStringLiteral("Some Face"));
    QVERIFY(font.styleStrategy() & QFont::NoAntialias);
    // A positive height (cell height) and a weight of 0 still give a usable font.
    QFont cell = FontFromRecord(Record(15, 0, 0, 0, 0, 0, 0, "X"));
    QCOMPARE(cell.pixelSize(), 15);
    QCOMPARE(cell.weight(), QFont::Normal);
  }

  void FontToRecordFields() {
    QFont font(QStringLiteral("Face"));
    font.setPointSize(9);  // 12 pixels at 96 per inch
    FontRecord r = RecordFromFont(font);
    // Puts the first four bytes back together little-endian; 9 points at 96 per inch is 9 * 96 /
    // 72 = 12 pixels, stored as the negative height -12.
    QCOMPARE(int32_t(uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 |
                     uint32_t(r[3]) << 24),
             -12);
    // A long face name with a multi-byte character at the cut stays valid text.
    QFont longFace(QString(30, 'a') + QStringLiteral("\u00e9\u00e9"));
    FontRecord cut = RecordFromFont(longFace);
    // 30 'a' plus two é make 34 bytes of UTF-8; a cut at 31 bytes would keep half of the first é,
    // so the stored face stops after the 30 'a', and the zero byte that follows ends the
    // QByteArray read.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&cut[28])), QByteArray(30, 'a'));
  }

  void ColourNumbers() {
    // Colour numbers are 0x00BBGGRR: 0x00112233 gives red 0x33, green 0x22 and blue 0x11, and
    // converting back restores the number.
    QCOMPARE(ColorFromColorRef(0x00EFFFFF), QColor(0xFF, 0xFF, 0xEF));
    QCOMPARE(ColorFromColorRef(0x00112233), QColor(0x33, 0x22, 0x11));
    QCOMPARE(ColorRefFromColor(QColor(0x33, 0x22, 0x11)), 0x00112233u);
  }

  void SettingsAreLoadedFromTheStore() {
    // Values go straight into the store, so LoadPopupSettings itself, and not the defaults init
    // set up, must account for each field checked below.
    SetDword("popup_e", 0);
    SetDword("popup_t", 42);
    SetDword("clrBg", 0x00102030);
    SetDword("clrTx", 0x00405060);
    FontRecord record = Record(-17, 700, 0, 0, 0, 0, 0x22, "Loaded Face");
    WriteValue("font", record.data(), record.size(), kSettingBinary);
    LoadPopupSettings();
    const PopupSettings& s = CurrentPopupSettings();
    QVERIFY(!s.enabled);
    QCOMPARE(s.lifetime_s, 42u);
    // clrBg 0x00102030 read in blue-green-red order gives red 0x30, green 0x20 and blue 0x10.
    QCOMPARE(s.background, QColor(0x30, 0x20, 0x10));
    QCOMPARE(s.text, QColor(0x60, 0x50, 0x40));
    QCOMPARE(s.font.pixelSize(), 17);
    QCOMPARE(s.font.families().value(0), QStringLiteral("Loaded Face"));
    // Empties the font and colour values again, because init resets only popup_e, popup_t and the
    // places, and later tests would otherwise see them.
    WriteValue("font", nullptr, 0, kSettingBinary);
    for (const char* name : {"clrBg", "clrTx"}) WriteValue(name, nullptr, 0, kSettingNumber);
  }

  // ---- the device state table ----

  void DeviceStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("message");
    const QString num = QStringLiteral("(030) 1234");
    const QString who = QStringLiteral("Anna");
    // With neither caller nor number the message is the status text alone; mode -1 appears only in
    // the ready, closed and disconnected rows.
    QTest::newRow("ready") << 0x0001 << "" << "" << -1 << 180 << "Ready";
    QTest::newRow("ready after a call") << 0x0001 << num << who << -1 << 180
                                        << "Anna\r\n(030) 1234\r\nReady";
    QTest::newRow("closed") << 0x0000 << "" << "" << -1 << 1 << "Device closed";
    QTest::newRow("closed while stopping") << 0x0200 << "" << "" << -1 << 1 << "Device closed";
    QTest::newRow("disconnected") << 0x0201 << "" << "" << -1 << 1 << "Disconnected";
    QTest::newRow("recording") << 0x001D << num << who << 0 << 181
                               << "Anna\r\n(030) 1234\r\nRecord";
    QTest::newRow("playing") << 0x000D << "" << "" << 0 << 179 << "Playback";
    QTest::newRow("answering after rings") << 0x0045 << "" << "" << 0 << 172 << "Answering a call";
    QTest::newRow("answering without rings") << 0x0005 << "" << "" << 0 << 177
                                             << "Answering a call";
    // A number with no name still keeps an empty first line for the caller, while a name with no
    // number (next row) drops the number line.
    QTest::newRow("ringing") << 0x0061 << num << "" << 1 << 182 << "\r\n(030) 1234\r\nIncoming call";
    QTest::newRow("ringing, name only") << 0x0061 << "" << who << 1 << 182 << "Anna\r\nIncoming call";
    QTest::newRow("local off hook") << 0x0003 << "" << "" << 1 << 175 << "Off hook";
    // This row expects an empty status, so the message ends with the \r\n after the number.
    QTest::newRow("on hook after rings") << 0x00C1 << num << who << 0 << 172
                                         << "Anna\r\n(030) 1234\r\n";
  }
  void DeviceStates() {
    QFETCH(int, state);
    QFETCH(QString, number);
    QFETCH(QString, caller);
    QFETCH(int, mode);
    QFETCH(int, icon);
    QFETCH(QString, message);
    // The state is narrowed to 16 bits for the call; every value in the table fits.
    DevicePopupContent c = DevicePopupFor(static_cast<uint16_t>(state), number, caller);
    QCOMPARE(int(c.mode), mode);
    QCOMPARE(c.icon, icon);
    QCOMPARE(c.message, message);
  }

  // ---- the notices ----

  void SameKeyUpdatesTheSameNotice() {
    // The trailing "\r\n \t" is whitespace that the notice drops from its message, as the check
    // below shows.
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "Anna\r\nIncoming call\r\n \t");
    PopupNotice* first = FindPopup("COM1");
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->Message(), QStringLiteral("Anna\r\nIncoming call"));
    // The title joins the icon number, the key and the message with semicolons.
    QCOMPARE(first->TitleText(), QStringLiteral("182;COM1;Anna\r\nIncoming call"));
    // The notice must not take focus from the window in use: it stays on top, refuses focus and is
    // shown without activation.
    QVERIFY(first->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(first->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QVERIFY(first->testAttribute(Qt::WA_ShowWithoutActivating));
    // Ticks are driven by hand so the seconds count is exact: two ticks give 2.
    first->Tick();
    first->Tick();
    QCOMPARE(first->SecondsShown(), 2);

    // Lower-case "com1" reaches the same notice, so keys match without regard to case; the count
    // stays at 1 while the icon and text are replaced.
    ShowPopup(kPopupCreate, kPopupIconRecord, "com1", "Anna\r\nRecord");
    QCOMPARE(OpenPopupCount(), 1);
    QCOMPARE(FindPopup("COM1"), first);
    QCOMPARE(first->Message(), QStringLiteral("Anna\r\nRecord"));
    QCOMPARE(first->IconNumber(), int(kPopupIconRecord));
    QCOMPARE(first->SecondsShown(), 0);  // a new text starts the count again

    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM2", "Bob");
    QCOMPARE(OpenPopupCount(), 2);
  }

  void NothingWithoutCreateDisabledOrWithoutKey() {
    // Only kPopupCreate opens a notice: update-only and close-soon do nothing when no notice
    // exists for the key, and an empty key opens nothing even with create.
    ShowPopup(kPopupUpdateOnly, kPopupIconReady, "COM1", "Ready");
    ShowPopup(kPopupCloseSoon, kPopupIconReady, "COM1", "Ready");
    ShowPopup(kPopupCreate, kPopupIconReady, "", "no key");
    QCOMPARE(OpenPopupCount(), 0);
    // The in-memory switch is read when a notice is shown; it is set back at the end so later
    // tests start enabled.
    CurrentPopupSettings().enabled = false;
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "Incoming call");
    QCOMPARE(OpenPopupCount(), 0);
    CurrentPopupSettings().enabled = true;
  }

  void ReadyClosesSixSecondsLaterEvenWithALongLifetime() {
    QCOMPARE(CurrentPopupSettings().lifetime_s, 600u);
    // 0x0061 is the table's ringing state and 0x0001 its ready state; ringing comes first so that
    // a notice exists for Ready to update.
    ShowDevicePopup(0x0061, "COM1", "123", "");
    QPointer<PopupNotice> notice = FindPopup("COM1");
    QVERIFY(notice);
    ShowDevicePopup(0x0001, "COM1", "", "");
    QCOMPARE(notice->Message(), QStringLiteral("Ready"));
    // After Ready the notice has six seconds left despite the 600-second lifetime: five ticks keep
    // it and the sixth removes it.
    for (int i = 0; i < 5; ++i) notice->Tick();
    QVERIFY(FindPopup("COM1"));
    notice->Tick();
    QVERIFY(!FindPopup("COM1"));
    // FindPopup forgets the notice at once, but the widget goes away later, so the QPointer is
    // polled until it is null.
    QTRY_VERIFY(notice.isNull());
  }

  void ShortLifetimeClosesAtTheNextTick() {
    // A lifetime of 3 is shorter than the six seconds close-soon leaves, so after one tick the
    // close-soon call makes the very next tick close the notice.
    CurrentPopupSettings().lifetime_s = 3;
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "Incoming call");
    PopupNotice* notice = FindPopup("COM1");
    QVERIFY(notice);
    notice->Tick();
    QVERIFY(FindPopup("COM1"));
    ShowPopup(kPopupCloseSoon, kPopupIconReady, "COM1", "Ready");
    notice->Tick();
    QVERIFY(!FindPopup("COM1"));
  }

  void LifetimePassingCloses() {
    // With 8 seconds, seven ticks keep the notice and the eighth reaches the lifetime and closes
    // it.
    CurrentPopupSettings().lifetime_s = 8;
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "Incoming call");
    PopupNotice* notice = FindPopup("COM1");
    for (int i = 0; i < 7; ++i) notice->Tick();
    QVERIFY(FindPopup("COM1"));
    notice->Tick();
    QVERIFY(!FindPopup("COM1"));
  }

  void DisablingClosesAllAtTheNextTick() {
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "one");
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM2", "two");
    QCOMPARE(OpenPopupCount(), 2);
    // Each notice checks the switch on its own tick, so one tick for each closes both.
    CurrentPopupSettings().enabled = false;
    FindPopup("COM1")->Tick();
    FindPopup("COM2")->Tick();
    QCOMPARE(OpenPopupCount(), 0);
    CurrentPopupSettings().enabled = true;
  }

  void NewNoticeStartsAtTheBottomRight() {
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "Incoming call");
    PopupNotice* notice = FindPopup("COM1");
    const QRect work = WorkArea();
    // The right and bottom edges meet the work area's, the same corner DefaultPopupTopLeft gives
    // for kWork.
    QCOMPARE(notice->geometry().right(), work.right());
    QCOMPARE(notice->geometry().bottom(), work.bottom());
    QVERIFY(notice->width() >= 50 + 8);
  }

  void DraggedToTopRightStaysThereForTheNextNotice() {
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "short");
    QPointer<PopupNotice> notice = FindPopup("COM1");
    const QRect work = WorkArea();
    // A user drag: press inside, move the cursor most of the way to the top-right corner.
    const QPoint grab(5, 5);
    // The global start point is taken before the press; the release point is worked out from it
    // because the notice's own coordinates shift while it moves.
    const QPoint startGlobal = notice->mapToGlobal(grab);
    QTest::mousePress(notice, Qt::LeftButton, {}, grab);
    QVERIFY(notice->Dragging());
    // A top-left only 30 from the right edge runs past it, so the rectangle is kept on screen
    // against the right edge, and with its top 25 away it snaps to top-right.
    const QPoint target(work.right() - 30, work.top() + 25);
    const QPoint offset = target - notice->geometry().topLeft();
    QTest::mouseMove(notice, notice->mapFromGlobal(startGlobal + offset));
    QTest::mouseRelease(notice, Qt::LeftButton, {}, notice->mapFromGlobal(startGlobal + offset));
    QVERIFY(!notice->Dragging());
    QCOMPARE(notice->Stick(), int(kStickTopRight));
    QCOMPARE(notice->geometry().topRight(), work.topRight());
    // Closing stores the place that the checks below read back.
    notice->close();
    QTRY_VERIFY(notice.isNull());
    std::array<int32_t, 4> stored = StoredPlace("COM1");
    QCOMPARE(stored[2], 12);
    QCOMPARE(stored[3], 0);

    // A larger notice of the same key later: in the same corner.
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1",
              "a much longer first line than before\r\nand a second\r\nand a third");
    // The longer text makes the notice wider, yet it is laid out from its stored corner, so its
    // top-right still meets the work area's.
    PopupNotice* next = FindPopup("COM1");
    QVERIFY(next->width() > 100);
    QCOMPARE(next->Stick(), int(kStickTopRight));
    QCOMPARE(next->geometry().topRight(), work.topRight());
    // It also stays in the corner when its text grows.
    next->SetContent(kPopupIconRecord, "x");
    QCOMPARE(next->geometry().topRight(), work.topRight());
  }

  void DraggedNextToOneEdgeOnlyDoesNotSnap() {
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM2", "two");
    QPointer<PopupNotice> notice = FindPopup("COM2");
    const QRect work = WorkArea();
    const QPoint cursor = notice->geometry().center();
    // The drag is driven through BeginDrag, DragTo and EndDrag directly, with screen positions for
    // the cursor.
    notice->BeginDrag(cursor);
    // The offset takes the top-left to the middle of the screen, 10 below the top: only the top
    // edge is near, so no corner is taken.
    const QPoint wanted(work.center().x() - notice->x(), work.top() + 10 - notice->y());
    notice->DragTo(cursor + wanted);
    notice->EndDrag();
    QCOMPARE(notice->Stick(), 0);
    QCOMPARE(notice->y(), work.top() + 10);  // not pulled onto the edge
    const QPoint place = notice->pos();
    // A double-click closes the notice, which stores its place with stick 0.
    QTest::mouseDClick(notice, Qt::LeftButton);
    QTRY_VERIFY(notice.isNull());
    std::array<int32_t, 4> stored = StoredPlace("COM2");
    QCOMPARE(QPoint(stored[0], stored[1]), place);
    QCOMPARE(stored[2], 0);
    // Shown again at the stored place.
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM2", "two");
    // With no stick, the stored top-left is used as it is.
    QCOMPARE(FindPopup("COM2")->pos(), place);
  }

  void StoredPlaceOffTheScreenIsBroughtBack() {
    // A stored place far off the screen with no stick; the notice must still appear wholly inside
    // the work area.
    std::array<int32_t, 4> stored{5000, -300, 0, 0};
    WriteValue("rc_COM3", stored.data(), sizeof stored, kSettingBinary);
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM3", "three");
    PopupNotice* notice = FindPopup("COM3");
    QVERIFY(WorkArea().contains(notice->geometry()));
  }

  void IconSizeFollowsTheTextHeight() {
    // Only the pixel size changes, so the icon size depends on the number of lines alone.
    QFont font = CurrentPopupSettings().font;
    font.setPixelSize(12);
    CurrentPopupSettings().font = font;
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "one line");
    // One line at 12 pixels gives a 16-pixel icon, three lines give 32, and an icon number with no
    // image (9999 below) gives 0.
    QCOMPARE(FindPopup("COM1")->IconSize(), 16);
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "Anna\r\n0301234\r\nIncoming call");
    QCOMPARE(FindPopup("COM1")->IconSize(), 32);
    ShowPopup(kPopupCreate, 9999, "COM1", "no such icon");
    QCOMPARE(FindPopup("COM1")->IconSize(), 0);
    // Reloading from the store undoes the font change made to the in-memory settings.
    LoadPopupSettings();
  }

  void NoticesFromADeviceThreadArrive() {
    testing::TestDevice device;
    device.SetName("COM3");
    std::thread worker([&device] { device.ChangeState(kStateRinging | kStateHasRung, 0); });
    worker.join();
    // The change happens on another thread that is already joined; QTRY lets the event loop run
    // until the notice exists.
    QTRY_VERIFY(FindPopup("COM3") != nullptr);
    QCOMPARE(FindPopup("COM3")->Message(), QStringLiteral("Incoming call"));
    std::thread later([&device] { device.ChangeState(0, kStateRinging | kStateHasRung); });
    later.join();
    // Clearing the ringing bits leads to Ready on the same notice.
    QTRY_COMPARE(FindPopup("COM3")->Message(), QStringLiteral("Ready"));
    // 594 is the lifetime of 600 less six, the same six seconds that ReadyClosesSixSecondsLater
    // counts down.
    QCOMPARE(FindPopup("COM3")->SecondsShown(), 594);
  }

  void StoppingTheDesktopClosesNoticesAndStoresTheirPlaces() {
    ShowPopup(kPopupCreate, kPopupIconIncoming, "COM1", "one");
    const QPoint place = FindPopup("COM1")->pos();
    // Stopping closes every notice and writes each place, just as closing it by hand does.
    testing::StopUiServices();
    QCOMPARE(OpenPopupCount(), 0);
    std::array<int32_t, 4> stored = StoredPlace("COM1");
    QCOMPARE(QPoint(stored[0], stored[1]), place);
    QVERIFY(CurrentPopupSettings().enabled);  // closing all leaves the switch as it was
    // Starts the services again so that cleanup's stop and its notice count have something to act
    // on.
    testing::StartUiServices();
  }
};

TARVOLIN_UI_TEST(PopupWindowsTest)
#include "popup_windows_test.moc"
