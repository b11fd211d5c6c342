/*
 * Shows the program log in a list that fills from the stored lines and then follows new ones. The
 * store reports new lines on its logging thread to a bridge, which posts them to the GUI thread.
 * The window trims its own list to the store's limit. The destructor clears the store's view
 * before the bridge is freed.
 */
#include "ui/program_log_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "ui/app_icons.h"
#include "ui/gui_thread.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

// The store tells its view on the logging thread, under the store's lock: only queue.
class LogViewBridge : public ProgramLogView {
 public:
  explicit LogViewBridge(ProgramLogWindow* window) : window_(window) {}
  void OnLogLine(const std::string& line) override {
    QPointer<ProgramLogWindow> target = window_;
    QString text = QString::fromStdString(line);
    // The lambda holds a QPointer, so a line posted after the window is gone is dropped instead of
    // reaching a deleted window.
    PostToGui([target, text] {
      if (target) target->AddLine(text);
    });
  }

 private:
  QPointer<ProgramLogWindow> window_;
};

}  // namespace

ProgramLogWindow::ProgramLogWindow()
    : ProgramWindow(kTemplateProgramLog, QString::fromUtf8(TemplateTitle(kTemplateProgramLog))) {
  setWindowIcon(MakeIcon(Picture::kProgram));
  list_ = new QListWidget(this);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  list_->setFont(font);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  setCentralWidget(list_);
  setContentsMargins(2, 2, 2, 2);

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  QAction* copy = edit->addAction(tr("&Copy"));
  copy->setShortcut(QKeySequence::Copy);
  connect(copy, &QAction::triggered, this, &ProgramLogWindow::CopyToClipboard);
  FinishMenus();
  resize(640, 360);

  // Stored lines are loaded before the view is registered; lines logged later arrive through the
  // bridge.
  for (const std::string& line : ProgramLogLines()) list_->addItem(QString::fromStdString(line));
  list_->scrollToBottom();
  bridge_ = std::make_unique<LogViewBridge>(this);
  SetProgramLogView(bridge_.get());
}

ProgramLogWindow::~ProgramLogWindow() {
  // After this no logging thread is inside the bridge.
  SetProgramLogView(nullptr);
}

void ProgramLogWindow::AddLine(const QString& line) {
  while (list_->count() >= static_cast<int>(kLogMaxLines)) delete list_->takeItem(0);
  list_->addItem(line);
  list_->scrollToBottom();
}

void ProgramLogWindow::CopyToClipboard() {
  QApplication::clipboard()->setText(QString::fromStdString(ProgramLogCopyText()));
}

}  // namespace tarvolin::ui
