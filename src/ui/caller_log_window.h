// The Caller Log window: the calls of "caller.log" in a list of seven columns, filtered by
// a text, a date range and the presence of recordings; the Item commands copy fields, play
// the recordings in the Sound Player, open the first one in the desktop's player or mail it.
#pragma once

#include <QDate>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/caller_log.h"
#include "records/new_messages.h"
#include "ui/caller_log_model.h"
#include "ui/caller_log_refresh.h"
#include "ui/program_window.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;
class QTimer;
class QVBoxLayout;

namespace tarvolin::ui {

// The Filter menu's date filters with the command numbers kept in "caller_fi" (0: none).
enum CallerLogFilterCommand : int {
  kFilterNone = 0,
  kFilterToday = 1,
  kFilterLast7Days = 2,
  kFilterLast30Days = 3,
  kFilterThisMonth = 4,
  kFilterThisYear = 5,
  kFilterShowAll = 6,  // clears the range; never stored
};

// The Item commands, in menu order.
enum class CallerLogItem {
  kCopyName,
  kCopyNumber,
  kCopyNameAndNumber,
  kCopyRecordPath,
  kCopyKeys,
  kCopyAll,
  kPlayback,
  kEmail,
  kOpen,
  kAddToPhoneBook,
  kBlockCaller,
  kAlwaysPermit,
};

// A program the window starts: its name and arguments (never through a shell). argv is what
// is run: the same words, with file paths as the bytes the file system has (a recording's
// name need not be UTF-8); program and arguments show them as text.
struct ProgramCall {
  QString program;
  QStringList arguments;
  std::vector<std::string> argv;
};

// The Debian package that brings the helper programs the window starts.
constexpr const char* kHelperPackage = "xdg-utils";

// The column headings, left to right.
QStringList CallerLogHeadings();

// What "Email Record" hands to xdg-email for an entry: the subject, a body of every column
// but Record ("<heading>: <value>", "N/A" for an empty value) with a closing line naming
// the program, and the first recording as attachment when that file exists. columns are the
// texts the list shows, in heading order.
ProgramCall BuildEmailCall(const CallerLogEntry& entry, const QStringList& columns);
// What "Open Record" starts: xdg-open on the entry's first recording (an absolute path).
ProgramCall BuildOpenCall(const CallerLogEntry& entry);

class CallerLogWindow : public ProgramWindow {
  Q_OBJECT

 public:
  CallerLogWindow();
  ~CallerLogWindow() override;

  // Shows the calls that pass the filters as they stand (at once, without reading the file)
  // and reads what the log gained since the last read.
  void Reload();
  // Shows the calls that pass the filters as they stand.
  void ApplyFilters();
  // Reads what the log gained since the last read, on the reader's thread; the rows follow.
  void ReadLog();
  // Reads the log 300 ms from now (a later call moves the reading on).
  void ScheduleReload();
  // True while a read of the log is under way.
  bool Loading() const { return reads_pending_ > 0; }

  // A Filter menu command (kFilterToday ... kFilterShowAll).
  void ApplyMenuFilter(int command);
  int ActiveMenuFilter() const { return active_filter_; }
  // A day chosen in the calendar of the "from" (or "to") end: a custom range.
  void ChooseDate(bool fromEnd, const QDate& date);
  // The text each end of the range shows: "YYYY-MM-DD" or "any date".
  QString FromText() const;
  QString ToText() const;

  // Runs an Item command on the selected row (nothing when it is disabled).
  void RunItem(CallerLogItem item);
  QAction* ItemAction(CallerLogItem item) const { return item_actions_[static_cast<int>(item)]; }
  QAction* FilterAction(int command) const;

  QTableView* List() const { return list_; }
  CallerLogModel* Model() const { return model_; }
  int RowCount() const;
  // Selects a shown row (-1: none).
  void SelectRow(int row);
  QLineEdit* TextFilter() const { return text_filter_; }
  QCheckBox* VoiceRecordsOnly() const { return voice_only_; }
  // "New messages only": calls with a recording that has not been played yet.
  QCheckBox* NewMessagesOnly() const { return new_only_; }
  // Whether a row is shown as new (in bold).
  bool RowIsNew(int row) const;
  QCheckBox* FilterByDate() const { return by_date_; }
  QPushButton* FromButton() const { return from_button_; }
  QPushButton* ToButton() const { return to_button_; }
  // The entry of the selected row, or null.
  const CallerLogEntry* SelectedEntry() const;
  // The texts of a row's columns as the list shows them.
  QStringList RowTexts(int row) const;

  // Hooks for tests: today's date for the menu filters, and the starter of outside programs.
  void SetTodayProvider(std::function<QDate()> today) { today_ = std::move(today); }
  void SetProgramStarter(std::function<bool(const ProgramCall&)> starter) { starter_ = std::move(starter); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildFilterBar(QWidget* parent, QVBoxLayout* layout);
  void RestoreState();
  void SaveState();
  void UpdateItemActions();
  void UpdateFilterChecks();
  void UpdateDateButtons();
  void ShowCalendar(bool fromEnd);
  void StartProgram(const ProgramCall& call);
  void TellMissingHelper(const QString& program);
  QDate Today() const;

  int SelectedRow() const;

  QTableView* list_ = nullptr;
  CallerLogModel* model_ = nullptr;
  QThread* reader_thread_ = nullptr;
  CallerLogLoader* loader_ = nullptr;
  int reads_pending_ = 0;
  mutable CallerLogEntry selected_entry_;
  QLineEdit* text_filter_ = nullptr;
  QCheckBox* voice_only_ = nullptr;
  QCheckBox* new_only_ = nullptr;
  QCheckBox* by_date_ = nullptr;
  QPushButton* from_button_ = nullptr;
  QPushButton* to_button_ = nullptr;
  QTimer* text_timer_ = nullptr;
  QTimer* reload_timer_ = nullptr;
  QTimer* messages_timer_ = nullptr;
  std::unique_ptr<NewMessages> messages_;
  QActionGroup* filter_group_ = nullptr;
  std::vector<QAction*> item_actions_;
  std::vector<std::pair<int, QAction*>> filter_actions_;
  QDate from_;
  QDate to_;
  int active_filter_ = kFilterNone;
  bool restoring_ = false;
  std::function<QDate()> today_;
  std::function<bool(const ProgramCall&)> starter_;
};

}  // namespace tarvolin::ui
