/*
 * Puts the program into a picture-taking run. ScreenshotTaker opens each window kind once the
 * event loop runs. Then, every second, it saves into one folder a picture of each visible program
 * window, each new stay-on-top popup and the whole primary screen. ScreenshotFolder reads that
 * folder from TARVOLIN_SCREENSHOT_DIR.
 */
#include "ui/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "ui/program_window.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

namespace {

constexpr int kMaxPopupPictures = 12;

// Lower-cases the title and turns spaces into dashes, so "Phone Book" becomes "phone-book" and
// each tick overwrites the same file for that window.
QString FileNameOf(const QString& title) {
  QString name = title.toLower();
  name.replace(' ', '-');
  return name;
}

}  // namespace

QString ScreenshotFolder() { return qEnvironmentVariable("TARVOLIN_SCREENSHOT_DIR"); }

ScreenshotTaker::ScreenshotTaker(const QString& folder) : folder_(folder) {
  QDir().mkpath(folder_);
  connect(&timer_, &QTimer::timeout, this, &ScreenshotTaker::TakeAll);
  timer_.start(1000);
  // Deferred with a zero timeout so the windows open once the event loop runs, after the
  // constructor has returned.
  QTimer::singleShot(0, this, &ScreenshotTaker::OpenEveryWindow);
}

void ScreenshotTaker::OpenEveryWindow() {
  // Placed in a loose cascade so that the screen picture shows a little of each.
  int step = 0;
  for (uint32_t kind : {kTemplateCallerLog, kTemplatePhoneBook, kTemplateActionEditor,
                        kTemplateSettings, kTemplateSoundPlayer, kTemplateProgramLog,
                        kTemplateDeviceStatus, kTemplateAbout}) {
    if (ProgramWindow* window = OpenWindow(kind, true, {}, true)) {
      // Each opened window is moved 60 pixels right and 40 down from the one before, so the third
      // lands at (160, 110); a kind that fails to open takes no step.
      window->move(40 + 60 * step, 30 + 40 * step);
      ++step;
    }
  }
}

void ScreenshotTaker::TakeAll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    if (auto* window = qobject_cast<ProgramWindow*>(widget)) {
      widget->grab().save(folder_ + "/" + FileNameOf(window->BaseTitle()) + ".png");
      continue;
    }
    // Popups: one picture per text they showed.
    if ((widget->windowFlags() & Qt::WindowStaysOnTopHint) && !popup_texts_.contains(widget->windowTitle()) &&
        popup_texts_.size() < kMaxPopupPictures) {
      // The title is recorded before saving, so the set's size numbers the file and the first
      // popup becomes popup-1.png; a later popup with a known title, or any beyond twelve, is not
      // pictured.
      popup_texts_.insert(widget->windowTitle());
      widget->grab().save(folder_ + QStringLiteral("/popup-%1.png").arg(popup_texts_.size()));
    }
  }
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(folder_ + "/screen.png");
}

}  // namespace tarvolin::ui
