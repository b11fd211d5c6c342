// The Text to Speech page: the voices of espeak-ng (listed on a worker thread), the stored
// "TTS" voice selected, and "Say it", which speaks the test box's text with the selected
// voice on a worker thread. While a worker runs the page's controls are disabled.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "ui/page_worker.h"
#include "ui/settings_page.h"

namespace tarvolin::ui {

// Plays a rendered speech sample through the computer's sound output; false (logged) when
// it cannot. The one place the page reaches local playback.
bool PlaySpeechSample(const std::string& path);

class SettingsSpeechPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsSpeechPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;
  void StopWork() override;

  QComboBox* Voices() { return voices_; }
  QLineEdit* TestText() { return text_; }
  QPushButton* SayButton() { return say_; }
  bool WorkerBusy() const { return worker_.Busy(); }
  // Speaks the test box's text on a worker thread; false when a worker runs already.
  bool SayIt();

 private:
  void SetWorking(bool working);

  QComboBox* voices_;
  QLineEdit* text_;
  QPushButton* say_;
  PageWorker worker_;
  bool voices_loaded_ = false;
};

}  // namespace tarvolin::ui
