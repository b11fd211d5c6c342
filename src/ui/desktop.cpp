/*
 * Runs the Qt event loop on the thread that calls RunDesktopLoop, setting up the desktop services
 * before it and tearing them down after it. Window commands from other threads arrive through
 * PostWindowCommand. Before the GUI is up, they are kept in pending_ under pending_lock_ and
 * replayed once it is; after the loop ends, they queue again.
 */
#include "ui/desktop.h"

#include <QApplication>
#include <QTimer>
#include <memory>

#include "app/startup.h"
#include "platform/process.h"
#include "ui/app_icons.h"
#include "ui/gui_thread.h"
#include "ui/popup_windows.h"
#include "ui/tray_icon.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

bool QtDesktop::CanRun() {
  return HasDesktop();
}

void StartDesktopServices() {
  RegisterWindowKinds();
  LoadPopupSettings();
  SetGuiAcceptsPosts(true);
  InstallDevicePopups(true);
}

// Reverses StartDesktopServices, refusing posted work before the windows close.
void StopDesktopServices() {
  InstallDevicePopups(false);
  SetGuiAcceptsPosts(false);
  CloseAllWindows();
  ClosePopups();
}

ProgramWindow* OpenProgramLogAtStart() { return OpenWindow(kTemplateProgramLog, false, {}); }

void QtDesktop::RunDesktopLoop() {
  // Static because QApplication needs argc and argv to outlive it.
  static int argc = 1;
  static char name[] = "tarvolin";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvolin"));
  QApplication::setApplicationVersion(QStringLiteral("1.3"));
  // Closing the last window does not end the loop; only QuitRequested does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(MakeIcon(Picture::kProgram));
  StartDesktopServices();
  // The Program Log exists for the whole run, hidden until asked for.
  OpenProgramLogAtStart();
  {
    // The replay and the gui_up_ switch happen under one lock, so a command posted concurrently
    // cannot run ahead of the queued ones.
    std::lock_guard<std::mutex> hold(pending_lock_);
    gui_up_ = true;
    for (int command : pending_) PostToGui([command] { ExecuteWindowCommand(command); });
    pending_.clear();
  }
  {
    TrayIcon tray(true);
    // A quit asked for before the loop ran, or by a signal, ends the loop here too.
    QTimer watch;
    // Every 500 ms this ends exec() once QuitRequested is set; a quit() without the flag just
    // re-enters exec() in the while loop below.
    QObject::connect(&watch, &QTimer::timeout, [] {
      if (QuitRequested) QCoreApplication::quit();
    });
    watch.start(500);
    while (!QuitRequested) QApplication::exec();
  }
  {
    std::lock_guard<std::mutex> hold(pending_lock_);
    gui_up_ = false;
  }
  StopDesktopServices();
}

// Only ends the current exec(); the loop exits only if QuitRequested is also set.
void QtDesktop::WakeDesktopLoop() {
  PostToGui([] { QCoreApplication::quit(); });
}

void QtDesktop::PostWindowCommand(int command) {
  std::lock_guard<std::mutex> hold(pending_lock_);
  if (!gui_up_) {
    pending_.push_back(command);
    return;
  }
  PostToGui([command] { ExecuteWindowCommand(command); });
}

}  // namespace tarvolin::ui
