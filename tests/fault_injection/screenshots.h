// Pictures of the desktop for the documentation: with TARVOLIN_SCREENSHOT_DIR set, the
// desktop run opens every window and saves a picture of each, of every popup state it
// sees and of the whole screen, into that folder, once a second. Only the test program's
// desktop module (tarvolin-desktop-test.so) carries this; it starts with the application
// object of a desktop run.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace tarvolin::ui {

class SettingsWindow;

class ScreenshotTaker : public QObject {
  Q_OBJECT

 public:
  explicit ScreenshotTaker(const QString& folder);
  // Saves what is on the screen now.
  void TakeAll();

 private:
  void OpenEveryWindow();
  void SaveCrashDialogPicture();
  void SaveSettingsPages(SettingsWindow* settings);

  QString folder_;
  QTimer timer_;
  QSet<QString> popup_texts_;
};

// The folder named by TARVOLIN_SCREENSHOT_DIR, or empty.
QString ScreenshotFolder();

}  // namespace tarvolin::ui
