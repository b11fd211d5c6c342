/*
 * Puts the program's icon in the notification area and turns clicks on it into window commands.
 * Single clicks wait on a timer for the double-click time so that a double click can cancel them,
 * and a right double click is pieced together from two Context reports, one of them made by the
 * application-wide event filter. Each resolved gesture is looked up in the "tray1" to "tray4"
 * settings and posted to ExecuteWindowCommand. The icon is rebuilt while no notification area
 * exists and after Exit with Shift. It carries a red badge with the new-message count, which is
 * polled once a second.
 */
#include "ui/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "app/desktop.h"
#include "app/startup.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "devices/device_manager.h"
#include "ui/app_icons.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

// Gesture n reads setting "tray<n+1>". A stored 0, also the value when the setting is missing, or
// a value above the largest positive int gives the default. Example: gesture 2, the left double
// click, with no "tray3" gives kCommandCallerLog.
int TrayGestureCommand(int gesture) {
  static constexpr int kDefaults[] = {kCommandDeviceStatus, kCommandShowTrayMenu,
                                      kCommandCallerLog, kCommandProgramLog};
  // Out-of-range gestures give 0.
  if (gesture < 0 || gesture > 3) return 0;
  std::string name = "tray" + std::to_string(gesture + 1);
  uint32_t stored = GetDword(name.c_str(), 0);
  if (stored < 1 || stored > 0x7fffffff) return kDefaults[gesture];
  return static_cast<int>(stored);
}

TrayIcon::TrayIcon(bool startScans) {
  // The menu follows kWindowMenuCommands; Help and Exit come after.
  for (int command : kWindowMenuCommands) {
    QAction* action = menu_.addAction(QString::fromUtf8(CommandText(command)));
    connect(action, &QAction::triggered, this, [command] { ExecuteWindowCommand(command); });
  }
  QAction* help = menu_.addAction(tr("Help"));
  connect(help, &QAction::triggered, this, [] { ShowHelp(0); });
  menu_.addSeparator();
  QAction* exit = menu_.addAction(tr("Exit"));
  // ShiftHeld is read when Exit is chosen, not when the menu opens.
  connect(exit, &QAction::triggered, this, [this] { Exit(ShiftHeld()); });

  // Two milliseconds past the double-click interval, so the second click of a double click arrives
  // before the single-click timer fires.
  const int wait = QApplication::doubleClickInterval() + 2;
  for (QTimer* timer : {&left_timer_, &right_timer_}) {
    timer->setSingleShot(true);
    timer->setInterval(wait);
  }
  connect(&left_timer_, &QTimer::timeout, this, [this] { RunGesture(kLeftClick); });
  connect(&right_timer_, &QTimer::timeout, this, [this] { RunGesture(kRightClick); });

  // Repeating, not single-shot: AddIcon is tried each second until it finds a notification area.
  retry_timer_.setInterval(1000);
  connect(&retry_timer_, &QTimer::timeout, this, &TrayIcon::AddIcon);

  // Lets other code open this menu; the destructor clears it.
  SetTrayMenuHandler([this] { ShowMenu(); });
  // Installed on the application, so eventFilter also sees events of the tray's own widget.
  qApp->installEventFilter(this);
  messages_ = std::make_unique<NewMessages>(NewMessages::ForDataDirectory());
  // The count is read before AddIcon, so the first icon already shows the badge.
  new_messages_ = messages_->Count();
  messages_timer_.setInterval(1000);
  connect(&messages_timer_, &QTimer::timeout, this, [this] {
    // The count is read again only when the state has changed.
    if (messages_->Changed()) RefreshNewMessages();
  });
  messages_timer_.start();
  AddIcon();

  if (startScans) {
    scan_timer_.setSingleShot(true);
    connect(&scan_timer_, &QTimer::timeout, this, &TrayIcon::OnScanTimer);
    // The first scan comes after FirstPortScanDelayMs; OnScanTimer schedules the rest.
    scan_timer_.start(static_cast<int>(FirstPortScanDelayMs()));
  }
}

TrayIcon::~TrayIcon() {
  // Both registrations are undone, so neither the filter nor the menu handler reaches a destroyed
  // object.
  qApp->removeEventFilter(this);
  SetTrayMenuHandler(nullptr);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  // Only right-button double clicks on the watched widget or on a QSystemTrayIconSys widget are
  // taken.
  if (event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
      (watched == watched_ || watched->inherits("QSystemTrayIconSys"))) {
    // The second right press of a double click: what Qt would have reported as a press.
    OnActivated(QSystemTrayIcon::Context);
    // Returning true eats the event, so no other handler sees it.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QString TrayIcon::ToolTip() const {
  // The tooltip shows any count in full, unlike the badge, which stops at "99+".
  if (new_messages_ == 0) return QStringLiteral("Tarvolin v1.3");
  return new_messages_ == 1 ? tr("Tarvolin v1.3 - 1 new message")
                            : tr("Tarvolin v1.3 - %1 new messages").arg(new_messages_);
}

QIcon TrayIcon::CurrentIcon() const {
  const QIcon base = MakeIcon(Picture::kProgram);
  if (new_messages_ == 0) return base;
  // The count on a red badge in the lower right corner of the program's picture.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    // Sizes the base icon cannot provide are skipped; scaled() forces the requested size when
    // pixmap() returned a smaller one.
    QPixmap pixmap = base.pixmap(size, size);
    if (pixmap.isNull()) continue;
    pixmap = pixmap.scaled(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString text = new_messages_ > 99 ? QStringLiteral("99+") : QString::number(new_messages_);
    // Badge width is 5/8 of the side, plus 1/8 for two or more characters. Example: size 16 with
    // count 3 gives a 10 by 10 badge at (6, 6); size 32 with "99+" gives 24 by 20 at (8, 12).
    const int badge = size * 5 / 8 + (text.size() > 1 ? size / 8 : 0);
    const QRect rect(size - badge, size - size * 5 / 8, badge, size * 5 / 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd0, 0x10, 0x10));
    painter.drawRoundedRect(rect, size / 5.0, size / 5.0);
    QFont font = painter.font();
    font.setBold(true);
    // The text shrinks by 1/8 of the side for "99+" and never goes below 7 pixels; at size 32 that
    // is 14 or 10.
    font.setPixelSize(std::max(7, size * 7 / 16 - (text.size() > 2 ? size / 8 : 0)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void TrayIcon::RefreshNewMessages() { SetNewMessages(messages_->Count()); }

void TrayIcon::SetNewMessages(size_t count) {
  // An unchanged count skips redrawing.
  if (count == new_messages_) return;
  new_messages_ = count;
  // Without an icon the count is only kept; AddIcon uses it when the icon is made.
  if (!icon_) return;
  icon_->setIcon(CurrentIcon());
  icon_->setToolTip(ToolTip());
}

void TrayIcon::AddIcon() {
  // Any old icon is dropped first, so each call starts afresh.
  icon_.reset();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // No notification area (yet): try again every second; the program runs on.
    if (!retry_timer_.isActive()) retry_timer_.start();
    return;
  }
  // The retry loop stops once the area exists.
  retry_timer_.stop();
  icon_ = std::make_unique<QSystemTrayIcon>(CurrentIcon());
  icon_->setToolTip(ToolTip());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
  icon_->show();
}

bool TrayIcon::IconShown() const { return icon_ && icon_->isVisible(); }

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      // Each press restarts the timer; it runs the single click unless a DoubleClick stops it
      // first.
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
  // With a zero-delay single shot, the command runs from the event loop after the click handling
  // returns.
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
    // A second later AddIcon makes a new icon.
    QTimer::singleShot(1000, this, &TrayIcon::AddIcon);
    return;
  }
  QuitRequested = 1;
  QCoreApplication::quit();
}

void TrayIcon::OnScanTimer() {
  StartPortScan();
  // The single-shot timer is restarted here, so scans repeat every PortScanRepeatMs, read afresh
  // each time.
  scan_timer_.start(static_cast<int>(PortScanRepeatMs()));
}

}  // namespace tarvolin::ui
