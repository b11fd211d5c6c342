// The window table and the frame every window shares: one window per kind, placement
// memory, the Window menu, the Program Log, help pages and the tray gestures.
#include <QAction>
#include <QMenuBar>
#include <thread>

#include "app/startup.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "records/new_messages.h"
#include "ui/desktop.h"
#include "ui/program_log_window.h"
#include "ui/tray_icon.h"
#include "ui/window_placement.h"
#include "ui/window_table.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// Menu texts are compared with '&' mnemonic markers removed, and top-level actions without a menu
// are skipped; null when no item matches.
QAction* MenuAction(QMainWindow* window, const QString& menuTitle, const QString& text) {
  for (QAction* top : window->menuBar()->actions()) {
    if (top->text().remove('&') != menuTitle || !top->menu()) continue;
    for (QAction* action : top->menu()->actions())
      if (action->text().remove('&') == text) return action;
  }
  return nullptr;
}

// Qt's icon widget in an X11 notification area, as it reports the mouse: every press of the
// left or right button, and a double-click event for the left button only (a right press
// that the system makes a double click is dropped).
class X11TrayWidget : public QWidget {
 public:
  // The tray stays owned by the caller and must outlive the widget.
  explicit X11TrayWidget(TrayIcon* tray) : tray_(tray) { resize(22, 22); }

 protected:
  // Every press is reported, so a double click of either button reaches the tray as two Trigger or
  // two Context activations.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) tray_->OnActivated(QSystemTrayIcon::Trigger);
    if (e->button() == Qt::RightButton) tray_->OnActivated(QSystemTrayIcon::Context);
  }
  // Only a left double click becomes DoubleClick; a right one is never reported as such, so the
  // tray must recognise it from two Context activations.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) tray_->OnActivated(QSystemTrayIcon::DoubleClick);
  }

 private:
  TrayIcon* tray_;
};

// What the window system delivers for a double click: press, release, double click, release.
void DoubleClick(QWidget* widget, Qt::MouseButton button, int gapMs) {
  // Events are sent synchronously to the widget; gapMs is the wait between the first release and
  // the double-click event, during which timers and queued events run.
  const QPointF at(10, 10);
  const QPointF global = widget->mapToGlobal(at);
  auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
    QMouseEvent event(type, at, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, button);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  QTest::qWait(gapMs);
  send(QEvent::MouseButtonDblClick, button);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
}

}  // namespace

class WindowTableTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts with a Program Log and with dlg148, dlg153 and tray1 to tray4 emptied. dlg148
  // holds the About window's placement, and a zero tray value means the gesture's default command.
  void init() {
    testing::StartUiServices();
    OpenProgramLog(false);
    WriteValue("dlg148", nullptr, 0, kSettingBinary);
    for (const char* name : {"tray1", "tray2", "tray3", "tray4"}) WriteValue(name, nullptr, 0, 0);
    WriteValue("dlg153", nullptr, 0, kSettingBinary);
  }
  // Every window must have closed when the services stop. QuitRequested is reset because the Exit
  // test sets it.
  void cleanup() {
    testing::StopUiServices();
    QCOMPARE(OpenWindowCount(), 0);
    QuitRequested = 0;
  }

  // A second open of a kind finds the window already open, restores it from minimized and shows
  // it, and adds no window.
  void SecondOpenBringsTheFirstForward() {
    ProgramWindow* first = OpenWindow(kTemplateAbout, true);
    QVERIFY(first);
    first->showMinimized();
    ProgramWindow* second = OpenWindow(kTemplateAbout, true);
    QCOMPARE(second, first);
    QCOMPARE(OpenWindowCount(), 1);
    QVERIFY(second->isVisible());
    QVERIFY(!second->isMinimized());
    QCOMPARE(second->windowTitle(), QStringLiteral("About :: Tarvolin"));
  }

  // Triggering the About item a second time raises the window it opened instead of opening
  // another.
  void WindowMenuOpensOrRaisesEachKind() {
    ProgramWindow* log = OpenWindow(kTemplateProgramLog, true);
    QVERIFY(log);
    QAction* about = MenuAction(log, "Window", "About");
    QVERIFY(about);
    about->trigger();
    ProgramWindow* opened = FindWindowByTemplate(kTemplateAbout);
    QVERIFY(opened);
    about->trigger();
    QCOMPARE(FindWindowByTemplate(kTemplateAbout), opened);
    QCOMPARE(OpenWindowCount(), 2);
    // The Window menu lists the kinds top to bottom in the program's order.
    QStringList texts;
    for (QAction* top : log->menuBar()->actions())
      if (top->text().remove('&') == "Window")
        for (QAction* a : top->menu()->actions()) texts << a->text();
    QCOMPARE(texts, QStringList({"Settings", "Device Status", "Phone Book", "Block List", "Action Editor",
                                 "Caller Log", "Program Log", "About"}));
  }

  // Closing writes the placement under dlg148 as a 44-byte binary record holding edges, not sizes:
  // right minus left gives the width of 333. Deferred deletes are flushed so the closed window is
  // really gone before the next open.
  void PlacementIsSavedOnCloseAndRestored() {
    ProgramWindow* window = OpenWindow(kTemplateAbout, true);
    window->setGeometry(110, 120, 333, 222);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!FindWindowByTemplate(kTemplateAbout));

    std::string bytes;
    QCOMPARE(ReadValueBytes("dlg148", &bytes), static_cast<int>(kSettingBinary));
    QCOMPARE(bytes.size(), size_t{44});
    auto stored = DecodePlacement(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    QVERIFY(stored);
    QCOMPARE(stored->left, 110);
    QCOMPARE(stored->top, 120);
    QCOMPARE(stored->right - stored->left, 333);
    QCOMPARE(stored->bottom - stored->top, 222);
    QCOMPARE(stored->show, static_cast<uint32_t>(kShowNormal));

    // With the last argument false the stored placement is applied; with true (Shift held) it is
    // not, so the window comes up somewhere else.
    ProgramWindow* again = OpenWindow(kTemplateAbout, true, {}, false);
    QCOMPARE(again->geometry(), QRect(110, 120, 333, 222));
    again->Destroy();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Shift held: the stored placement is left alone.
    ProgramWindow* shifted = OpenWindow(kTemplateAbout, true, {}, true);
    QVERIFY(shifted->geometry() != QRect(110, 120, 333, 222));
  }

  // The placement is applied even though the window stays hidden: edges 50..450 and 60..360 give a
  // 400 by 300 rectangle at 50,60.
  void HiddenOpenStaysHiddenWhateverThePlacementSays() {
    WindowPlacement shown;
    shown.show = kShowNormal;
    shown.left = 50, shown.top = 60, shown.right = 450, shown.bottom = 360;
    SavePlacement(kTemplateAbout, shown);
    ProgramWindow* window = OpenWindow(kTemplateAbout, false, {}, false);
    QVERIFY(window);
    QVERIFY(window->isHidden());
    QCOMPARE(window->geometry(), QRect(50, 60, 400, 300));
  }

  // The rows expect a record to be accepted only when it is exactly 44 bytes long and its first
  // byte also says 44. A rejected record still lets the window open and show.
  void PlacementRecordsOfTheWrongShapeAreIgnored_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    std::vector<uint8_t> good = EncodePlacement(WindowPlacement{});
    QByteArray record(reinterpret_cast<const char*>(good.data()), 44);
    QTest::newRow("a whole record") << record << true;
    QTest::newRow("too short") << record.left(40) << false;
    QTest::newRow("too long") << (record + QByteArray(4, '\0')) << false;
    QByteArray wrongLength = record;
    wrongLength[0] = 40;
    QTest::newRow("length field not 44") << wrongLength << false;
  }
  void PlacementRecordsOfTheWrongShapeAreIgnored() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    WriteValue("dlg148", bytes.constData(), static_cast<uint32_t>(bytes.size()), kSettingBinary);
    QCOMPARE(ReadPlacement(kTemplateAbout).has_value(), accepted);
    ProgramWindow* window = OpenWindow(kTemplateAbout, true, {}, false);
    QVERIFY(window && window->isVisible());
  }

  // All 1500 lines are written from another thread and posted to the window. The list ends with
  // the last line and holds exactly kLogMaxLines entries, so older lines were dropped. Closing
  // only hides the window, which stays in the table as the same window.
  void ProgramLogHidesOnCloseAndTakesLinesFromAnyThread() {
    auto* log = static_cast<ProgramLogWindow*>(OpenWindow(kTemplateProgramLog, false));
    QVERIFY(log && log->isHidden());
    std::thread writer([] {
      for (int i = 0; i < 1500; ++i) Log("line %d from a device thread", i);
    });
    writer.join();
    QTRY_VERIFY(log->List()->count() > 0 &&
                log->List()->item(log->List()->count() - 1)->text().endsWith("line 1499 from a device thread"));
    QCOMPARE(log->List()->count(), static_cast<int>(kLogMaxLines));
    log->show();
    log->close();
    QVERIFY(log->isHidden());
    QCOMPARE(FindWindowByTemplate(kTemplateProgramLog), log);
  }

  // Each window kind maps to a page in a help directory beside the program; kinds without a page
  // of their own get the index page.
  void HelpPagesAreLookedUpBesideTheProgram() {
    QVERIFY(HelpPagePath(kTemplateCallerLog).endsWith("/help/caller_log.htm"));
    QVERIFY(HelpPagePath(kTemplateSetPopups).endsWith("/help/index.htm"));
    QVERIFY(HelpPagePath(kTemplateActionEditor).endsWith("/help/editor.htm"));
    // No such page shipped: nothing happens.
    QVERIFY(!ShowHelp(kTemplateSetDialogic));
  }

  // With all four values zero each gesture has its default command. A stored value replaces the
  // default, while zero falls back to it.
  void TrayGesturesReadTheirSettings() {
    QCOMPARE(TrayGestureCommand(kLeftClick), static_cast<int>(kCommandDeviceStatus));
    QCOMPARE(TrayGestureCommand(kRightClick), static_cast<int>(kCommandShowTrayMenu));
    QCOMPARE(TrayGestureCommand(kLeftDoubleClick), static_cast<int>(kCommandCallerLog));
    QCOMPARE(TrayGestureCommand(kRightDoubleClick), static_cast<int>(kCommandProgramLog));
    SetDword("tray1", 305);
    SetDword("tray3", 0);  // "Ignore" stands for the default
    QCOMPARE(TrayGestureCommand(kLeftClick), static_cast<int>(kCommandPhoneBook));
    QCOMPARE(TrayGestureCommand(kLeftDoubleClick), static_cast<int>(kCommandCallerLog));
  }

  // A single click runs its command only after the double-click interval, so nothing has opened
  // right after the events are processed. Restarting the services closes that window. A double
  // click that follows the trigger within the interval cancels the pending single click: the
  // Program Log opens, and About still has not opened after waiting past the interval.
  void SingleClickWaitsForTheDoubleClickTime() {
    SetDword("tray1", kCommandAbout);
    SetDword("tray3", kCommandProgramLog);
    TrayIcon tray(false);
    tray.OnActivated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    QVERIFY(!FindWindowByTemplate(kTemplateAbout));
    QTRY_VERIFY(FindWindowByTemplate(kTemplateAbout));

    testing::StopUiServices();
    testing::StartUiServices();
    tray.OnActivated(QSystemTrayIcon::Trigger);
    tray.OnActivated(QSystemTrayIcon::DoubleClick);
    QTRY_VERIFY(FindWindowByTemplate(kTemplateProgramLog));
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    QVERIFY(!FindWindowByTemplate(kTemplateAbout));
  }

  // Both double clicks run their command, through the events the window system sends, and
  // neither runs the single click's command as well.
  void DoubleClicksOnTheIconRunTheirCommands_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("expected");
    QTest::newRow("right, quick") << int(Qt::RightButton) << 60 << int(kTemplateAbout);
    QTest::newRow("right, slower") << int(Qt::RightButton) << 120 << int(kTemplateAbout);
    QTest::newRow("left") << int(Qt::LeftButton) << 60 << int(kTemplateProgramLog);
  }
  void DoubleClicksOnTheIconRunTheirCommands() {
    QFETCH(int, button);
    QFETCH(int, gapMs);
    QFETCH(int, expected);
    SetDword("tray1", kCommandPhoneBook);
    SetDword("tray2", kCommandDeviceStatus);
    SetDword("tray3", kCommandProgramLog);
    SetDword("tray4", kCommandAbout);
    TrayIcon tray(false);
    X11TrayWidget widget(&tray);
    tray.WatchIconWidget(&widget);
    DoubleClick(&widget, static_cast<Qt::MouseButton>(button), gapMs);
    QTRY_VERIFY(FindWindowByTemplate(static_cast<uint32_t>(expected)));
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    QVERIFY(!FindWindowByTemplate(kTemplateDeviceStatus));
    QVERIFY(!FindWindowByTemplate(kTemplatePhoneBook));
  }

  // The icon and its tooltip carry the count of new messages, which follows the state file.
  void TheIconCountsNewMessages() {
    // The count follows the state file: adding two messages shows 2 and a changed icon, and
    // marking one heard goes back to 1, with the singular wording. Changes are awaited for up to 5
    // s.
    TrayIcon tray(false);
    QCOMPARE(tray.NewMessagesShown(), size_t{0});
    QCOMPARE(tray.ToolTip(), QStringLiteral("Tarvolin v1.3"));
    const QImage plain = tray.CurrentIcon().pixmap(32, 32).toImage();
    NewMessages state = NewMessages::ForDataDirectory();
    std::string error;
    QVERIFY(state.Add({"/rec/a.wav", "/rec/b.wav"}, &error));
    QTRY_COMPARE_WITH_TIMEOUT(tray.NewMessagesShown(), size_t{2}, 5000);
    QCOMPARE(tray.ToolTip(), QStringLiteral("Tarvolin v1.3 - 2 new messages"));
    QVERIFY(tray.CurrentIcon().pixmap(32, 32).toImage() != plain);
    QVERIFY(state.MarkHeard("/rec/a.wav", &error));
    QTRY_COMPARE_WITH_TIMEOUT(tray.NewMessagesShown(), size_t{1}, 5000);
    QCOMPARE(tray.ToolTip(), QStringLiteral("Tarvolin v1.3 - 1 new message"));
  }

  // The Program Log, opened hidden at start, comes back at the place and size it had.
  void TheProgramLogComesBackAtItsPlace() {
    // The edges 400..1000 and 300..700 give a 600 by 400 window at 400,300. The log starts hidden,
    // and the command shows it with that geometry.
    WindowPlacement saved;
    saved.show = kShowNormal;
    saved.left = 400, saved.top = 300, saved.right = 1000, saved.bottom = 700;
    SavePlacement(kTemplateProgramLog, saved);
    ProgramWindow* log = OpenProgramLogAtStart();
    QVERIFY(log && log->isHidden());
    ExecuteWindowCommand(kCommandProgramLog);
    QVERIFY(log->isVisible());
    QCOMPARE(log->geometry(), QRect(400, 300, 600, 400));
  }

  // Exit with Shift held ends nothing; without it the quit flag is set and the last log line
  // reports the exit.
  void TrayExitEndsTheProgramUnlessShiftIsHeld() {
    TrayIcon tray(false);
    tray.Exit(true);
    QCOMPARE(QuitRequested.load(), 0);
    tray.Exit(false);
    QCOMPARE(QuitRequested.load(), 1);
    const std::vector<std::string> lines = ProgramLogLines();
    QVERIFY(!lines.empty() && QString::fromStdString(lines.back()).endsWith("Exit application."));
  }
};

TARVOLIN_UI_TEST(WindowTableTest)

#include "window_table_test.moc"
