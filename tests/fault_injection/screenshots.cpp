#include "fault_injection/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include "app/crash_dialog.h"
#include "app/desktop.h"
#include "ui/crash_report_dialog.h"
#include "ui/program_window.h"
#include "ui/settings_window.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

constexpr int kMaxPopupPictures = 12;

QString FileNameOf(const QString& title) {
  QString name = title.toLower();
  name.replace(' ', '-');
  return name;
}

}  // namespace

QString ScreenshotFolder() { return qEnvironmentVariable("TARVOLIN_SCREENSHOT_DIR"); }

namespace {

// Runs as the application object is made: in a desktop run (not the crash reporter's
// dialog), the taker lives as long as the application.
void StartScreenshotsWithApplication() {
  if (!DesktopRunning() || ScreenshotFolder().isEmpty()) return;
  auto* taker = new ScreenshotTaker(ScreenshotFolder());
  taker->setParent(QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartScreenshotsWithApplication)

ScreenshotTaker::ScreenshotTaker(const QString& folder) : folder_(folder) {
  QDir().mkpath(folder_);
  connect(&timer_, &QTimer::timeout, this, &ScreenshotTaker::TakeAll);
  timer_.start(1000);
  QTimer::singleShot(0, this, &ScreenshotTaker::OpenEveryWindow);
}

void ScreenshotTaker::OpenEveryWindow() {
  // Placed in a loose cascade so that the screen picture shows a little of each.
  int step = 0;
  for (uint32_t kind : {kTemplateCallerLog, kTemplatePhoneBook, kTemplateActionEditor,
                        kTemplateSettings, kTemplateSoundPlayer, kTemplateProgramLog,
                        kTemplateDeviceStatus, kTemplateAbout}) {
    // The editor shows the shipped answering machine rather than an empty script.
    const QByteArray data = kind == kTemplateActionEditor ? QByteArray("answering-machine") : QByteArray();
    if (ProgramWindow* window = OpenWindow(kind, true, data, true)) {
      window->move(40 + 60 * step, 30 + 40 * step);
      ++step;
    }
  }
  SaveCrashDialogPicture();
}

void ScreenshotTaker::SaveCrashDialogPicture() {
  // The reporter's dialog with a made-up report, opened and closed again at once.
  CrashDialogInfo info;
  info.crashCount = 2;
  info.title = CrashDialogTitle(info.crashCount);
  info.headline = CrashDialogHeadline();
  // A sample in the report's layout; the real text comes from the reporter.
  info.reportText =
      "Execption In Module: /usr/bin/tarvolin\n"
      "Application: /usr/bin/tarvolin\n"
      "Exception Code: 0xB\n"
      "Exception Description: SIGSEGV (SEGV_MAPERR)\n"
      "Exception Address: 0x00000010\n"
      "Exception Flags: 0x1\n"
      "Exception Information [0]: 0x00000000\n"
      "Exception Information [1]: 0x00000010\n"
      "\nProcessor: 0x9\nNumber Of Processors: 2\n"
      "Operating System: 6.1 buind 0 \"Linux 6.1.0\"\n\n"
      "\n-- Modules --\n\nFullPath: /usr/bin/tarvolin\nBaseAddress: 0x00400000\n"
      "ImageSize: 0x002A0000\nFileVersion: 0.0.0.0\nProductVersion: 0.0.0.0\n"
      "\n-- Stacks --\n#0  0x0000000000412345 in TarvolinTestFault ()\n";
  info.corePath = "/tmp/qolvix.core";
  CrashReportDialog dialog(info);
  dialog.StopCountdown();
  dialog.show();
  dialog.MoreButton()->click();
  dialog.grab().save(folder_ + "/crash-report.png");
  dialog.reject();
}

void ScreenshotTaker::SaveSettingsPages(SettingsWindow* settings) {
  // Every page in turn ("settings-<page>.png"), then back to the page that was shown.
  QTreeWidgetItem* shown = settings->Tree()->currentItem();
  for (QTreeWidgetItemIterator it(settings->Tree()); *it; ++it) {
    const QString caption = (*it)->text(0);
    if (!settings->SelectPage(caption)) continue;
    settings->grab().save(folder_ + "/settings-" + FileNameOf(caption) + ".png");
  }
  if (shown) settings->Tree()->setCurrentItem(shown);
}

void ScreenshotTaker::TakeAll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    if (auto* window = qobject_cast<ProgramWindow*>(widget)) {
      widget->grab().save(folder_ + "/" + FileNameOf(QString::fromUtf8(TemplateTitle(window->TemplateId()))) + ".png");
      if (auto* settings = qobject_cast<SettingsWindow*>(widget)) SaveSettingsPages(settings);
      continue;
    }
    // Popups: one picture per text they showed.
    if ((widget->windowFlags() & Qt::WindowStaysOnTopHint) && !popup_texts_.contains(widget->windowTitle()) &&
        popup_texts_.size() < kMaxPopupPictures) {
      popup_texts_.insert(widget->windowTitle());
      widget->grab().save(folder_ + QStringLiteral("/popup-%1.png").arg(popup_texts_.size()));
    }
  }
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(folder_ + "/screen.png");
}

}  // namespace tarvolin::ui
