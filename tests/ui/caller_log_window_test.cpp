// The Caller Log window over a fixture "caller.log": every filter, the entries the selection
// enables, the copies, the hand-over to the Sound Player, xdg-email and xdg-open, the state
// kept between openings, and an entry appended by a device thread.
#include <QAction>
#include <QCalendarWidget>
#include <QPushButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QTableWidget>
#include <QTableView>
#include <fstream>
#include <memory>
#include <thread>

#include "core/settings_store.h"
#include "core/text.h"
#include "records/caller_log.h"
#include "ui/caller_log_refresh.h"
#include "ui/caller_log_window.h"
#include "records/new_messages.h"
#include "records/phone_book.h"
#include "ui/phone_book_window.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

// Registers CallerLogItem with Qt's variant system, which QTest::addColumn needs for the
// CallerLogItem column and the QList<CallerLogItem> column in the data tables below.
Q_DECLARE_METATYPE(tarvolin::ui::CallerLogItem)

namespace {

// Each call has its own time of day, which names it in the expectations. The last three
// lines do not have the shape of an entry and are never shown.
const char kFixture[] =
    "1,2007-01-12,10:20:30,COM3,5551234,,\"31|/rec/a.wav\",12#\r\n"
    "1,2007-02-24,08:00:00,COM1,4441111,Alice Jones,\"\",\r\n"
    "0,2007-03-03,23:59:59,COM2,7771555,Bob,\"75|/rec/b.wav?10|/rec/c.wav\",9*\r\n"
    "1,2007-02-23,12:00:00,COM4,3332222,Carol,\"\",555\r\n"
    "1,2006-12-31,09:09:09,COM1,1234567,Dave,\"\",\r\n"
    "1,2007-03-04,00:00:01,COM555,8880000,Eve,\"\",\r\n"
    "1,2006-11-30,07:07:07,COM1,,Ghost,\"\",\r\n"
    "x,2007-01-01,10:00:00,COM1,1111111,Bad Direction,\"\",\r\n"
    "1,2007-1-01,10:00:00,COM1,2222222,Bad Date,\"\",\r\n"
    "1,2007-01-01,10:00,COM1,3333333,Bad Time,\"\",\r\n";

// Fixed "today" handed to SetTodayProvider, so the date menu filters give the same rows on every
// run. It is the date of the 23:59:59 call, and the 00:00:01 call falls one day after it, outside
// every range that ends today.
const QDate kToday(2007, 3, 3);

// Writes in binary and truncates, so the "\r\n" line ends reach the file unchanged and a shorter
// text fully replaces a longer log, which the shrink test relies on.
void WriteLog(const std::string& text) {
  std::ofstream out(GetDataDirectory(kCallerLogFileName), std::ios::binary | std::ios::trunc);
  out << text;
}

// Column 1 holds the time. Because every fixture call has its own time, the returned list names
// the shown rows in display order.
QStringList Times(const CallerLogWindow* window) {
  QStringList times;
  for (int i = 0; i < window->RowCount(); ++i) times << window->RowTexts(i).value(1);
  return times;
}

// Selects the first shown row with that time. When no row matches, QFAIL records a failure and
// returns from this helper.
void SelectTime(CallerLogWindow* window, const QString& time) {
  for (int i = 0; i < window->RowCount(); ++i) {
    if (window->RowTexts(i).value(1) == time) {
      window->SelectRow(i);
      return;
    }
  }
  QFAIL(qPrintable("no row at " + time));
}

// Email Record, then Open Record, on the call at that time; the programs they would start.
std::vector<ProgramCall> EmailAndOpen(CallerLogWindow* window, const QString& time) {
  // The vector is shared so that the starter lambda, which the window keeps, and this function
  // reach the same vector. Returning true tells the window the program started. Email is triggered
  // before Open, so element 0 is the mail call and element 1 the opener.
  auto started = std::make_shared<std::vector<ProgramCall>>();
  window->SetProgramStarter([started](const ProgramCall& call) {
    started->push_back(call);
    return true;
  });
  SelectTime(window, time);
  window->ItemAction(CallerLogItem::kEmail)->trigger();
  window->ItemAction(CallerLogItem::kOpen)->trigger();
  return *started;
}

// Reads the model directly, for roles such as DecorationRole and FontRole that RowTexts does not
// carry.
QVariant Cell(const CallerLogWindow* window, int row, int column, int role) {
  return window->Model()->index(row, column).data(role);
}

// Opens the window and waits until it has read the log (it reads on a thread of its own).
CallerLogWindow* OpenCallerLog() {
  // Returns null when the window is not a CallerLogWindow or has not finished loading within 20000
  // ms.
  auto* window = qobject_cast<CallerLogWindow*>(OpenWindow(kTemplateCallerLog, true, {}, true));
  if (!window) return nullptr;
  if (!QTest::qWaitFor([&] { return !window->Loading(); }, 20000)) return nullptr;
  return window;
}

// Stands in for the Sound Player: remembers the data it was opened with.
class PlayerStandIn : public ProgramWindow {
 public:
  // The playback test registers this class as the Sound Player kind, so Playback creates this
  // window and its Data() can be compared.
  PlayerStandIn() : ProgramWindow(kTemplateSoundPlayer, QStringLiteral("Sound Player")) {}
};

}  // namespace

class CallerLogWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test. It clears the saved filter state, which StateIsKeptBetweenOpenings
  // reads back: caller_ft holds the text, caller_fd1 and caller_fd2 the dates, caller_fr the voice
  // box and caller_fi the menu filter. It then rewrites the fixture log and removes the
  // new-messages file, so no row starts bold.
  void init() {
    testing::StartUiServices();
    for (const char* name : {"caller_ft", "caller_fd1", "caller_fd2"}) SetString(name, "");
    SetDword("caller_fr", 0);
    SetDword("caller_fi", 0);
    WriteLog(kFixture);
    std::remove(GetDataDirectory(kNewMessagesFileName).c_str());
  }
  void cleanup() {
    testing::StopUiServices();
    // The other classes of this program start without new messages.
    std::remove(GetDataDirectory(kNewMessagesFileName).c_str());
  }

  // A menu value of 0 means no menu filter is triggered. times lists the expected rows in file
  // order, which is the order the window shows them.
  void FiltersShowTheRightRows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("voiceOnly");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("menu");
    QTest::addColumn<QStringList>("times");
    const QString none;
    QTest::newRow("no filter, bad lines skipped")
        << none << false << none << none << 0
        << QStringList{"10:20:30", "08:00:00", "23:59:59", "12:00:00", "09:09:09", "00:00:01", "07:07:07"};
    // "555" matches four calls for different reasons: the numbers 5551234 and 7771555 (10:20:30,
    // 23:59:59), the keys "555" (12:00:00) and the device COM555 (00:00:01).
    QTest::newRow("text in number, keys or device")
        << "555" << false << none << none << 0 << QStringList{"10:20:30", "23:59:59", "12:00:00", "00:00:01"};
    QTest::newRow("text in name, any case") << "aLiCe" << false << none << none << 0 << QStringList{"08:00:00"};
    QTest::newRow("text matching nothing") << "zzz" << false << none << none << 0 << QStringList{};
    // Only 10:20:30 and 23:59:59 have a non-empty recordings field.
    QTest::newRow("voice records only") << none << true << none << none << 0 << QStringList{"10:20:30", "23:59:59"};
    QTest::newRow("voice records and text") << "777" << true << none << none << 0 << QStringList{"23:59:59"};
    // Both bounds are inclusive: the calls dated 2007-02-24 and 2007-03-03 stay.
    QTest::newRow("date range, both ends kept")
        << none << false << "2007-02-24" << "2007-03-03" << 0 << QStringList{"08:00:00", "23:59:59"};
    QTest::newRow("from only") << none << false << "2007-03-01" << none << 0 << QStringList{"23:59:59", "00:00:01"};
    // 2007-01-12 itself is kept, and the two 2006 calls lie before it.
    QTest::newRow("to only") << none << false << none << "2007-01-12" << 0 << QStringList{"10:20:30", "09:09:09", "07:07:07"};
    QTest::newRow("Today") << none << false << none << none << int(kFilterToday) << QStringList{"23:59:59"};
    // With today 2007-03-03 the range starts at 2007-02-24, as the menu test shows, so the call on
    // 2007-02-23 falls out.
    QTest::newRow("Last 7 days")
        << none << false << none << none << int(kFilterLast7Days) << QStringList{"08:00:00", "23:59:59"};
    QTest::newRow("Last 30 days") << none << false << none << none << int(kFilterLast30Days)
                                  << QStringList{"08:00:00", "23:59:59", "12:00:00"};
    QTest::newRow("This month") << none << false << none << none << int(kFilterThisMonth) << QStringList{"23:59:59"};
    // The range runs from 2007-01-01 to today, so the 2006 calls and the 2007-03-04 call are left
    // out.
    QTest::newRow("This year") << none << false << none << none << int(kFilterThisYear)
                               << QStringList{"10:20:30", "08:00:00", "23:59:59", "12:00:00"};
    QTest::newRow("This year with voice records")
        << none << true << none << none << int(kFilterThisYear) << QStringList{"10:20:30", "23:59:59"};
  }

  // The today provider is set before any filter, so menu filters compute their range from kToday.
  // Typing goes through key events and the voice box through a real click, as a user would do
  // them.
  void FiltersShowTheRightRows() {
    QFETCH(QString, text);
    QFETCH(bool, voiceOnly);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, menu);
    QFETCH(QStringList, times);
    CallerLogWindow* window = OpenCallerLog();
    QVERIFY(window);
    window->SetTodayProvider([] { return kToday; });
    if (!text.isEmpty()) QTest::keyClicks(window->TextFilter(), text);
    if (voiceOnly) QTest::mouseClick(window->VoiceRecordsOnly(), Qt::LeftButton);
    QCOMPARE(window->VoiceRecordsOnly()->isChecked(), voiceOnly);
    // ChooseDate's first argument picks the end of the range: true sets the From date, false the
    // To date.
    if (!from.isEmpty()) window->ChooseDate(true, QDate::fromString(from, Qt::ISODate));
    if (!to.isEmpty()) window->ChooseDate(false, QDate::fromString(to, Qt::ISODate));
    if (menu != 0) window->FilterAction(menu)->trigger();
    // The text filter applies after a pause in typing.
    QTRY_COMPARE(Times(window), times);
  }

  void MenuFilterSetsTheRangeAndShowAllClearsIt() {
    CallerLogWindow* window = OpenCallerLog();
    window->SetTodayProvider([] { return kToday; });
    QVERIFY(window->FilterAction(kFilterShowAll)->isChecked());
    QCOMPARE(window->FromText(), QStringLiteral("any date"));

    // Last 7 days, counted from 2007-03-03, gives 2007-02-24 to 2007-03-03 and also checks "Filter
    // by date:".
    window->FilterAction(kFilterLast7Days)->trigger();
    QCOMPARE(window->FromText(), QStringLiteral("2007-02-24"));
    QCOMPARE(window->ToText(), QStringLiteral("2007-03-03"));
    QVERIFY(window->FilterByDate()->isChecked());
    QVERIFY(window->FilterAction(kFilterLast7Days)->isChecked());
    QVERIFY(!window->FilterAction(kFilterShowAll)->isChecked());

    window->FilterAction(kFilterShowAll)->trigger();
    QCOMPARE(window->FromText(), QStringLiteral("any date"));
    QCOMPARE(window->ToText(), QStringLiteral("any date"));
    QVERIFY(!window->FilterByDate()->isChecked());
    QVERIFY(window->FilterAction(kFilterShowAll)->isChecked());
    QCOMPARE(window->ActiveMenuFilter(), int(kFilterNone));
    QCOMPARE(window->RowCount(), 7);

    // Unchecking "Filter by date:" drops an active menu filter and its range.
    window->FilterAction(kFilterToday)->trigger();
    // Today keeps only the 23:59:59 call.
    QCOMPARE(window->RowCount(), 1);
    QTest::mouseClick(window->FilterByDate(), Qt::LeftButton);
    QVERIFY(!window->FilterByDate()->isChecked());
    QCOMPARE(window->ActiveMenuFilter(), int(kFilterNone));
    QVERIFY(window->FilterAction(kFilterShowAll)->isChecked());
    QCOMPARE(window->RowCount(), 7);
  }

  void ClickingADateChoosesItInACalendar() {
    CallerLogWindow* window = OpenCallerLog();
    window->SetTodayProvider([] { return kToday; });
    // This year sets From to 2007-01-01 and To to today. The calendar that the To button opens
    // starts on that To date.
    window->FilterAction(kFilterThisYear)->trigger();
    QTest::mouseClick(window->ToButton(), Qt::LeftButton);
    auto* calendar = window->findChild<QCalendarWidget*>();
    QVERIFY(calendar);
    QVERIFY(calendar->isVisible());
    QCOMPARE(calendar->selectedDate(), kToday);
    // Emitting clicked has the same effect as the user clicking 2007-02-23 in the calendar.
    emit calendar->clicked(QDate(2007, 2, 23));
    QCOMPARE(window->ToText(), QStringLiteral("2007-02-23"));
    QCOMPARE(window->FromText(), QStringLiteral("2007-01-01"));
    // The calendar's removal is checked with QTRY, so it may happen through the event loop after
    // the choice.
    QTRY_VERIFY(!window->findChild<QCalendarWidget*>());
    // A chosen day makes the range the user's own: no menu filter is marked any more.
    QCOMPARE(window->ActiveMenuFilter(), int(kFilterNone));
    QVERIFY(window->FilterAction(kFilterShowAll)->isChecked());
    QVERIFY(window->FilterByDate()->isChecked());
    // From 2007-01-01 to 2007-02-23 keeps 10:20:30 (01-12) and 12:00:00 (02-23). The 08:00:00 call
    // on 02-24 is now out.
    QCOMPARE(Times(window), QStringList({"10:20:30", "12:00:00"}));
  }

  void ColumnsShowTheEntry() {
    CallerLogWindow* window = OpenCallerLog();
    // Column 6 holds the keys field of the entry.
    QCOMPARE(window->Model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("DTMF"));
    // The number in its display form; the first recording's length as minutes and seconds.
    QCOMPARE(window->RowTexts(2), QStringList({"2007-03-03", "23:59:59", "COM2", "777 15 55", "Bob", "01:15", "9*"}));
    QCOMPARE(window->RowTexts(1), QStringList({"2007-02-24", "08:00:00", "COM1", "444 11 11", "Alice Jones", "", ""}));
    // Column 5 has an icon only for a call with recordings: row 2 has two recordings, row 1 has
    // none.
    QVERIFY(!Cell(window, 2, 5, Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(Cell(window, 1, 5, Qt::DecorationRole).value<QIcon>().isNull());
  }

  // Each row names the selected time and the items expected to be enabled. Every other item from 0
  // up to kOpen must be disabled.
  void SelectionEnablesItems_data() {
    QTest::addColumn<QString>("time");
    QTest::addColumn<QList<CallerLogItem>>("enabled");
    using I = CallerLogItem;
    QTest::newRow("nothing selected") << QString() << QList<I>{};
    // 10:20:30 has a number, recordings and keys but an empty name, so the name copies stay off.
    QTest::newRow("number, recording and keys, no name")
        << "10:20:30"
        << QList<I>{I::kCopyNumber, I::kCopyRecordPath, I::kCopyKeys, I::kCopyAll, I::kPlayback, I::kEmail, I::kOpen};
    QTest::newRow("number and name, nothing else")
        << "08:00:00" << QList<I>{I::kCopyName, I::kCopyNumber, I::kCopyNameAndNumber, I::kCopyAll};
    // 07:07:07 has a name and no number, so Copy Number is off as well.
    QTest::newRow("name without number") << "07:07:07" << QList<I>{I::kCopyName, I::kCopyAll};
    QTest::newRow("everything") << "23:59:59"
                                << QList<I>{I::kCopyName,       I::kCopyNumber, I::kCopyNameAndNumber,
                                            I::kCopyRecordPath, I::kCopyKeys,   I::kCopyAll,
                                            I::kPlayback,       I::kEmail,      I::kOpen};
  }

  void SelectionEnablesItems() {
    QFETCH(QString, time);
    QFETCH(QList<CallerLogItem>, enabled);
    CallerLogWindow* window = OpenCallerLog();
    // Select something else first, so that the change of selection is what counts.
    SelectTime(window, "12:00:00");
    if (time.isEmpty()) {
      // With an empty time the selection is cleared, leaving no row selected.
      window->List()->clearSelection();
    } else {
      SelectTime(window, time);
    }
    // Walks every item numbered from 0 up to kOpen and compares its enabled state with the
    // expected list. The failure message names the action that differs.
    for (int i = 0; i <= static_cast<int>(CallerLogItem::kOpen); ++i) {
      const auto item = static_cast<CallerLogItem>(i);
      QVERIFY2(window->ItemAction(item)->isEnabled() == enabled.contains(item),
               qPrintable(window->ItemAction(item)->text()));
    }
  }

  void ItemsCopyTheFields_data() {
    QTest::addColumn<CallerLogItem>("item");
    QTest::addColumn<QString>("copied");
    QTest::newRow("name") << CallerLogItem::kCopyName << "Bob";
    QTest::newRow("number") << CallerLogItem::kCopyNumber << "777 15 55";
    // Name and number are joined as "number, name".
    QTest::newRow("name and number") << CallerLogItem::kCopyNameAndNumber << "777 15 55, Bob";
    // The record path copies the recordings field after its first length and '|'. So "75|" is
    // dropped, while the second part keeps its "10|".
    QTest::newRow("record path") << CallerLogItem::kCopyRecordPath << "/rec/b.wav?10|/rec/c.wav";
    QTest::newRow("keys") << CallerLogItem::kCopyKeys << "9*";
    // Copy All joins the seven column texts with ", ".
    QTest::newRow("all") << CallerLogItem::kCopyAll << "2007-03-03, 23:59:59, COM2, 777 15 55, Bob, 01:15, 9*";
  }

  void ItemsCopyTheFields() {
    QFETCH(CallerLogItem, item);
    QFETCH(QString, copied);
    CallerLogWindow* window = OpenCallerLog();
    SelectTime(window, "23:59:59");
    // A known text goes in first, so a copy that did nothing would leave "before".
    QApplication::clipboard()->setText(QStringLiteral("before"));
    window->ItemAction(item)->trigger();
    QCOMPARE(QApplication::clipboard()->text(), copied);
  }

  void DisabledItemCopiesNothing() {
    CallerLogWindow* window = OpenCallerLog();
    SelectTime(window, "10:20:30");  // no name
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // RunItem is called directly, past the disabled action, so the item itself must refuse to copy
    // a call without a name.
    window->RunItem(CallerLogItem::kCopyName);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
  }

  void PlaybackOpensTheSoundPlayerWithTheRecordings() {
    RegisterWindowKind(kTemplateSoundPlayer, [] { return new PlayerStandIn; });
    CallerLogWindow* window = OpenCallerLog();
    SelectTime(window, "23:59:59");
    window->ItemAction(CallerLogItem::kPlayback)->trigger();
    ProgramWindow* player = FindWindowByTemplate(kTemplateSoundPlayer);
    QVERIFY(player);
    // The player receives the whole recordings field as raw bytes.
    QCOMPARE(player->Data(), QByteArray("75|/rec/b.wav?10|/rec/c.wav"));

    // Enter on the list plays the selected call too.
    SelectTime(window, "10:20:30");
    window->List()->setFocus();
    QTest::keyClick(window->List(), Qt::Key_Return);
    // The same player window now holds the recordings field of the 10:20:30 call.
    QCOMPARE(player->Data(), QByteArray("31|/rec/a.wav"));

    // A call without recordings hands nothing over.
    SelectTime(window, "08:00:00");
    QTest::keyClick(window->List(), Qt::Key_Return);
    QCOMPARE(player->Data(), QByteArray("31|/rec/a.wav"));
  }

  void EmailAndOpenStartTheirProgramsWithTheEntry() {
    // The first recording exists in the data directory; the second one does not matter.
    const std::string recording = GetDataDirectory("records/call one.wav");
    std::ofstream(recording) << "RIFF";
    // The log holds one call. Its first recording is the file just written, and its second points
    // nowhere.
    WriteLog("1,2007-01-12,10:20:30,COM3,5551234,,\"31|" + recording + "?12|/nowhere/b.wav\",12#\r\n");
    CallerLogWindow* window = OpenCallerLog();
    const std::vector<ProgramCall> started = EmailAndOpen(window, "10:20:30");
    QCOMPARE(started.size(), size_t(2));
    QCOMPARE(started[0].program, QStringLiteral("xdg-email"));
    // The subject and body use the display number, and the empty name becomes "N/A". Only the
    // first recording is attached, and its path, space included, is passed as one argument.
    QCOMPARE(started[0].arguments,
             QStringList({"--subject", "Call from 555 12 34 on 2007-01-12 10:20:30", "--body",
                          "Date: 2007-01-12\nTime: 10:20:30\nDevice: COM3\nNumber: 555 12 34\nName: N/A\n"
                          "DTMF: 12#\n\n-- \nSent by Tarvolin v1.3",
                          "--attach", QString::fromStdString(recording)}));
    QCOMPARE(started[1].program, QStringLiteral("xdg-open"));
    QCOMPARE(started[1].arguments, QStringList({QString::fromStdString(recording)}));
  }

  // Builds the calls from an entry directly, without a window. attach is what should follow the
  // four subject and body arguments; an empty program means no open call is built.
  void EmailAndOpenCalls_data() {
    QTest::addColumn<QString>("recordings");
    QTest::addColumn<QStringList>("attach");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("open");
    const QString existing = QString::fromStdString(GetDataDirectory("records/present.wav"));
    QTest::newRow("no recording") << QString() << QStringList{} << QString() << QStringList{};
    // A missing file is still handed to xdg-open but is never attached.
    QTest::newRow("missing file is not attached")
        << "5|/nowhere/x.wav" << QStringList{} << "xdg-open" << QStringList{"/nowhere/x.wav"};
    QTest::newRow("existing file is attached")
        << "5|" + existing << QStringList{"--attach", existing} << "xdg-open" << QStringList{existing};
    // The path is written with backslashes and comes out with '/'. It then matches the existing
    // file, so it is attached.
    QTest::newRow("backslashes count as separators")
        << "5|" + QString(existing).replace('/', '\\') << QStringList{"--attach", existing} << "xdg-open"
        << QStringList{existing};
    // Only the first recording counts. It is missing, so the existing second one is neither
    // attached nor opened.
    QTest::newRow("only the first of several")
        << "5|/nowhere/x.wav?7|" + existing << QStringList{} << "xdg-open" << QStringList{"/nowhere/x.wav"};
    // A relative path never reaches xdg-open as something that could read as an option.
    QTest::newRow("relative path made absolute")
        << "5|-x.wav" << QStringList{} << "xdg-open" << QStringList{QDir::current().absoluteFilePath("-x.wav")};
  }

  void EmailAndOpenCalls() {
    QFETCH(QString, recordings);
    QFETCH(QStringList, attach);
    QFETCH(QString, program);
    QFETCH(QStringList, open);
    std::ofstream(GetDataDirectory("records/present.wav")) << "RIFF";
    // The entry sets no device, yet the body reads "Device: COM1", the text of columns[2]. A name
    // containing a comma goes into the body unchanged, and empty keys show as "DTMF: N/A".
    CallerLogEntry entry;
    entry.date = "2007-01-12";
    entry.time = "10:20:30";
    entry.number = "5551234";
    entry.name = "Smith, John";
    entry.recordings = recordings.toStdString();
    const QStringList columns{"2007-01-12", "10:20:30", "COM1", "555 12 34", "Smith, John", "00:05", ""};
    const ProgramCall mail = BuildEmailCall(entry, columns);
    QCOMPARE(mail.program, QStringLiteral("xdg-email"));
    QCOMPARE(mail.arguments.mid(0, 4),
             QStringList({"--subject", "Call from 555 12 34 on 2007-01-12 10:20:30", "--body",
                          "Date: 2007-01-12\nTime: 10:20:30\nDevice: COM1\nNumber: 555 12 34\nName: Smith, John\n"
                          "DTMF: N/A\n\n-- \nSent by Tarvolin v1.3"}));
    // Everything after the first four arguments is either the --attach pair or nothing.
    QCOMPARE(mail.arguments.mid(4), attach);
    const ProgramCall opener = BuildOpenCall(entry);
    QCOMPARE(opener.program, program);
    QCOMPARE(opener.arguments, open);
  }

  // A menu value of 0 means a custom range. savedFrom is the caller_fd1 value expected after
  // closing.
  void StateIsKeptBetweenOpenings_data() {
    QTest::addColumn<int>("menu");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("savedFrom");
    // With a menu filter the dates are not stored, and caller_fi holds the filter, so the next
    // opening computes the dates from the current day.
    QTest::newRow("menu filter: dates computed again, saved empty") << int(kFilterThisYear) << QString() << QString();
    QTest::newRow("custom range: dates saved") << 0 << "2007-02-01" << "2007-02-01";
  }

  void StateIsKeptBetweenOpenings() {
    QFETCH(int, menu);
    QFETCH(QString, from);
    QFETCH(QString, savedFrom);
    CallerLogWindow* window = OpenCallerLog();
    // "com" matches every device, so only the voice box narrows the list.
    QTest::keyClicks(window->TextFilter(), "com");
    QTest::mouseClick(window->VoiceRecordsOnly(), Qt::LeftButton);
    if (menu != 0) window->FilterAction(menu)->trigger();
    if (!from.isEmpty()) window->ChooseDate(true, QDate::fromString(from, Qt::ISODate));
    window->close();
    // Settings are read only after the window is gone.
    QTRY_VERIFY(!FindWindowByTemplate(kTemplateCallerLog));

    std::string text, fd1, fd2;
    QVERIFY(GetString("caller_ft", &text, 512));
    QCOMPARE(text, std::string("com"));
    // The default of 9 is neither 0 nor 1, so a missing value fails. caller_fr 1 stands for the
    // checked voice box.
    QCOMPARE(GetDword("caller_fr", 9), 1u);
    QCOMPARE(GetDword("caller_fi", 9), uint32_t(menu));
    QVERIFY(GetString("caller_fd1", &fd1, 512));
    QVERIFY(GetString("caller_fd2", &fd2, 512));
    QCOMPARE(QString::fromStdString(fd1), savedFrom);
    // No To date was chosen in either row, so caller_fd2 stays empty.
    QCOMPARE(fd2, std::string());

    window = OpenCallerLog();
    QCOMPARE(window->TextFilter()->text(), QStringLiteral("com"));
    QVERIFY(window->VoiceRecordsOnly()->isChecked());
    QVERIFY(window->FilterByDate()->isChecked());
    QCOMPARE(window->ActiveMenuFilter(), menu);
    // The reopened window has no today provider from this test, so a menu range follows the real
    // date: This year runs from January 1 to today.
    const QDate today = QDate::currentDate();
    QCOMPARE(window->FromText(), menu != 0 ? QStringLiteral("%1-01-01").arg(today.year()) : from);
    QCOMPARE(window->ToText(), menu != 0 ? today.toString(Qt::ISODate) : QStringLiteral("any date"));
    // From 2007-02-01 with voice records only leaves 23:59:59, because the other voice call,
    // 10:20:30, is dated 2007-01-12.
    if (menu == 0) QCOMPARE(Times(window), QStringList({"23:59:59"}));
  }

  // A recording whose name is not UTF-8 (a cut character, a Latin-1 letter) reaches xdg-open
  // and xdg-email as the bytes it has on disk.
  void RecordingPathsReachTheHelpersAsBytes() {
    const std::string recording = GetDataDirectory("records/B\xC3 M\xFCller.wav");
    std::ofstream(recording) << "RIFF";
    WriteLog("1,2007-01-12,10:20:30,COM3,5551234,,\"31|" + recording + "\",\r\n");
    CallerLogWindow* window = OpenCallerLog();
    const std::vector<ProgramCall> started = EmailAndOpen(window, "10:20:30");
    QCOMPARE(started.size(), size_t(2));
    // argv holds the command as byte strings. The attachment is the last element of the mail
    // command, right after --attach.
    QCOMPARE(started[0].argv.back(), recording);
    QCOMPARE(started[0].argv[started[0].argv.size() - 2], std::string("--attach"));
    // The opener's argv is the program name followed by the path, byte for byte.
    QCOMPARE(started[1].argv, (std::vector<std::string>{"xdg-open", recording}));
  }

  // Without xdg-utils the user is told what is missing, not only the program log.
  void AMissingHelperIsToldToTheUser() {
    const QByteArray path = qgetenv("PATH");
    // PATH holds only the test home, so xdg-open is looked up there alone.
    qputenv("PATH", QByteArray::fromStdString(testing::UiTestHome()));
    CallerLogWindow* window = OpenCallerLog();
    SelectTime(window, "10:20:30");
    window->ItemAction(CallerLogItem::kOpen)->trigger();
    // PATH is restored right after the trigger, before any check can end the test.
    qputenv("PATH", path);
    // The box is found by its object name, and QTRY allows it to become visible after the trigger
    // returns.
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("missingHelper"));
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QVERIFY(box->text().contains("xdg-open"));
    QVERIFY(box->text().contains("xdg-utils"));
    box->close();
  }

  // "Add to Phone Book" opens the Phone Book on a new row holding the caller.
  void AddToPhoneBookOpensTheBookOnTheNewRow() {
    CallerLogWindow* window = OpenCallerLog();
    // 12:00:00 is the call from Carol, 3332222.
    SelectTime(window, "12:00:00");
    QVERIFY(window->ItemAction(CallerLogItem::kAddToPhoneBook)->isEnabled());
    window->ItemAction(CallerLogItem::kAddToPhoneBook)->trigger();
    auto* book = qobject_cast<PhoneBookWindow*>(FindWindowByTemplate(kTemplatePhoneBook));
    QVERIFY(book && book->isVisible());
    const int row = book->Table()->currentRow();
    QVERIFY(row >= 0);
    // The new row holds the name in column 0 and, in column 1, the number's raw digits rather than
    // the display form.
    QCOMPARE(book->Table()->item(row, 0)->text(), QStringLiteral("Carol"));
    QCOMPARE(book->Table()->item(row, 1)->text(), QStringLiteral("3332222"));
    QVERIFY(book->Modified());
    // Saving writes the phone book file, and LookupCallerName then finds Carol's number in it.
    QVERIFY(book->Save());
    std::string name;
    QVERIFY(LookupCallerName(GetDataDirectory(kPhoneBookFileName), "3332222", &name));
    QCOMPARE(name, std::string("Carol"));
    SelectTime(window, "07:07:07");  // no number: nothing to add
    QVERIFY(!window->ItemAction(CallerLogItem::kAddToPhoneBook)->isEnabled());
  }

  void FileIsTheFirstMenu() {
    CallerLogWindow* window = OpenCallerLog();
    QStringList menus;
    // '&' marks a mnemonic in a menu title and is stripped before comparing.
    for (QAction* top : window->menuBar()->actions()) menus << top->text().remove('&');
    QCOMPARE(menus, QStringList({"File", "Filter", "Item", "Window", "Help"}));
  }

  // Calls with a recording not played yet are bold, "New messages only" lists just them, and
  // a message played elsewhere stops being new in the open window.
  void NewMessagesAreBoldAndCanBeFiltered() {
    NewMessages state = NewMessages::ForDataDirectory();
    std::string error;
    // a.wav is the only recording of 10:20:30 and c.wav the second one of 23:59:59, so a call is
    // new when any of its recordings is new, not only the first.
    QVERIFY(state.Add({"/rec/c.wav", "/rec/a.wav"}, &error));
    CallerLogWindow* window = OpenCallerLog();
    QStringList bold;
    for (int i = 0; i < window->RowCount(); ++i)
      if (window->RowIsNew(i)) bold << window->RowTexts(i).value(1);
    QCOMPARE(bold, QStringList({"10:20:30", "23:59:59"}));
    // The name cell of row 0 (10:20:30) is bold; that of row 1 (08:00:00) is not.
    QVERIFY(Cell(window, 0, 4, Qt::FontRole).value<QFont>().bold());
    QVERIFY(!Cell(window, 1, 4, Qt::FontRole).value<QFont>().bold());
    window->NewMessagesOnly()->setChecked(true);
    // Checking the box in code filters at once, so no QTRY is needed.
    QCOMPARE(Times(window), QStringList({"10:20:30", "23:59:59"}));
    // state is a second NewMessages object, separate from the window, and the window is given up
    // to 5 s to notice the change.
    QVERIFY(state.MarkHeard("/rec/a.wav", &error));
    QTRY_COMPARE_WITH_TIMEOUT(Times(window), QStringList({"23:59:59"}), 5000);
  }

  // The window opens at once and its rows come from a reader thread: the GUI thread never
  // waits for the file.
  void TheLogIsReadOffTheGuiThread() {
    std::string text;
    // 20000 lines with distinct times and the names "Caller 0" to "Caller 19999". The numbers
    // repeat every 10000 lines.
    for (int i = 0; i < 20000; ++i)
      text += Format("1,2007-01-12,%02d:%02d:%02d,COM1,555%04d,Caller %d,\"\",\r\n", i / 3600 % 24, i / 60 % 60,
                     i % 60, i % 10000, i);
    WriteLog(text);
    auto* window = qobject_cast<CallerLogWindow*>(OpenWindow(kTemplateCallerLog, true, {}, true));
    QVERIFY(window);
    // Right after OpenWindow the window is still loading and shows no rows.
    QVERIFY(window->Loading());
    QCOMPARE(window->RowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->RowCount(), 20000, 20000);
    QTRY_VERIFY(!window->Loading());
    // The last row holds the last line, so the rows keep file order.
    QCOMPARE(window->RowTexts(19999).value(4), QStringLiteral("Caller 19999"));
  }

  // A new call reads only the lines appended since the last read: a change further up that
  // keeps the file's size and end is not read again (a reload of the whole file would show it).
  void ANewCallReadsOnlyTheAppendedLines() {
    CallerLogWindow* window = OpenCallerLog();
    QCOMPARE(window->RowCount(), 7);
    std::string changed = kFixture;
    // "ALICE JONES" has the same 11 characters as "Alice Jones", so the part already read keeps
    // its size and end. Only the appended Frank line is new.
    changed.replace(changed.find("Alice Jones"), 11, "ALICE JONES");
    changed += "1,2007-03-05,14:15:16,COM2,9990000,Frank,\"\",\r\n";
    WriteLog(changed);
    window->ScheduleReload();
    QTRY_COMPARE(window->RowCount(), 8);
    QCOMPARE(window->RowTexts(1).value(4), QStringLiteral("Alice Jones"));
    QCOMPARE(window->RowTexts(7).value(4), QStringLiteral("Frank"));
  }

  // A log that shrank or was replaced by another file is read anew.
  void AReplacedOrShrunkLogIsReadAnew() {
    CallerLogWindow* window = OpenCallerLog();
    // A row is selected before the file changes under it.
    SelectTime(window, "08:00:00");
    const std::string path = GetDataDirectory(kCallerLogFileName);
    {
      // The replacement is written next to the log and renamed over it, so the log path now names
      // another file.
      std::ofstream out(path + ".new", std::ios::binary);
      out << "1,2008-01-01,01:01:01,COM1,1,One,\"\",\r\n1,2008-01-01,02:02:02,COM1,2,Two,\"\",\r\n"
             "1,2008-01-01,03:03:03,COM1,3,Three,\"\",\r\n1,2008-01-01,04:04:04,COM1,4,Four,\"\",\r\n"
             "1,2008-01-01,05:05:05,COM1,5,Five,\"\",\r\n1,2008-01-01,06:06:06,COM1,6,Six,\"\",\r\n"
             "1,2008-01-01,07:07:07,COM1,7,Seven,\"\",\r\n1,2008-01-01,08:08:08,COM1,8,Eight,\"\",\r\n"
             "1,2008-01-01,09:09:09,COM1,9,Nine,\"\",\r\n";
    }
    QCOMPARE(std::rename((path + ".new").c_str(), path.c_str()), 0);
    window->ScheduleReload();
    QTRY_COMPARE(Times(window), QStringList({"01:01:01", "02:02:02", "03:03:03", "04:04:04", "05:05:05",
                                             "06:06:06", "07:07:07", "08:08:08", "09:09:09"}));
    // One line truncates the log to less than what was read, so it is read anew and only that line
    // shows.
    WriteLog("1,2009-02-02,10:10:10,COM4,42,Short,\"\",\r\n");
    window->ScheduleReload();
    QTRY_COMPARE(Times(window), QStringList({"10:10:10"}));
    QCOMPARE(window->RowTexts(0).value(4), QStringLiteral("Short"));
  }

  // Filters and the new-message state work on what was read: with the file gone, a keystroke
  // in the text filter and a played message still change the list.
  void FiltersDoNotReadTheFileAgain() {
    NewMessages state = NewMessages::ForDataDirectory();
    std::string error;
    // Only a.wav, the recording of 10:20:30, is new, so row 0 starts new.
    QVERIFY(state.Add({"/rec/a.wav"}, &error));
    CallerLogWindow* window = OpenCallerLog();
    QVERIFY(window->RowIsNew(0));
    std::remove(GetDataDirectory(kCallerLogFileName).c_str());
    QTest::keyClicks(window->TextFilter(), "com1");
    // "com1" matches the COM1 devices regardless of case: 08:00:00, 09:09:09 and 07:07:07. The
    // malformed COM1 lines were never made into rows.
    QTRY_COMPARE(Times(window), QStringList({"08:00:00", "09:09:09", "07:07:07"}));
    QTest::keyClick(window->TextFilter(), Qt::Key_Backspace);
    QTest::keyClick(window->TextFilter(), Qt::Key_Backspace);
    // Two backspaces leave "co", which matches all seven rows.
    QTRY_COMPARE(window->RowCount(), 7);
    QVERIFY(state.MarkHeard("/rec/a.wav", &error));
    QTRY_VERIFY_WITH_TIMEOUT(!window->RowIsNew(0), 5000);
    QCOMPARE(window->RowCount(), 7);
  }

  // A caller name of megabytes shows cut to 1 KB at a character boundary.
  void AHugeFieldIsCut() {
    // The name starts with the one byte "x" and grows by one two-byte UTF-8 character at a time
    // until it reaches 2 MiB.
    std::string name = "x";
    while (name.size() < 2 * 1024 * 1024) name += "\xC3\xA9";
    WriteLog("1,2007-01-12,10:20:30,COM3,5551234," + name + ",\"\",\r\n" + kFixture);
    CallerLogWindow* window = OpenCallerLog();
    QCOMPARE(window->RowCount(), 8);
    const QByteArray shown = window->RowTexts(0).value(4).toUtf8();
    // A cut on a character boundary within 1024 bytes gives 1023 here: "x" plus 511 two-byte
    // characters. The check allows 1024 too.
    QVERIFY(shown.size() <= 1024 && shown.size() >= 1023);
    QCOMPARE(QString::fromUtf8(shown).toUtf8(), shown);
    QVERIFY(!shown.contains("\xEF\xBF\xBD"));  // no replacement character: nothing cut in half
    // Row 1 is the fixture's first line, read normally after the huge one.
    QCOMPARE(window->RowTexts(1).value(1), QStringLiteral("10:20:30"));
  }

  void CallAppendedByADeviceThreadAppears() {
    CallerLogWindow* window = OpenCallerLog();
    SelectTime(window, "08:00:00");
    QCOMPARE(window->RowCount(), 7);
    CallerLogWriter writer;
    CallerLogRefresher refresher;
    // The refresher observes the writer, and the append runs on a std::thread, so the notice has
    // to reach the window from outside the GUI thread.
    writer.SetObserver(&refresher);
    CallRecord call;
    call.direction = 1;
    call.time.year = 2007;
    call.time.month = 3;
    call.time.day = 5;
    call.time.hour = 14;
    call.time.minute = 15;
    call.time.second = 16;
    call.device_name = "COM2";
    call.caller_number = "9990000";
    call.caller_name = "Frank";
    std::thread device([&] { writer.AppendCallerLogEntry(call); });
    device.join();
    QTRY_COMPARE(window->RowCount(), 8);
    // 9990000 shows as "999 00 00". Only columns 0 to 4 are compared, since the call has no
    // recordings or keys.
    QCOMPARE(window->RowTexts(7).mid(0, 5), QStringList({"2007-03-05", "14:15:16", "COM2", "999 00 00", "Frank"}));
    // The selected call stays selected over the reload.
    QVERIFY(window->SelectedEntry());
    QCOMPARE(window->SelectedEntry()->time, std::string("08:00:00"));

    // With the window closed the writer's notice goes nowhere.
    window->close();
    QTRY_VERIFY(!FindWindowByTemplate(kTemplateCallerLog));
    std::thread again([&] { writer.AppendCallerLogEntry(call); });
    again.join();
    // Pending events are handled, so anything the append queued is delivered before the last
    // check.
    QCoreApplication::processEvents();
    QVERIFY(!FindWindowByTemplate(kTemplateCallerLog));
  }
};

TARVOLIN_UI_TEST(CallerLogWindowTest)
#include "caller_log_window_test.moc"
