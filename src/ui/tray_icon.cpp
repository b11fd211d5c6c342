#include "ui/tray_icon.h"

#include <QApplication>
#include <QCursor>

#include "app/desktop.h"
#include "app/startup.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device_manager.h"
#include "ui/app_icons.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

int TrayGestureCommand(int gesture) {
  static constexpr int kDefaults[] = {kCommandDeviceStatus, kCommandShowTrayMenu,
                                      kCommandCallerLog, kCommandProgramLog};
  if (gesture < 0 || gesture > 3) return 0;
  std::string name = "tray" + std::to_string(gesture + 1);
  uint32_t stored = GetDword(name.c_str(), 0);
  if (stored < 1 || stored > 0x7fffffff) return kDefaults[gesture];
  return static_cast<int>(stored);
}

TrayIcon::TrayIcon(bool startScans) {
  for (int command : kWindowMenuCommands) {
    QAction* action = menu_.addAction(QString::fromUtf8(CommandText(command)));
    connect(action, &QAction::triggered, this, [command] { ExecuteWindowCommand(command); });
  }
  QAction* help = menu_.addAction(tr("Help"));
  connect(help, &QAction::triggered, this, [] { ShowHelp(0); });
  menu_.addSeparator();
  QAction* exit = menu_.addAction(tr("Exit"));
  connect(exit, &QAction::triggered, this, [this] { Exit(ShiftHeld()); });

  const int wait = QApplication::doubleClickInterval() + 2;
  for (QTimer* timer : {&left_timer_, &right_timer_}) {
    timer->setSingleShot(true);
    timer->setInterval(wait);
  }
  connect(&left_timer_, &QTimer::timeout, this, [this] { RunGesture(kLeftClick); });
  connect(&right_timer_, &QTimer::timeout, this, [this] { RunGesture(kRightClick); });

  retry_timer_.setInterval(1000);
  connect(&retry_timer_, &QTimer::timeout, this, &TrayIcon::AddIcon);

  SetTrayMenuHandler([this] { ShowMenu(); });
  AddIcon();

  if (startScans) {
    scan_timer_.setSingleShot(true);
    connect(&scan_timer_, &QTimer::timeout, this, &TrayIcon::OnScanTimer);
    scan_timer_.start(static_cast<int>(FirstPortScanDelayMs()));
  }
}

TrayIcon::~TrayIcon() { SetTrayMenuHandler(nullptr); }

void TrayIcon::AddIcon() {
  icon_.reset();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // No notification area (yet): try again every second; the program runs on.
    if (!retry_timer_.isActive()) retry_timer_.start();
    return;
  }
  retry_timer_.stop();
  icon_ = std::make_unique<QSystemTrayIcon>(MakeIcon(Picture::kProgram));
  icon_->setToolTip(QStringLiteral("Tarvolin v1.3"));
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
  icon_->show();
}

bool TrayIcon::IconShown() const { return icon_ && icon_->isVisible(); }

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      left_timer_.start();
      break;
    case QSystemTrayIcon::DoubleClick:
      left_timer_.stop();
      RunGesture(kLeftDoubleClick);
      break;
    case QSystemTrayIcon::Context:
      // Qt reports every right press the same way: a second one within the double-click
      // time is the right double click.
      if (right_timer_.isActive()) {
        right_timer_.stop();
        RunGesture(kRightDoubleClick);
      } else {
        right_timer_.start();
      }
      break;
    default:
      break;
  }
}

void TrayIcon::RunGesture(int gesture) {
  const int command = TrayGestureCommand(gesture);
  // Posted, as a menu command would be.
  QTimer::singleShot(0, this, [command] { ExecuteWindowCommand(command); });
}

void TrayIcon::ShowMenu() { menu_.popup(QCursor::pos()); }

void TrayIcon::Exit(bool shiftHeld) {
  Log("Exit application.");
  if (shiftHeld) {
    // The icon goes and comes back; the program runs on.
    icon_.reset();
    QTimer::singleShot(1000, this, &TrayIcon::AddIcon);
    return;
  }
  QuitRequested = 1;
  QCoreApplication::quit();
}

void TrayIcon::OnScanTimer() {
  StartPortScan();
  scan_timer_.start(static_cast<int>(PortScanRepeatMs()));
}

}  // namespace tarvolin::ui
