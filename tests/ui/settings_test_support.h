// Helpers of the Settings window tests: opening and closing the window as the user does, and
// reading the store.
#pragma once

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QtTest>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "ui/settings_window.h"
#include "ui/window_table.h"

namespace tarvolin::testing {

inline ui::SettingsWindow* OpenSettings() {
  return qobject_cast<ui::SettingsWindow*>(ui::OpenWindow(ui::kTemplateSettings, true));
}

// Closes through the window's own button and lets the window go.
inline void PressAndFinish(ui::SettingsWindow* window, QDialogButtonBox::StandardButton button) {
  QTest::mouseClick(window->Buttons()->button(button), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The page, selected in the tree (only the shown page takes clicks).
template <typename Page>
Page* PageOf(ui::SettingsWindow* window, uint32_t templateId) {
  ui::SettingsPage* page = window->Page(templateId);
  if (page) window->SelectPage(page->Caption());
  return qobject_cast<Page*>(page);
}

// Every value of the store but the window placements and the selected page, which the
// window writes whenever it closes.
inline std::vector<StoredValue> StoredSettings() {
  std::vector<StoredValue> all, kept;
  std::string error;
  ListSettings(&all, &error);
  for (StoredValue& v : all)
    if (v.name.rfind("dlg", 0) != 0 && v.name != "settsel" && v.name != "Data_Dir") kept.push_back(std::move(v));
  return kept;
}

inline bool SameSettings(const std::vector<StoredValue>& a, const std::vector<StoredValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
  return true;
}

inline std::string StoredText(const char* name) {
  std::string value;
  return GetString(name, &value, 4096) ? value : std::string("<none>");
}

}  // namespace tarvolin::testing
