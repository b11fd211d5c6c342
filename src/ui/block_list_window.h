// The Block List window: the screening lists "blocked.txt" and "permitted.txt" side by side,
// a field for a number or prefix, Block / Permit / Remove, and the count of calls blocked
// today. The lists are read again when another program changes them; each edit is written at
// once (with the lists' lock and backup).
#pragma once

#include <QByteArray>

#include "ui/program_window.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace tarvolin::ui {

class BlockListWindow : public ProgramWindow {
  Q_OBJECT

 public:
  BlockListWindow();
  ~BlockListWindow() override;

  // Data handed to the window (the Caller Log's "Block this caller" and "Always permit"):
  // "block" or "permit", a zero byte, the number, a zero byte, the caller's name.
  static QByteArray RequestData(bool block, const std::string& number, const std::string& name);
  void DataReady(const QByteArray& data) override;

  // Puts the text on the block (or permit) list and takes it off the other; false, with the
  // reason told to the user, when it is no entry or cannot be written.
  bool Put(bool block, const QString& text, const QString& comment);
  // Takes the selected entries (or the field's text) off both lists.
  void RemoveSelected();
  void Reload();

  QListWidget* Blocked() const { return blocked_; }
  QListWidget* Permitted() const { return permitted_; }

 private:
  QLineEdit* number_ = nullptr;
  QListWidget* blocked_ = nullptr;
  QListWidget* permitted_ = nullptr;
  QLabel* today_ = nullptr;
  QTimer* poll_ = nullptr;
};

}  // namespace tarvolin::ui
