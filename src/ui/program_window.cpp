/*
 * Base for the program's main windows: a titled QMainWindow that deletes itself when really
 * closed. Subclasses add their own menus, then call FinishMenus for the shared File, Window and
 * Help entries. Placement is reported and applied as left, top, exclusive right and bottom plus a
 * show state, and saved once on the first real close. Windows whose CloseOnlyHides returns true
 * just hide, unless Destroy set destroying_.
 */
#include "ui/program_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

ProgramWindow::ProgramWindow(uint32_t templateId, const QString& title, QWidget* parent)
    : QMainWindow(parent), template_id_(templateId) {
  setAttribute(Qt::WA_DeleteOnClose);
  SetBaseTitle(title);
}

ProgramWindow::~ProgramWindow() = default;

void ProgramWindow::SetBaseTitle(const QString& title) {
  // Only the part before an earlier " :: " counts.
  base_title_ = title.section(QStringLiteral(" :: "), 0, 0);
  setWindowTitle(base_title_ + QStringLiteral(" :: Tarvolin"));
}

QMenu* ProgramWindow::FileMenu() {
  if (!file_menu_) file_menu_ = menuBar()->addMenu(tr("&File"));
  return file_menu_;
}

void ProgramWindow::FinishMenus() {
  QMenu* file = FileMenu();
  // The separator is added only when the subclass put its own entries into File before this call.
  if (!file->isEmpty()) file->addSeparator();
  QAction* exit = file->addAction(tr("E&xit"));
  exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* windows = menuBar()->addMenu(tr("&Window"));
  for (int command : kWindowMenuCommands) {
    QAction* action = windows->addAction(QString::fromUtf8(CommandText(command)));
    connect(action, &QAction::triggered, this, [command] { ExecuteWindowCommand(command); });
  }

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  QAction* contents = help->addAction(tr("&Contents"));
  contents->setShortcut(QKeySequence::HelpContents);
  connect(contents, &QAction::triggered, this, [this] { ShowHelp(template_id_); });
  QAction* about = help->addAction(tr("&About"));
  connect(about, &QAction::triggered, this, [] { ExecuteWindowCommand(kCommandAbout); });
}

void ProgramWindow::SetData(const QByteArray& data) { data_ = data; }

WindowPlacement ProgramWindow::CurrentPlacement() const {
  WindowPlacement p;
  if (isHidden()) {
    p.show = kShowHidden;
  } else if (isMinimized()) {
    p.show = kShowMinimized;
  } else if (isMaximized()) {
    p.show = kShowMaximized;
  } else {
    p.show = kShowNormal;
  }
  // Maximized or minimized windows report their normal geometry, so restoring brings back the
  // unmaximized size.
  const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
  p.left = normal.left();
  p.top = normal.top();
  // Right and bottom are exclusive: geometry (100, 50, 640, 360) gives right 740 and bottom 410.
  p.right = normal.left() + normal.width();
  p.bottom = normal.top() + normal.height();
  return p;
}

void ProgramWindow::ApplyPlacement(const WindowPlacement& placement, bool show) {
  const int width = placement.right - placement.left;
  const int height = placement.bottom - placement.top;
  // A record with zero or negative width or height keeps the current geometry but still applies
  // the show state.
  if (width > 0 && height > 0) setGeometry(placement.left, placement.top, width, height);
  if (!show || placement.show == kShowHidden) {
    hide();
  } else if (placement.show == kShowMaximized) {
    showMaximized();
  } else if (placement.show == kShowMinimized) {
    showMinimized();
  } else {
    showNormal();
  }
}

void ProgramWindow::BringForward() {
  // A minimized window is restored first, because raising and activating it alone would leave it
  // minimized.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void ProgramWindow::Destroy() {
  // Set before close so that closeEvent really closes a hide-only window.
  destroying_ = true;
  close();
}

void ProgramWindow::closeEvent(QCloseEvent* event) {
  if (CloseOnlyHides() && !destroying_) {
    event->ignore();
    hide();
    return;
  }
  // placement_saved_ keeps a second close from saving again.
  if (!placement_saved_) {
    SavePlacement(template_id_, CurrentPlacement());
    placement_saved_ = true;
  }
  event->accept();
}

}  // namespace tarvolin::ui
