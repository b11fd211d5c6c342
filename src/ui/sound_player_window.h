// The Sound Player window: a list of recordings (handed over by the Caller Log), Play and
// Stop, and a position slider. Opening it again with other recordings adds them and plays
// the last one.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "ui/local_playback.h"
#include "ui/program_window.h"

namespace tarvolin::ui {


// Opens (or hands the list to) the Sound Player. The list's paths are the bytes the file
// system has; the QString form is for lists typed as text (UTF-8).
void OpenSoundPlayer(const std::string& list);
void OpenSoundPlayer(const QString& list);

// The file path an item of the player's list stands for (its display text may differ).
std::string ItemPath(const QListWidgetItem* item);

class SoundPlayerWindow : public ProgramWindow {
  Q_OBJECT

 public:
  // Playback starts this long after a list was handed over (ms).
  static constexpr int kAutoPlayDelayMs = 300;

  SoundPlayerWindow();
  ~SoundPlayerWindow() override;

  void DataReplacing() override;
  void DataReady(const QByteArray& data) override;

  QListWidget* Files() { return files_; }
  QSlider* Slider() { return slider_; }
  QPushButton* PlayButton() { return play_; }
  QPushButton* StopButton() { return stop_; }
  // The line that says why nothing can be played (hidden while all is well).
  QLabel* Message() { return message_; }
  bool Playing() const { return player_ != nullptr; }
  LocalPlayback* Player() { return player_.get(); }

  // Play: when nothing plays and a file is selected, starts it. Stop: ends playback.
  void Play();
  void Stop();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateButtons();
  void ShowMessage(const QString& text);
  void OnPosition(int percent);
  void OnFinished();

  QListWidget* files_;
  QSlider* slider_;
  QPushButton* play_;
  QPushButton* stop_;
  QLabel* message_;
  QTimer auto_play_;
  std::unique_ptr<LocalPlayback> player_;
};

}  // namespace tarvolin::ui
