// The Text to Speech page: the voices of espeak-ng (listed on a worker thread), the stored
// "TTS" voice selected, and "Say it", which speaks the test box's text with the selected
// voice on a worker thread. While a worker runs the page's controls are disabled.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "ui/local_playback.h"

#include "ui/page_worker.h"
#include "ui/settings_page.h"

namespace tarvolin::ui {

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
  // Speaks the test box's text: rendered on a worker thread into a file in the private
  // temporary folder, then played through the computer's sound output. The file is removed
  // as soon as the player has opened it. false when a worker runs already.
  bool SayIt();
  // The sample playing now, or null.
  LocalPlayback* SamplePlayer() { return sample_.get(); }

 private:
  void SetWorking(bool working);

  QComboBox* voices_;
  QLineEdit* text_;
  QPushButton* say_;
  PageWorker worker_;
  bool voices_loaded_ = false;
  std::unique_ptr<LocalPlayback> sample_;
};

}  // namespace tarvolin::ui
