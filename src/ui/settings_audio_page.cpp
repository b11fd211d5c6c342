/*
 * Shows the stored recording format's name and lets the user pick a new one. The pick stays
 * pending in chosen_ and chosen_name_ until Save writes it, and Load drops it.
 */
#include "ui/settings_audio_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <string>

#include "audiofile/recording_converter.h"
#include "core/settings_store.h"
#include "ui/format_chooser_dialog.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

SettingsAudioPage::SettingsAudioPage(QWidget* parent)
    : SettingsPage(kTemplateSetAudio, tr("Audio Settings"), parent) {
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox(tr("File Format"), this);
  auto* row = new QHBoxLayout(box);
  name_ = new QLabel(box);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  change_ = new QPushButton(tr("&Change..."), box);
  row->addWidget(name_, 1);
  row->addWidget(change_);
  layout->addWidget(box);
  layout->addStretch(1);
  connect(change_, &QPushButton::clicked, this, &SettingsAudioPage::ChooseFormat);
}

void SettingsAudioPage::Load() {
  std::string name;
  // Only the name is wanted here; the record GetChosenFormat returns is left unused.
  GetChosenFormat(&name);
  name_->setText(QString::fromStdString(name));
  chosen_.clear();
  chosen_name_.clear();
}

void SettingsAudioPage::ChooseFormat() {
  // A pending pick is offered again, so reopening the chooser before Apply starts from it rather
  // than from the stored format.
  std::vector<uint8_t> current = chosen_.empty() ? GetChosenFormat(nullptr) : chosen_;
  FormatChooserDialog dialog(current, this);
  // Cancel or an empty record leaves both the label and the pending pick unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.Record().empty()) return;
  chosen_ = dialog.Record();
  chosen_name_ = dialog.Name();
  name_->setText(chosen_name_);
}

void SettingsAudioPage::Save() {
  if (chosen_.empty()) return;
  SetString("Codec_Name", chosen_name_.toStdString());
  WriteValue("Codec_Fmt", chosen_.data(), static_cast<uint32_t>(chosen_.size()), kSettingBinary);
  // Cleared after writing, so a second Apply without a new pick writes nothing.
  chosen_.clear();
  chosen_name_.clear();
}

}  // namespace tarvolin::ui
