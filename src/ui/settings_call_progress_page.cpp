/*
 * Edits the call-progress settings: two sliders for the hardware analysis, a detector slider and a
 * beep count for the software one, and a checkbox for each. Load copies the stored values into the
 * widgets and Save writes them all back. UpdateLabels turns slider positions into the texts beside
 * them, and the two checkbox handlers keep at least one analysis on.
 */
#include "ui/settings_call_progress_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

// Page step 1 and a tick at every value, so each click on the groove moves one position and each
// position is marked.
QSlider* MakeSlider(int low, int high, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(low, high);
  slider->setPageStep(1);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(1);
  return slider;
}

// Capped at 1000 before the cast so a huge stored value cannot turn negative as an int. The slider
// then limits it to its own range, so a stored 9 on the busy slider (1 to 5) shows as 5.
void SetSlider(QSlider* slider, uint32_t value) {
  slider->setValue(static_cast<int>(std::min<uint32_t>(value, 1000)));
}

}  // namespace

SettingsCallProgressPage::SettingsCallProgressPage(QWidget* parent)
    : SettingsPage(kTemplateCallProgress, tr("Options"), parent) {
  auto* layout = new QVBoxLayout(this);

  auto* hardBox = new QGroupBox(this);
  auto* hardGrid = new QGridLayout(hardBox);
  hard_ = new QCheckBox(tr("Enable &hardware call progress analysis"), hardBox);
  busy_ = MakeSlider(1, 5, hardBox);
  busy_label_ = new QLabel(hardBox);
  silence_ = MakeSlider(1, 6, hardBox);
  silence_label_ = new QLabel(hardBox);
  auto* busyCaption = new QLabel(tr("&Busy beeps:"), hardBox);
  busyCaption->setBuddy(busy_);
  auto* silenceCaption = new QLabel(tr("S&ilence:"), hardBox);
  silenceCaption->setBuddy(silence_);
  hardGrid->addWidget(hard_, 0, 0, 1, 3);
  hardGrid->addWidget(busyCaption, 1, 0);
  hardGrid->addWidget(busy_, 1, 1);
  hardGrid->addWidget(busy_label_, 1, 2);
  hardGrid->addWidget(silenceCaption, 2, 0);
  hardGrid->addWidget(silence_, 2, 1);
  hardGrid->addWidget(silence_label_, 2, 2);
  layout->addWidget(hardBox);

  auto* softBox = new QGroupBox(this);
  auto* softGrid = new QGridLayout(softBox);
  soft_ = new QCheckBox(tr("Enable &software call progress analysis"), softBox);
  freq_ = MakeSlider(0, 2, softBox);
  freq_label_ = new QLabel(softBox);
  count_ = new QLineEdit(softBox);
  count_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
  auto* countRow = new QHBoxLayout;
  auto* after = new QLabel(tr("&Disconnect after"), softBox);
  after->setBuddy(count_);
  countRow->addWidget(after);
  countRow->addWidget(count_);
  countRow->addWidget(new QLabel(tr("beeps."), softBox));
  countRow->addStretch(1);
  softGrid->addWidget(soft_, 0, 0, 1, 2);
  softGrid->addWidget(freq_, 1, 0);
  softGrid->addWidget(freq_label_, 1, 1);
  softGrid->addLayout(countRow, 2, 0, 1, 2);
  layout->addWidget(softBox);
  layout->addStretch(1);

  for (QSlider* s : {busy_, silence_, freq_})
    connect(s, &QSlider::valueChanged, this, &SettingsCallProgressPage::UpdateLabels);
  // The two analyses cannot both be off: switching one off while the other is off switches
  // the other on.
  connect(hard_, &QCheckBox::toggled, this, [this](bool on) {
    // Only a switch to off reacts. Checking the other box fires that box's handler with on true,
    // which does nothing, so the pair settles in one step.
    if (!on && !soft_->isChecked()) soft_->setChecked(true);
  });
  connect(soft_, &QCheckBox::toggled, this, [this](bool on) {
    if (!on && !hard_->isChecked()) hard_->setChecked(true);
  });
}

void SettingsCallProgressPage::UpdateLabels() {
  // Each busy step is 4 seconds and each silence step 10: positions 3 and 3 read "12 seconds" and
  // "30 seconds".
  busy_label_->setText(tr("%1 seconds").arg(busy_->value() * 4));
  silence_label_->setText(tr("%1 seconds").arg(silence_->value() * 10));
  static const char* const kDetectors[] = {"simple detector", "detect single frequency beeps",
                                           "detect dual frequency beeps"};
  // Clamped so the index always falls within the three detector texts.
  freq_label_->setText(tr(kDetectors[std::clamp(freq_->value(), 0, 2)]));
}

void SettingsCallProgressPage::Load() {
  SetSlider(busy_, GetDword("Det_Hard_Busy", 3));
  SetSlider(silence_, GetDword("Det_Hard_Silence", 3));
  SetSlider(freq_, GetDword("Det_Soft_Freq", 2));
  count_->setText(QString::number(GetDword("Det_Soft_Count", 5)));
  const bool hard = GetDword("Det_Hard_Enabled", 1) != 0;
  const bool soft = GetDword("Det_Soft_Enabled", 1) != 0;
  {
    // Signals are blocked so the stored pair is shown exactly as stored; otherwise unchecking one
    // box while the other is still off would let the toggle rule check it again.
    const QSignalBlocker a(hard_), b(soft_);
    hard_->setChecked(hard);
    soft_->setChecked(soft);
  }
  // Both off in the store (written elsewhere): the page shows the software analysis on.
  if (!hard && !soft) soft_->setChecked(true);
  // Called directly because setValue emits valueChanged only on a change, so the labels would stay
  // empty when a stored value matched the slider's starting value.
  UpdateLabels();
}

void SettingsCallProgressPage::Save() {
  SetDword("Det_Hard_Enabled", hard_->isChecked() ? 1 : 0);
  SetDword("Det_Hard_Busy", static_cast<uint32_t>(busy_->value()));
  SetDword("Det_Hard_Silence", static_cast<uint32_t>(silence_->value()));
  SetDword("Det_Soft_Enabled", soft_->isChecked() ? 1 : 0);
  SetDword("Det_Soft_Freq", static_cast<uint32_t>(freq_->value()));
  bool ok = false;
  const QString text = count_->text().trimmed();
  // The text is trimmed, then parsed: " 7 " stores 7, while an empty or non-numeric text, or one
  // with a leading plus, leaves the stored count as it was.
  const uint32_t count = text.toUInt(&ok);
  if (ok && !text.startsWith('+')) SetDword("Det_Soft_Count", count);
}

}  // namespace tarvolin::ui
