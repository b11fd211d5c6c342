#include "ui/sound_player_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/app_icons.h"
#include "ui/window_ids.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

QStringList RecordingPaths(const QString& list) {
  QStringList paths;
  for (const QString& entry : list.split('?')) {
    int bar = static_cast<int>(entry.indexOf('|'));
    QString path = bar < 0 ? entry : entry.mid(bar + 1);
    if (!path.isEmpty()) paths << path;
  }
  return paths;
}

void OpenSoundPlayer(const QString& list) {
  OpenWindow(kTemplateSoundPlayer, true, list.toUtf8());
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
  setCentralWidget(central);
  FinishMenus();
  resize(480, 260);

  connect(play_, &QPushButton::clicked, this, &SoundPlayerWindow::Play);
  connect(stop_, &QPushButton::clicked, this, &SoundPlayerWindow::Stop);
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    if (player_) player_->SeekPercent(slider_->value());
  });
  // Enter or a double click on a recording plays it from the start.
  connect(files_, &QListWidget::itemActivated, this, [this] {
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
  for (const QString& path : RecordingPaths(QString::fromUtf8(data))) {
    QList<QListWidgetItem*> found = files_->findItems(path, Qt::MatchExactly | Qt::MatchCaseSensitive);
    last = found.isEmpty() ? new QListWidgetItem(path, files_) : found.first();
  }
  if (!last) return;
  files_->setCurrentItem(last);
  files_->scrollToItem(last);
  auto_play_.start();
}

void SoundPlayerWindow::Play() {
  if (player_) return;
  QListWidgetItem* item = files_->currentItem();
  if (!item) return;
  player_ = LocalPlayback::Start(item->text());
  if (player_) {
    connect(player_.get(), &LocalPlayback::Position, this, &SoundPlayerWindow::OnPosition);
    connect(player_.get(), &LocalPlayback::Finished, this, &SoundPlayerWindow::OnFinished);
  }
  UpdateButtons();
}

void SoundPlayerWindow::Stop() {
  player_.reset();
  UpdateButtons();
}

void SoundPlayerWindow::OnPosition(int percent) {
  if (player_ && !slider_->isSliderDown()) slider_->setValue(percent);
}

void SoundPlayerWindow::OnFinished() {
  slider_->setValue(0);
  // The player is inside its own signal: let it return before it goes (unless another
  // playback has started by then).
  LocalPlayback* finished = player_.get();
  QMetaObject::invokeMethod(
      this, [this, finished] {
        if (player_.get() == finished) Stop();
      },
      Qt::QueuedConnection);
}

void SoundPlayerWindow::UpdateButtons() {
  play_->setEnabled(!player_);
  stop_->setEnabled(player_ != nullptr);
}

void SoundPlayerWindow::closeEvent(QCloseEvent* event) {
  auto_play_.stop();
  Stop();
  ProgramWindow::closeEvent(event);
}

}  // namespace tarvolin::ui
