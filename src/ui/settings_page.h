// A page of the Settings window: loads its values from the settings store into its controls
// and saves the controls back on Apply or OK.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

namespace tarvolin::ui {

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  SettingsPage(uint32_t templateId, const QString& caption, QWidget* parent = nullptr)
      : QWidget(parent), template_id_(templateId), caption_(caption) {}

  // The page's template number (its help page) and its caption in the page tree.
  uint32_t TemplateId() const { return template_id_; }
  const QString& Caption() const { return caption_; }

  virtual void Load() = 0;
  virtual void Save() = 0;
  // Ends the page's worker threads (the window is going).
  virtual void StopWork() {}

 private:
  uint32_t template_id_;
  QString caption_;
};

}  // namespace tarvolin::ui
