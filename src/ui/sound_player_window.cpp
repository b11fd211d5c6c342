/*
 * Plays recordings one at a time from a list that other windows hand over as raw bytes.
 * DataReplacing ends the current playback, and DataReady adds the paths not yet listed, selects
 * the last one and starts a single-shot timer that calls Play. Play holds at most one
 * LocalPlayback in player_, whose Position and Finished signals move the slider and end playback.
 * Stop, the destructor and closeEvent drop the player. UpdateButtons runs after each change, so
 * Play is enabled only when nothing plays and audio output exists.
 */
#include "ui/sound_player_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "core/program_log.h"
#include "records/new_messages.h"
#include "ui/app_icons.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

// The bytes go over unchanged, so paths the file system holds in any encoding reach the window as
// they are.
void OpenSoundPlayer(const std::string& list) {
  OpenWindow(kTemplateSoundPlayer, true, QByteArray(list.data(), static_cast<qsizetype>(list.size())));
}

// Converts the text to UTF-8 before handing it over.
void OpenSoundPlayer(const QString& list) { OpenSoundPlayer(list.toStdString()); }

namespace {
// Item role that holds a path's raw bytes beside its display text.
constexpr int kPathRole = Qt::UserRole + 1;
}  // namespace

// Reads the bytes back from kPathRole; a null item gives an empty path.
std::string ItemPath(const QListWidgetItem* item) {
  if (!item) return {};
  const QByteArray bytes = item->data(kPathRole).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

SoundPlayerWindow::SoundPlayerWindow()
    : ProgramWindow(kTemplateSoundPlayer, QString::fromUtf8(TemplateTitle(kTemplateSoundPlayer))) {
  setWindowIcon(MakeIcon(Picture::kPlayback));
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(4, 4, 4, 4);
  files_ = new QListWidget(central);
  files_->setSelectionMode(QAbstractItemView::SingleSelection);
  column->addWidget(files_, 1);
  auto* row = new QHBoxLayout;
  slider_ = new QSlider(Qt::Horizontal, central);
  slider_->setRange(0, 100);
  slider_->setAccessibleName(tr("Position"));
  play_ = new QPushButton(tr("&Play"), central);
  stop_ = new QPushButton(tr("&Stop"), central);
  row->addWidget(slider_, 1);
  row->addWidget(play_);
  row->addWidget(stop_);
  column->addLayout(row);
  message_ = new QLabel(central);
  message_->setWordWrap(true);
  message_->setStyleSheet(QStringLiteral("color: #a00000;"));
  message_->hide();
  column->addWidget(message_);
  setCentralWidget(central);
  FinishMenus();
  resize(480, 260);

  connect(play_, &QPushButton::clicked, this, &SoundPlayerWindow::Play);
  connect(stop_, &QPushButton::clicked, this, &SoundPlayerWindow::Stop);
  // Seeks only on release, so dragging does not seek at every step; while the slider is held,
  // OnPosition leaves it alone.
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    if (player_) player_->SeekPercent(slider_->value());
  });
  // Enter or a double click on a recording plays it from the start.
  connect(files_, &QListWidget::itemActivated, this, [this] {
    // Stop comes first because Play does nothing while a player exists.
    Stop();
    Play();
  });
  auto_play_.setSingleShot(true);
  auto_play_.setInterval(kAutoPlayDelayMs);
  connect(&auto_play_, &QTimer::timeout, this, &SoundPlayerWindow::Play);
  UpdateButtons();
}

SoundPlayerWindow::~SoundPlayerWindow() { Stop(); }

void SoundPlayerWindow::DataReplacing() {
  // The next list's last recording is to play: end the one playing now.
  auto_play_.stop();
  Stop();
}

void SoundPlayerWindow::DataReady(const QByteArray& data) {
  QListWidgetItem* last = nullptr;
  // Each path is looked up by its bytes; a listed one is reused and an unlisted one appended, and
  // last ends as the item of the final path. Example: with a.wav listed and data naming a.wav then
  // b.wav, b.wav is appended and becomes current.
  for (const std::string& path : tarvolin::RecordingPaths(std::string(data.constData(), data.size()))) {
    last = nullptr;
    for (int i = 0; i < files_->count() && !last; ++i)
      if (ItemPath(files_->item(i)) == path) last = files_->item(i);
    if (!last) {
      const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
      // The display text is decoded with the file system's encoding; the exact bytes go into
      // kPathRole for playing and matching.
      last = new QListWidgetItem(QFile::decodeName(bytes), files_);
      last->setData(kPathRole, bytes);
    }
  }
  // A list that yields no path selects nothing and plays nothing.
  if (!last) return;
  files_->setCurrentItem(last);
  files_->scrollToItem(last);
  // start() restarts a running timer, so lists handed over in quick succession play once, after
  // the last.
  auto_play_.start();
}

void SoundPlayerWindow::Play() {
  // Only one playback at a time; a second Play is ignored.
  if (player_) return;
  QListWidgetItem* item = files_->currentItem();
  if (!item) return;
  const std::string path = ItemPath(item);
  QString error;
  // When playback cannot start, player_ stays null and the reason in error is shown under the
  // buttons.
  player_ = LocalPlayback::Start(path, &error);
  if (player_) {
    connect(player_.get(), &LocalPlayback::Position, this, &SoundPlayerWindow::OnPosition);
    connect(player_.get(), &LocalPlayback::Finished, this, &SoundPlayerWindow::OnFinished);
    ShowMessage({});
    // Played: the message is no longer new.
    std::string reason;
    // The recording is marked when playback starts, not when it ends; a failure to mark is only
    // logged.
    if (!NewMessages::ForDataDirectory().MarkHeard(path, &reason))
      Log("Sound Player: could not mark \"%s\" as heard (%s)", path.c_str(), reason.c_str());
  } else {
    ShowMessage(error);
  }
  UpdateButtons();
}

void SoundPlayerWindow::Stop() {
  // Destroying the player ends playback; with no player this does nothing.
  player_.reset();
  UpdateButtons();
}

void SoundPlayerWindow::OnPosition(int percent) {
  // Ignored while the user holds the slider, so the position does not jump under the mouse.
  if (player_ && !slider_->isSliderDown()) slider_->setValue(percent);
}

void SoundPlayerWindow::OnFinished() {
  // The slider returns to the start at once; the player goes later.
  slider_->setValue(0);
  // The player is inside its own signal: let it return before it goes (unless another
  // playback has started by then).
  LocalPlayback* finished = player_.get();
  // The queued call runs from the event loop, after Finished has returned.
  QMetaObject::invokeMethod(
      this, [this, finished] {
        if (player_.get() == finished) Stop();
      },
      Qt::QueuedConnection);
}

void SoundPlayerWindow::UpdateButtons() {
  QString why;
  // Output is checked on every change, so output that comes or goes is noticed at the next one;
  // its reason replaces any message shown.
  const bool output = AudioOutputAvailable(&why);
  if (!output) ShowMessage(why);
  play_->setEnabled(!player_ && output);
  stop_->setEnabled(player_ != nullptr);
}

void SoundPlayerWindow::ShowMessage(const QString& text) {
  message_->setText(text);
  // An empty text hides the line.
  message_->setVisible(!text.isEmpty());
}

void SoundPlayerWindow::closeEvent(QCloseEvent* event) {
  // The timer stops first, so a pending auto-play cannot start playback in a closed window.
  auto_play_.stop();
  Stop();
  ProgramWindow::closeEvent(event);
}

}  // namespace tarvolin::ui
