// The "Crash Report" dialog the crash reporter shows: ignore the fault, abort the program,
// save the core file elsewhere, read the report, and choose whether the report is mailed.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/crash_dialog.h"

class QApplication;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace tarvolin::ui {

class CrashReportDialog : public QDialog {
  Q_OBJECT

 public:
  // Asks where "Save Dump As..." should copy the core file; "" when the user cancelled.
  using SavePathAsker = std::function<QString(QWidget* parent, const QString& suggested)>;

  explicit CrashReportDialog(const CrashDialogInfo& info, QWidget* parent = nullptr);

  // The choice, valid once the dialog has closed.
  const CrashDialogResult& Result() const { return result_; }

  // One second of the countdown on "Ignore" (the dialog's timer calls it once a second).
  void Tick();
  // Removes the number from "Ignore" for good.
  void StopCountdown();
  bool CountdownStopped() const { return countdown_stopped_; }

  // Replaces the save-file question (the standard file dialog by default).
  void SetSavePathAsker(SavePathAsker asker) { ask_save_path_ = std::move(asker); }

  QCheckBox* SendReportBox() const { return send_report_; }
  QCheckBox* SendDumpBox() const { return send_dump_; }
  QPushButton* IgnoreButton() const { return ignore_; }
  QPushButton* AbortButton() const { return abort_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* MoreButton() const { return more_; }
  QPlainTextEdit* DetailsPane() const { return details_; }

 public slots:
  void reject() override;  // the close box

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Finish(CrashDialogClose how);
  void SaveDump();
  void ToggleDetails();

  CrashDialogInfo info_;
  CrashDialogResult result_;
  QTimer countdown_;
  uint32_t elapsed_ms_ = 0;
  bool countdown_stopped_ = false;
  bool details_loaded_ = false;
  bool countdown_started_ = false;
  bool result_set_ = false;
  SavePathAsker ask_save_path_;

  QCheckBox* send_report_ = nullptr;
  QCheckBox* send_dump_ = nullptr;
  QPushButton* ignore_ = nullptr;
  QPushButton* abort_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* more_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
};

// Shows CrashReportDialog for the crash reporter. The reporter process runs no desktop, so
// the presenter makes the QApplication the dialog needs when none exists yet; it lives as
// long as the presenter.
class CrashReportPresenter : public CrashDialogPresenter {
 public:
  CrashReportPresenter();
  ~CrashReportPresenter() override;
  bool ShowCrashDialog(const CrashDialogInfo& info, CrashDialogResult* result) override;

 private:
  int argc_ = 1;
  char name_[9] = "tarvolin";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

}  // namespace tarvolin::ui
