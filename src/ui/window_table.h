// The window table: at most one window of each kind, all on the GUI thread. Opening a kind
// that is open hands it the new data and brings it forward.
#pragma once

#include <QByteArray>
#include <functional>

#include "ui/program_window.h"
#include "ui/window_ids.h"

class QWidget;

namespace tarvolin::ui {

using WindowFactory = std::function<ProgramWindow*()>;

// Every kind registers its factory once (RegisterWindowKinds does it for the program).
void RegisterWindowKind(uint32_t templateId, WindowFactory factory);
void RegisterWindowKinds();

// Opens a window of the kind or, when one is open, hands it the data and brings it
// forward. A new window takes its stored placement unless ignorePlacement (Shift held) and
// stays hidden when show is false. Null when the kind is unknown.
ProgramWindow* OpenWindow(uint32_t templateId, bool show, const QByteArray& data = {});
ProgramWindow* OpenWindow(uint32_t templateId, bool show, const QByteArray& data,
                          bool ignorePlacement);
ProgramWindow* FindWindowByTemplate(uint32_t templateId);
// Closes every window (placements saved), also those that only hide.
void CloseAllWindows();
int OpenWindowCount();

// Commands 294 (tray menu) and 300 to 306, shared by every window and the tray icon.
void ExecuteWindowCommand(int command);
// Who shows the tray menu for command 294 (the tray icon installs itself).
void SetTrayMenuHandler(std::function<void()> handler);

// The help page file of a kind, "<program directory>/help/<page>.htm"; ShowHelp opens it in
// the desktop's browser when it exists and does nothing otherwise.
QString HelpPagePath(uint32_t templateId);
bool ShowHelp(uint32_t templateId);

// Whether Shift is held now (a window opening with Shift ignores its stored placement).
bool ShiftHeld();

}  // namespace tarvolin::ui
