// The Options page of the modems: hardware call-progress analysis (busy beeps and silence
// reported by the modem) and software analysis (the tone detector), which cannot both be off.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "ui/settings_page.h"

namespace tarvolin::ui {

class SettingsCallProgressPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsCallProgressPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;

  QCheckBox* Hardware() { return hard_; }
  QCheckBox* Software() { return soft_; }
  QSlider* Busy() { return busy_; }
  QSlider* Silence() { return silence_; }
  QSlider* Detector() { return freq_; }
  QLineEdit* Count() { return count_; }
  QLabel* BusyLabel() { return busy_label_; }
  QLabel* SilenceLabel() { return silence_label_; }
  QLabel* DetectorLabel() { return freq_label_; }

 private:
  void UpdateLabels();

  QCheckBox* hard_;
  QSlider* busy_;
  QLabel* busy_label_;
  QSlider* silence_;
  QLabel* silence_label_;
  QCheckBox* soft_;
  QSlider* freq_;
  QLabel* freq_label_;
  QLineEdit* count_;
};

}  // namespace tarvolin::ui
