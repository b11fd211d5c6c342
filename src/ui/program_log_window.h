// The Program Log window: the stored log lines in a fixed-pitch list, Edit > Copy of the
// whole log, and a close box that only hides it. It exists for the whole desktop run.
#pragma once

#include <QListWidget>
#include <memory>

#include "core/program_log.h"
#include "ui/program_window.h"

namespace tarvolin::ui {

class ProgramLogWindow : public ProgramWindow {
  Q_OBJECT

 public:
  ProgramLogWindow();
  ~ProgramLogWindow() override;

  bool CloseOnlyHides() const override { return true; }
  QListWidget* List() { return list_; }
  // Appends a line as the store did (keeping at most as many lines as the store).
  void AddLine(const QString& line);
  // Edit > Copy: the log's copy text on the clipboard.
  void CopyToClipboard();

 private:
  QListWidget* list_;
  std::unique_ptr<ProgramLogView> bridge_;
};

}  // namespace tarvolin::ui
