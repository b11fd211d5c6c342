/*
 * Keeps one window per template id on the GUI thread. RegisterWindowKind stores a factory.
 * OpenWindow either reuses the window the table holds for that id or builds one through the
 * factory, places it and hands it its data. A window's destroyed signal takes it out of the table
 * again. Windows are held by guarded pointers, so a deleted window reads as null and its stale
 * entry is dropped on the next lookup. Window commands, the tray menu callback and help pages go
 * through the same ids.
 */
#include "ui/window_table.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <map>

#include "core/settings_store.h"

namespace tarvolin::ui {

namespace {

// Everything here lives on the GUI thread.
std::map<uint32_t, WindowFactory>& Factories() {
  // A function-local static is built on its first call, so it is ready whenever the first
  // registration happens.
  static std::map<uint32_t, WindowFactory> factories;
  return factories;
}

// Held as QObject: a window that is being destroyed is no longer a ProgramWindow, and a
// typed QPointer would cast it when the table forgets it.
std::map<uint32_t, QPointer<QObject>>& Windows() {
  static std::map<uint32_t, QPointer<QObject>> windows;
  return windows;
}

std::function<void()>& TrayMenuHandler() {
  static std::function<void()> handler;
  return handler;
}

}  // namespace

void RegisterWindowKind(uint32_t templateId, WindowFactory factory) {
  Factories()[templateId] = std::move(factory);
}

ProgramWindow* FindWindowByTemplate(uint32_t templateId) {
  auto it = Windows().find(templateId);
  if (it == Windows().end()) return nullptr;
  QObject* window = it->second.data();
  // The window is gone but its entry is still here; the entry is erased, and the null pointer
  // comes back through the cast.
  if (!window) Windows().erase(it);
  return static_cast<ProgramWindow*>(window);
}

bool ShiftHeld() {
  return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

ProgramWindow* OpenWindow(uint32_t templateId, bool show, const QByteArray& data) {
  return OpenWindow(templateId, show, data, ShiftHeld());
}

ProgramWindow* OpenWindow(uint32_t templateId, bool show, const QByteArray& data,
                          bool ignorePlacement) {
  // An open window gets the new data between DataReplacing and DataReady. It is brought forward
  // even when show is false.
  if (ProgramWindow* open = FindWindowByTemplate(templateId)) {
    open->DataReplacing();
    open->SetData(data);
    open->DataReady(open->Data());
    open->BringForward();
    return open;
  }
  auto factory = Factories().find(templateId);
  if (factory == Factories().end() || !factory->second) return nullptr;
  ProgramWindow* window = factory->second();
  if (!window) return nullptr;
  Windows()[templateId] = window;
  QObject* object = window;
  // The raw pointer is compared so that an older window dying does not erase a newer window of the
  // same kind already stored under this id.
  QObject::connect(window, &QObject::destroyed, [templateId, object] {
    auto it = Windows().find(templateId);
    if (it != Windows().end() && (it->second.isNull() || it->second.data() == object))
      Windows().erase(it);
  });
  window->SetData(data);
  std::optional<WindowPlacement> placement;
  if (!ignorePlacement) placement = ReadPlacement(templateId);
  if (placement) {
    window->ApplyPlacement(*placement, show);
  } else if (show) {
    window->show();
  }
  if (show) window->BringForward();
  window->DataReady(window->Data());
  return window;
}

void CloseAllWindows() {
  // Guarded pointers are gathered first because Destroy can delete a window, and its destroyed
  // handler then erases from the map being walked. The recheck skips windows that an earlier
  // Destroy already deleted.
  std::vector<QPointer<ProgramWindow>> open;
  for (auto& [id, window] : Windows())
    if (window) open.push_back(static_cast<ProgramWindow*>(window.data()));
  for (auto& window : open)
    if (window) window->Destroy();
  // The windows delete themselves on close; let that happen now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Any entries still left are dropped too, so the table is empty afterwards.
  Windows().clear();
}

int OpenWindowCount() {
  int count = 0;
  for (auto& [id, window] : Windows())
    if (window) ++count;
  return count;
}

void SetTrayMenuHandler(std::function<void()> handler) { TrayMenuHandler() = std::move(handler); }

void ExecuteWindowCommand(int command) {
  if (command == kCommandShowTrayMenu) {
    if (TrayMenuHandler()) TrayMenuHandler()();
    return;
  }
  uint32_t kind = TemplateOfCommand(command);
  // 0 means the command names no window kind. Otherwise the window opens shown with no data, its
  // placement depending on Shift.
  if (kind != 0) OpenWindow(kind, true);
}

QString HelpPagePath(uint32_t templateId) {
  std::string name = std::string("help/") + HelpPageName(templateId) + ".htm";
  return QString::fromStdString(GetProgramDirectory(name.c_str()));
}

bool ShowHelp(uint32_t templateId) {
  QString path = HelpPagePath(templateId);
  // A missing page returns false without trying the browser; otherwise the result is whether the
  // desktop accepted the URL.
  if (!QFileInfo(path).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace tarvolin::ui
