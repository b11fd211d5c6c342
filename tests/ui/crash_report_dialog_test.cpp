// The crash reporter's dialog: its texts, the check boxes, the countdown on "Ignore", the
// ways it closes and what each one chooses, the report pane and saving the core file.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/crash_dialog.h"
#include "ui/crash_report_dialog.h"
#include "ui_test.h"

using namespace tarvolin;
using namespace tarvolin::ui;

namespace {

// The title and headline come from the same functions the program uses. A report path is set only
// when there is report text, and corePath defaults to empty, which leaves Save Dump As disabled.
CrashDialogInfo SampleInfo(int crashCount, const std::string& reportText, const std::string& corePath = "") {
  CrashDialogInfo info;
  info.crashCount = crashCount;
  info.title = CrashDialogTitle(crashCount);
  info.headline = CrashDialogHeadline();
  info.reportText = reportText;
  info.reportPath = reportText.empty() ? "" : "/tmp/report.txt";
  info.corePath = corePath;
  return info;
}

// Clicks the box's square, where a user clicks it (the widget is wider than its text).
void ClickBox(QCheckBox* box) {
  // The indicator rectangle comes from the box's own style, so the click lands on the square
  // whatever the style.
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, square.center());
}

// '&' marks a mnemonic and is stripped before texts are compared.
QString Plain(const QAbstractButton* button) { return button->text().remove('&'); }

// Reads in binary, so bytes such as the NUL in the test core survive.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class CrashReportDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void TextsAndTitleWithTheCrashCount() {
    CrashReportDialog first(SampleInfo(1, "report"));
    // A count of 1 gives the plain title; a count of 2 appends "  [2]".
    QCOMPARE(first.windowTitle(), QStringLiteral("Tarvolin - Crash Report"));
    auto* headline = first.findChild<QLabel*>(QStringLiteral("headline"));
    QVERIFY(headline);
    QCOMPARE(headline->text(), QStringLiteral("Tarvolin has encountered a problem and needs your attention.  "
                                              "We are sorry for the inconvenience."));
    QCOMPARE(Plain(first.SendReportBox()), QStringLiteral("Send crash report"));
    QCOMPARE(Plain(first.SendDumpBox()), QStringLiteral("Send minidump of memory (optional)"));
    QCOMPARE(Plain(first.IgnoreButton()), QStringLiteral("Ignore"));
    QCOMPARE(Plain(first.AbortButton()), QStringLiteral("Abort the program"));
    QCOMPARE(Plain(first.SaveButton()), QStringLiteral("Save Dump As..."));
    QCOMPARE(Plain(first.MoreButton()), QStringLiteral("More Information"));
    QVERIFY(first.windowFlags() & Qt::WindowStaysOnTopHint);

    CrashReportDialog second(SampleInfo(2, "report"));
    QCOMPARE(second.windowTitle(), QStringLiteral("Tarvolin - Crash Report  [2]"));
  }

  void MinidumpBoxFollowsSendReport() {
    CrashReportDialog dialog(SampleInfo(1, "report"));
    dialog.show();
    // The report box starts checked, and the dump box is enabled only while the report box stays
    // checked.
    QVERIFY(dialog.SendReportBox()->isChecked());
    QVERIFY(dialog.SendDumpBox()->isEnabled());
    ClickBox(dialog.SendReportBox());
    QVERIFY(!dialog.SendReportBox()->isChecked());
    QVERIFY(!dialog.SendDumpBox()->isEnabled());
    ClickBox(dialog.SendReportBox());
    QVERIFY(dialog.SendDumpBox()->isEnabled());
    dialog.StopCountdown();
  }

  // Left alone, the dialog counts down from 60 after 5 s and closes as "Ignore" at the tick
  // that shows 0, 66 s after it opened; the report is sent as the box says.
  void CountdownEndsAsIgnore() {
    // Tick is called by hand, once per second. Ticks 1 to 5 keep "Ignore"; from tick 6 the label
    // shows 66 minus the tick. So tick 65 shows 1, and tick 66 closes the dialog.
    CrashReportDialog dialog(SampleInfo(1, "report"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    for (int second = 1; second <= 5; ++second) {
      dialog.Tick();
      QCOMPARE(Plain(dialog.IgnoreButton()), QStringLiteral("Ignore"));
    }
    dialog.Tick();
    QCOMPARE(Plain(dialog.IgnoreButton()), QStringLiteral("Ignore [60]"));
    for (int second = 7; second <= 65; ++second) dialog.Tick();
    QCOMPARE(Plain(dialog.IgnoreButton()), QStringLiteral("Ignore [1]"));
    QCOMPARE(finished.count(), 0);
    dialog.Tick();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog.Result().verdict, CrashVerdict::kIgnore);
    // sendReport follows the report box, which starts checked.
    QVERIFY(dialog.Result().sendReport);
    QVERIFY(!dialog.Result().sendCore);  // no one asked for the memory
  }

  // The memory goes with the report only when the user checked its box and closed the
  // dialog: never by default, never by the countdown.
  void TheMemoryIsSentOnlyWhenAsked() {
    {
      CrashReportDialog dialog(SampleInfo(1, "report"));
      dialog.show();
      // The dump box starts unchecked.
      QVERIFY(!dialog.SendDumpBox()->isChecked());
      QTest::mouseClick(dialog.IgnoreButton(), Qt::LeftButton);
      QVERIFY(dialog.Result().sendReport);
      QVERIFY(!dialog.Result().sendCore);
    }
    {
      CrashReportDialog dialog(SampleInfo(1, "report"));
      dialog.show();
      ClickBox(dialog.SendDumpBox());
      QTest::mouseClick(dialog.IgnoreButton(), Qt::LeftButton);
      QVERIFY(dialog.Result().sendCore);
    }
    {
      CrashReportDialog dialog(SampleInfo(1, "report"));
      dialog.show();
      // setChecked works while the dump box is still enabled. Unchecking the report box afterwards
      // disables it, and the result carries no core.
      dialog.SendDumpBox()->setChecked(true);
      ClickBox(dialog.SendReportBox());  // no report: no memory either
      QTest::mouseClick(dialog.IgnoreButton(), Qt::LeftButton);
      QVERIFY(!dialog.Result().sendCore);
    }
  }

  void ClickStopsTheCountdownForGood() {
    // Empty report text leaves More Information disabled.
    CrashReportDialog dialog(SampleInfo(1, ""));
    dialog.show();
    for (int second = 1; second <= 8; ++second) dialog.Tick();
    // Tick 8 already shows a number, so the countdown is running at the time of the click.
    QVERIFY(Plain(dialog.IgnoreButton()).startsWith(QStringLiteral("Ignore [")));
    // A click on a disabled button is still a click in the dialog.
    QVERIFY(!dialog.MoreButton()->isEnabled());
    QTest::mouseClick(dialog.MoreButton(), Qt::LeftButton);
    QVERIFY(dialog.CountdownStopped());
    QCOMPARE(Plain(dialog.IgnoreButton()), QStringLiteral("Ignore"));
    // Ticks 9 to 80 pass 66, yet the dialog stays open with the plain label.
    for (int second = 9; second <= 80; ++second) dialog.Tick();
    QVERIFY(dialog.isVisible());
    QCOMPARE(Plain(dialog.IgnoreButton()), QStringLiteral("Ignore"));
    dialog.reject();
  }

  // Every way of closing, with "Send crash report" checked: Escape never sends.
  void ClosingChoosesVerdictAndMail_data() {
    // abort says whether the verdict must be kAbort; send is the expected sendReport.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<bool>("send");
    QTest::newRow("Ignore button") << "ignore" << false << true;
    QTest::newRow("Abort button") << "abort" << true << true;
    QTest::newRow("close box") << "close" << false << true;
    QTest::newRow("Escape") << "escape" << false << false;
  }
  void ClosingChoosesVerdictAndMail() {
    QFETCH(QString, how);
    QFETCH(bool, abort);
    QFETCH(bool, send);
    CrashReportDialog dialog(SampleInfo(1, "report"));
    dialog.show();
    // Waiting for exposure lets the clicks and the Escape key reach a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.SendReportBox()->isChecked());
    if (how == "ignore") QTest::mouseClick(dialog.IgnoreButton(), Qt::LeftButton);
    if (how == "abort") QTest::mouseClick(dialog.AbortButton(), Qt::LeftButton);
    if (how == "close") QVERIFY(dialog.close());
    if (how == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.Result().verdict == CrashVerdict::kAbort, abort);
    QCOMPARE(dialog.Result().sendReport, send);
    if (how == "escape") QVERIFY(!dialog.SendReportBox()->isChecked());
  }

  void UncheckedReportIsNotSent() {
    CrashReportDialog dialog(SampleInfo(1, "report"));
    dialog.show();
    // With the report box unchecked, even Abort sends no report.
    ClickBox(dialog.SendReportBox());
    QTest::mouseClick(dialog.AbortButton(), Qt::LeftButton);
    QCOMPARE(dialog.Result().verdict, CrashVerdict::kAbort);
    QVERIFY(!dialog.Result().sendReport);
  }

  void MoreInformationShowsTheReport() {
    const std::string text = "Application: /usr/bin/tarvolin\nException Description: SIGSEGV (SEGV_MAPERR)\n";
    CrashReportDialog dialog(SampleInfo(1, text));
    dialog.show();
    QVERIFY(dialog.MoreButton()->isEnabled());
    // The pane starts hidden. More toggles it, and it shows the report text unchanged and
    // read-only.
    QVERIFY(!dialog.DetailsPane()->isVisible());
    QTest::mouseClick(dialog.MoreButton(), Qt::LeftButton);
    QVERIFY(dialog.DetailsPane()->isVisible());
    QVERIFY(dialog.DetailsPane()->isReadOnly());
    QCOMPARE(dialog.DetailsPane()->toPlainText(), QString::fromStdString(text));
    QTest::mouseClick(dialog.MoreButton(), Qt::LeftButton);
    QVERIFY(!dialog.DetailsPane()->isVisible());
    QTest::mouseClick(dialog.MoreButton(), Qt::LeftButton);
    QVERIFY(dialog.DetailsPane()->isVisible());
    dialog.reject();
  }

  void WithoutReportMoreInformationIsDisabled() {
    CrashReportDialog dialog(SampleInfo(1, ""));
    QVERIFY(!dialog.MoreButton()->isEnabled());
    QVERIFY(!dialog.SaveButton()->isEnabled());  // no core file either
  }

  void SaveDumpAsCopiesTheCoreFile() {
    const std::filesystem::path folder = std::filesystem::path(testing::UiTestHome()) / "crash-save";
    std::filesystem::create_directories(folder);
    const std::string core = (folder / "qolvix.core").string();
    const std::string target = (folder / "saved.core").string();
    // The core holds 10 bytes with a NUL in the middle. The target already holds a longer text, so
    // an incomplete overwrite would leave its tail.
    std::ofstream(core, std::ios::binary) << std::string("core\0bytes", 10);
    std::ofstream(target) << "an older, longer file that must be replaced completely";

    CrashReportDialog dialog(SampleInfo(1, "report", core));
    dialog.show();
    int asked = 0;
    QString answer = QString::fromStdString(target);
    // The asker answers only when called with the dialog as parent and a suggested name ending in
    // the core file's name; otherwise it returns an empty string. It counts its calls in asked.
    dialog.SetSavePathAsker([&](QWidget* parent, const QString& suggested) {
      ++asked;
      if (parent != &dialog || !suggested.endsWith(QStringLiteral("qolvix.core"))) return QString();
      return answer;
    });
    QVERIFY(dialog.SaveButton()->isEnabled());
    QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(ReadAll(target), std::string("core\0bytes", 10));
    QVERIFY(dialog.isVisible());  // saving does not close the dialog

    // Cancelled: nothing is written.
    std::filesystem::remove(target);
    // An empty answer counts as cancel, so the removed target must not reappear.
    answer.clear();
    QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
    QCOMPARE(asked, 2);
    QVERIFY(!std::filesystem::exists(target));
    dialog.reject();
  }
};

TARVOLIN_UI_TEST(CrashReportDialogTest)
#include "crash_report_dialog_test.moc"
