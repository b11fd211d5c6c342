// The Phone Book window: "pbook.csv" as a table of a name and nine numbers, edited in
// place. Edited cells are cleaned (a name trimmed, a number reduced to its digits); File >
// Save writes the book and keeps the previous one as "pbook.bak"; View > Format Numbers
// shows the numbers in their display form without changing them.
#pragma once

#include <QMessageBox>
#include <functional>
#include <vector>

#include "records/phone_book.h"
#include "ui/program_window.h"

class QAction;
class QTableWidget;
class QTableWidgetItem;

namespace tarvolin::ui {

// The column headings, left to right.
QStringList PhoneBookHeadings();

class PhoneBookWindow : public ProgramWindow {
  Q_OBJECT

 public:
  PhoneBookWindow();
  ~PhoneBookWindow() override;

  // Reads "pbook.csv" again (edits not saved are dropped) and adds the empty row for typing.
  void Load();
  // Writes the rows to "pbook.csv" (the previous book becomes "pbook.bak"). False, with the
  // reason told to the user and the program log, when it could not be written.
  bool Save();
  bool Modified() const { return modified_; }

  // "New": selects the first empty row, adding one when there is none; returns its row.
  int SelectNewRow();
  // Takes a caller into the book (the Caller Log's "Add to Phone Book"): a new row with the
  // name and the number's digits as "General Phone", selected and shown, the book marked
  // modified. Returns its row.
  int AddCaller(const std::string& name, const std::string& number);
  // Data handed to the window: a caller to add, as the name, a zero byte and the number.
  void DataReady(const QByteArray& data) override;
  static QByteArray CallerData(const std::string& name, const std::string& number);

  // "Delete": removes every selected row.
  void DeleteSelectedRows();
  // "Format Numbers" in the View menu: bit 0 of "pb_view".
  void SetFormatNumbers(bool on);
  bool FormatNumbers() const { return format_numbers_; }

  QTableWidget* Table() const { return table_; }
  QAction* SaveAction() const { return save_action_; }
  QAction* NewAction() const { return new_action_; }
  QAction* DeleteAction() const { return delete_action_; }
  QAction* FormatAction() const { return format_action_; }
  // The rows as they would be saved, in list order (empty rows included).
  std::vector<PhoneBookEntry> Rows() const;

  // Hooks for tests: the question asked when a modified book is closed (withCancel false
  // while the program ends), and the report of a failed save.
  using SaveQuestion = std::function<QMessageBox::StandardButton(bool withCancel)>;
  void SetSaveQuestion(SaveQuestion ask) { ask_ = std::move(ask); }
  void SetErrorReporter(std::function<void(const QString&)> report) { report_ = std::move(report); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CellEdited(QTableWidgetItem* item);
  void AppendRow(const PhoneBookEntry& entry);
  int EnsureEmptyRow();
  bool RowEmpty(int row) const;
  void SetModified(bool modified);

  QTableWidget* table_ = nullptr;
  QAction* save_action_ = nullptr;
  QAction* new_action_ = nullptr;
  QAction* delete_action_ = nullptr;
  QAction* format_action_ = nullptr;
  bool modified_ = false;
  bool format_numbers_ = true;
  bool filling_ = false;  // cells set by the program, not edits
  SaveQuestion ask_;
  std::function<void(const QString&)> report_;
};

}  // namespace tarvolin::ui
