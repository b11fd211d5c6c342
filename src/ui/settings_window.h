// The Settings window: a tree of pages on the left (General > Popup Windows, Audio Settings
// > Text to Speech, Modems > Options), the selected page on the right, OK, Cancel and Apply
// below. The pages load their values when the window opens and save them on Apply and OK;
// the selected page is remembered in "settsel". When the window goes, the device manager
// re-reads which ports are enabled, so that changed port settings take effect.
#pragma once

#include <QDialogButtonBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "ui/program_window.h"
#include "ui/settings_page.h"

namespace tarvolin::ui {

class SettingsWindow : public ProgramWindow {
  Q_OBJECT

 public:
  SettingsWindow();
  ~SettingsWindow() override;

  // Every page saves its controls into the store.
  void Apply();
  // Apply, then close.
  void Accept();

  QTreeWidget* Tree() { return tree_; }
  QDialogButtonBox* Buttons() { return buttons_; }
  SettingsPage* CurrentPage() const;
  // The page of a template number (kTemplateSetGeneral, ...), or null.
  SettingsPage* Page(uint32_t templateId) const;
  // Selects the page with this caption; false when there is none.
  bool SelectPage(const QString& caption);

 private:
  void AddPage(SettingsPage* page, QTreeWidgetItem* parent);
  void OnSelectionChanged();

  QTreeWidget* tree_;
  QStackedWidget* stack_;
  QDialogButtonBox* buttons_;
  std::vector<SettingsPage*> pages_;  // depth-first tree order
};

// How the window tells the device manager that port settings may have changed (by default a
// port scan at once); tests may replace it.
void SetPortRescanHook(std::function<void()> hook);

}  // namespace tarvolin::ui
