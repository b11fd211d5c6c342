/*
 * Builds the Text to Speech page, whose two background jobs share one PageWorker. Load lists the
 * voices on the worker, and the completion callback fills the combo on the GUI thread and selects
 * the stored "TTS" voice. SayIt renders the test text to a WAV file on the worker and then plays
 * it through LocalPlayback. SetWorking disables the controls from a successful Start until its
 * completion callback runs. Save writes the voice only after the list has arrived.
 */
#include "ui/settings_speech_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <vector>

#include "behaviour/speech.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

// GetString reads at most this capacity, and Save cuts the name to one less, 127 characters.
constexpr uint32_t kVoiceNameCapacity = 128;

}  // namespace

SettingsSpeechPage::SettingsSpeechPage(QWidget* parent)
    : SettingsPage(kTemplateSetSpeech, tr("Text to Speech"), parent), worker_(this) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  voices_ = new QComboBox(this);
  // The combo widens to fit its longest voice name.
  voices_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  form->addRow(tr("&Voice:"), voices_);
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  text_ = new QLineEdit(this);
  say_ = new QPushButton(tr("&Say it"), this);
  row->addWidget(text_, 1);
  row->addWidget(say_);
  layout->addLayout(row);
  layout->addStretch(1);
  connect(say_, &QPushButton::clicked, this, [this] { SayIt(); });
}

void SettingsSpeechPage::SetWorking(bool working) {
  voices_->setEnabled(!working);
  say_->setEnabled(!working);
  // The test text is made read-only rather than disabled, so it stays readable while the worker
  // runs.
  text_->setReadOnly(working);
}

void SettingsSpeechPage::Load() {
  text_->setText(tr("Type the sample text here."));
  // The worker fills this shared vector, and the completion callback reads it on the GUI thread.
  auto voices = std::make_shared<std::vector<std::string>>();
  const bool started = worker_.Start([voices] { *voices = ListVoices(); },
                                     [this, voices] {
                                       voices_->clear();
                                       for (const std::string& v : *voices)
                                         voices_->addItem(QString::fromStdString(v));
                                       std::string stored;
                                       // When nothing is stored, the first listed voice stays
                                       // selected, because the combo selects its first added item.
                                       if (GetString("TTS", &stored, kVoiceNameCapacity)) {
                                         const QString name = QString::fromStdString(stored);
                                         // MatchFixedString compares the whole name without regard
                                         // to letter case.
                                         int index = voices_->findText(name, Qt::MatchFixedString);
                                         // A stored voice that is not installed stays chosen.
                                         if (index < 0 && !name.isEmpty()) {
                                           voices_->addItem(name);
                                           index = voices_->count() - 1;
                                         }
                                         if (index >= 0) voices_->setCurrentIndex(index);
                                       }
                                       // From here on, Save writes the selected voice.
                                       voices_loaded_ = true;
                                       SetWorking(false);
                                     });
  // The controls are disabled only when the job actually started.
  if (started) SetWorking(true);
}

bool SettingsSpeechPage::SayIt() {
  const std::string voice = voices_->currentText().toStdString();
  const std::string text = text_->text().toStdString();
  // Any sample still playing is stopped before a new one is rendered.
  sample_.reset();
  auto rendered = std::make_shared<std::string>();
  const bool started = worker_.Start(
      [voice, text, rendered] {
        // When no engine can be made for the voice, or there is no temporary folder, rendered
        // stays empty and nothing is played.
        std::unique_ptr<SpeechEngine> engine = CreateSpeechEngine(voice);
        if (!engine) return;
        const std::string folder = PrivateTempDirectory();
        if (folder.empty()) {
          Log("Text-To-Speech: there is no temporary folder for the sample");
          return;
        }
        char name[32];
        // The file name is "tts" followed by the tick count as eight hex digits and ".wav", which
        // is 15 characters, well inside the 32-byte buffer.
        std::snprintf(name, sizeof name, "tts%08X.wav", TickCount());
        const std::string path = folder + name;
        // A failed render removes whatever file it may have left, and rendered stays empty.
        if (!SpeakToFile(*engine, text, path)) {
          RemoveFile(path);
          return;
        }
        *rendered = path;
      },
      [this, rendered] {
        SetWorking(false);
        // An empty path means the worker produced no sample, so nothing is played.
        if (rendered->empty()) return;
        sample_ = LocalPlayback::Start(*rendered);
        // The player holds the file open: its name is not needed any more.
        RemoveFile(*rendered);
        if (!sample_) return;
        LocalPlayback* player = sample_.get();
        // Finished does not reset the player itself. It queues the reset, so the player can return
        // from its signal before it is destroyed.
        connect(player, &LocalPlayback::Finished, this, [this, player] {
          // Let the player return from its signal before it goes.
          QMetaObject::invokeMethod(
              this, [this, player] {
                // The reset happens only when this is still the current sample, so a newer sample
                // started meanwhile keeps playing.
                if (sample_.get() == player) sample_.reset();
              },
              Qt::QueuedConnection);
        });
      });
  if (started) SetWorking(true);
  return started;
}

void SettingsSpeechPage::Save() {
  // Before the list has come there is nothing the user chose.
  if (!voices_loaded_) return;
  // The current text is saved even when it is a stored voice that is not installed, because Load
  // added it to the list.
  SetString("TTS", voices_->currentText().left(kVoiceNameCapacity - 1).toStdString());
}

void SettingsSpeechPage::StopWork() {
  // The worker gets at most the 10000 given to PageWorker::Stop, and then any playing sample is
  // stopped.
  worker_.Stop(10000);
  sample_.reset();
}

}  // namespace tarvolin::ui
