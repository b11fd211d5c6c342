/*
 * Shows the crash dialog and turns the user's action into a CrashDialogResult. A one-second timer
 * relabels Ignore through IgnoreButtonText and closes the dialog once IgnoreCountdownExpired says
 * so. Any button, checkbox toggle, mouse press or Escape stops the countdown for good. The
 * buttons, close box, Escape and countdown all end through Finish, which records the result only
 * once and ends exec(). CrashReportPresenter makes a QApplication when the process has no
 * application object, then runs the dialog modally.
 */
#include "ui/crash_report_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/program_log.h"

namespace tarvolin::ui {

namespace {

// Both the timer interval and the amount each tick adds to elapsed_ms_, so the elapsed time counts
// ticks rather than wall time.
constexpr int kCountdownTickMs = 1000;
constexpr int kDetailsLines = 16;

// QString::fromStdString reads the bytes as UTF-8.
QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The default SavePathAsker; QFileDialog returns an empty string when the user cancels.
QString DefaultSavePath(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Dump As"), suggested,
                                      QStringLiteral("Core files (*.core);;All files (*)"));
}

}  // namespace

// ask_save_path_ starts as the standard file dialog; SetSavePathAsker can replace it before
// SaveDump runs.
CrashReportDialog::CrashReportDialog(const CrashDialogInfo& info, QWidget* parent)
    : QDialog(parent), info_(info), ask_save_path_(DefaultSavePath) {
  // An empty title in the info falls back to the one built from the crash count.
  setWindowTitle(Qs(info_.title.empty() ? CrashDialogTitle(info_.crashCount) : info_.title));
  setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
  setObjectName(QStringLiteral("crashReportDialog"));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(icon_size));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* headline =
      new QLabel(Qs(info_.headline.empty() ? CrashDialogHeadline() : info_.headline), this);
  headline->setObjectName(QStringLiteral("headline"));
  headline->setWordWrap(true);
  top->addWidget(headline, 1);
  layout->addLayout(top);

  send_report_ = new QCheckBox(QStringLiteral("Send crash &report"), this);
  send_report_->setChecked(true);
  send_dump_ = new QCheckBox(QStringLiteral("Send minidump of &memory (optional)"), this);
  send_dump_->setChecked(false);  // the memory is sent only when the user asks for it
  layout->addWidget(send_report_);
  layout->addWidget(send_dump_);
  // While the report is unchecked the dump box is greyed out but keeps its check; Finish still
  // ignores it then, because sendCore also needs sendReport.
  connect(send_report_, &QCheckBox::toggled, send_dump_, &QWidget::setEnabled);

  auto* buttons = new QHBoxLayout;
  ignore_ = new QPushButton(QStringLiteral("&Ignore"), this);
  // As the default button, Ignore is what Enter triggers.
  ignore_->setDefault(true);
  abort_ = new QPushButton(QStringLiteral("&Abort the program"), this);
  save_ = new QPushButton(QStringLiteral("&Save Dump As..."), this);
  more_ = new QPushButton(QStringLiteral("More &Information"), this);
  for (QPushButton* b : {ignore_, abort_, save_, more_}) buttons->addWidget(b);
  layout->addLayout(buttons);
  // Without a core file there is nothing to save; without a report nothing to show.
  save_->setEnabled(!info_.corePath.empty());
  more_->setEnabled(!info_.reportText.empty());

  details_ = new QPlainTextEdit(this);
  details_->setReadOnly(true);
  details_->setLineWrapMode(QPlainTextEdit::NoWrap);
  details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // For example, a line spacing of 15 px gives a minimum height of 240 px.
  details_->setMinimumHeight(details_->fontMetrics().lineSpacing() * kDetailsLines);
  details_->setVisible(false);
  layout->addWidget(details_, 1);

  connect(ignore_, &QPushButton::clicked, this, [this] { Finish(CrashDialogClose::kIgnoreButton); });
  connect(abort_, &QPushButton::clicked, this, [this] { Finish(CrashDialogClose::kAbortButton); });
  connect(save_, &QPushButton::clicked, this, &CrashReportDialog::SaveDump);
  connect(more_, &QPushButton::clicked, this, &CrashReportDialog::ToggleDetails);
  // Any command stops the countdown, also one given from the keyboard.
  for (QPushButton* b : {ignore_, abort_, save_, more_})
    connect(b, &QPushButton::clicked, this, &CrashReportDialog::StopCountdown);
  // These connections come after the initial setChecked calls, so setting the defaults does not
  // stop the countdown.
  for (QCheckBox* c : {send_report_, send_dump_})
    connect(c, &QCheckBox::toggled, this, &CrashReportDialog::StopCountdown);
  // ... and so does any click in the dialog.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

  // The timer is only configured here; showEvent starts it.
  countdown_.setInterval(kCountdownTickMs);
  connect(&countdown_, &QTimer::timeout, this, &CrashReportDialog::Tick);
}

// countdown_started_ makes the beep and the timer start happen on the first show only. If
// StopCountdown already ran before the dialog was shown, the timer never starts.
void CrashReportDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (countdown_started_) return;
  countdown_started_ = true;
  QApplication::beep();
  if (countdown_stopped_) return;
  countdown_.start();
}

void CrashReportDialog::Tick() {
  if (countdown_stopped_ || result_set_) return;
  elapsed_ms_ += kCountdownTickMs;
  ignore_->setText(QLatin1Char('&') + Qs(IgnoreButtonText(elapsed_ms_, countdown_stopped_)));
  if (IgnoreCountdownExpired(elapsed_ms_, countdown_stopped_)) Finish(CrashDialogClose::kCountdown);
}

// Calling this again does nothing. The final label is built with stopped set to true.
void CrashReportDialog::StopCountdown() {
  if (countdown_stopped_) return;
  countdown_stopped_ = true;
  countdown_.stop();
  ignore_->setText(QLatin1Char('&') + Qs(IgnoreButtonText(elapsed_ms_, true)));
}

// result_set_ lets the first way out win, so a tick arriving after Escape or a click changes
// nothing. Example: report and dump both checked, closed by the countdown, gives sendReport from
// ResolveCrashDialogClose but sendCore false. Only Abort ends exec() with Accepted.
void CrashReportDialog::Finish(CrashDialogClose how) {
  if (result_set_) return;
  result_set_ = true;
  countdown_.stop();
  result_ = ResolveCrashDialogClose(how, send_report_->isChecked());
  // The countdown is no one's answer: memory is sent only on a choice the user made.
  result_.sendCore = result_.sendReport && send_dump_->isChecked() && how != CrashDialogClose::kCountdown;
  done(how == CrashDialogClose::kAbortButton ? QDialog::Accepted : QDialog::Rejected);
}

void CrashReportDialog::reject() { Finish(CrashDialogClose::kCloseBox); }

// The report box is unchecked before Finish because Finish reads it, so Escape resolves with no
// report. Unchecking also disables the dump box through its toggled connection.
void CrashReportDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    StopCountdown();
    send_report_->setChecked(false);
    Finish(CrashDialogClose::kEscape);
    return;
  }
  QDialog::keyPressEvent(event);
}

// Catches presses on the dialog itself and on its frame; presses on child widgets arrive through
// eventFilter.
bool CrashReportDialog::event(QEvent* event) {
  // A click on the frame (title bar, border) counts as a click in the dialog.
  if (event->type() == QEvent::NonClientAreaMouseButtonPress || event->type() == QEvent::MouseButtonPress)
    StopCountdown();
  return QDialog::event(event);
}

// The event is never consumed, so the child still gets its click.
bool CrashReportDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) StopCountdown();
  return QDialog::eventFilter(watched, event);
}

void CrashReportDialog::SaveDump() {
  if (info_.corePath.empty()) return;
  // The suggested target is the home directory plus the core file's base name; /var/crash/x.core,
  // for example, suggests ~/x.core.
  const QString target = ask_save_path_(this, QDir::home().filePath(QFileInfo(QString::fromStdString(info_.corePath)).fileName()));
  if (target.isEmpty()) return;
  std::error_code error;
  // An existing file at the target is overwritten. Failure is reported through error rather than
  // an exception, and the dialog stays open either way.
  std::filesystem::copy_file(info_.corePath, target.toStdString(), std::filesystem::copy_options::overwrite_existing,
                             error);
  if (!error) {
    Log("The core file was saved as %s", target.toUtf8().constData());
    return;
  }
  const QString message = QStringLiteral("The core file could not be saved as %1:\n%2")
                              .arg(target, QString::fromLocal8Bit(error.message().c_str()));
  Log("%s", message.toUtf8().constData());
  QMessageBox::warning(this, windowTitle(), message);
}

// The report text is copied into the pane only on the first show (details_loaded_). adjustSize
// grows or shrinks the dialog to fit the pane.
void CrashReportDialog::ToggleDetails() {
  if (details_->isVisible()) {
    details_->setVisible(false);
    adjustSize();
    return;
  }
  if (info_.reportText.empty()) {
    more_->setEnabled(false);
    return;
  }
  if (!details_loaded_) {
    details_->setPlainText(Qs(info_.reportText));
    details_loaded_ = true;
  }
  details_->setVisible(true);
  adjustSize();
}

CrashReportPresenter::CrashReportPresenter() = default;
CrashReportPresenter::~CrashReportPresenter() = default;

// Widgets need a QApplication. If the existing application is only a QCoreApplication, the dialog
// is not shown and false is returned. app_ keeps a created application alive as long as the
// presenter, and argc_ and argv_ are members because QApplication requires them to stay valid for
// its lifetime.
bool CrashReportPresenter::ShowCrashDialog(const CrashDialogInfo& info, CrashDialogResult* result) {
  if (!QCoreApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  CrashReportDialog dialog(info);
  // Blocks until Finish calls done().
  dialog.exec();
  *result = dialog.Result();
  return true;
}

}  // namespace tarvolin::ui
