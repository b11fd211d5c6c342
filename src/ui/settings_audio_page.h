// The Audio Settings page: the format converted recordings get ("Codec_Name" shown,
// "Change..." opens the format chooser); Apply stores a new choice as "Codec_Name" and
// "Codec_Fmt", and nothing without one.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <vector>

#include "ui/settings_page.h"

namespace tarvolin::ui {

class SettingsAudioPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsAudioPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;

  QLabel* FormatName() { return name_; }
  QPushButton* ChangeButton() { return change_; }
  // Opens the chooser (modal) and takes its choice on OK.
  void ChooseFormat();

 private:
  QLabel* name_;
  QPushButton* change_;
  std::vector<uint8_t> chosen_;  // a new choice not stored yet; empty without one
  QString chosen_name_;
};

}  // namespace tarvolin::ui
