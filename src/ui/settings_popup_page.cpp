/*
 * Builds the Popup Windows page and ties its controls to the in-memory popup settings that
 * CurrentPopupSettings() returns. The check box and the seconds field write into those settings as
 * the user changes them and set changed_. The font and colour buttons open the dialogs from
 * SettingsDialogHooks and re-apply the popup style right away. Load fills the controls from the
 * settings and clears changed_. Save writes the four stored values only when changed_ is set.
 */
#include "ui/settings_popup_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "ui/popup_windows.h"
#include "ui/settings_dialogs.h"
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

constexpr int kTestIcon = 173;

// The pixmap is three times as wide as it is tall; for example, size 16 gives 48 by 16. The grey
// frame is drawn to width - 1 and height - 1 so the one-pixel outline stays inside the pixmap.
QIcon Swatch(const QColor& colour, int size) {
  QPixmap pixmap(size * 3, size);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  painter.setPen(Qt::gray);
  painter.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
  return QIcon(pixmap);
}

}  // namespace

// Red goes in bits 0 to 7, green in bits 8 to 15 and blue in bits 16 to 23, and alpha is dropped.
// For example, RGB 0x12, 0x34, 0x56 gives 0x00563412.
uint32_t ColourToStored(const QColor& colour) {
  return static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8 |
         static_cast<uint32_t>(colour.blue()) << 16;
}

// Only the three low bytes are read, so any high byte is ignored and the resulting colour is
// always opaque.
QColor StoredToColour(uint32_t value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

SettingsPopupPage::SettingsPopupPage(QWidget* parent)
    : SettingsPage(kTemplateSetPopups, tr("Popup Windows"), parent) {
  auto* layout = new QVBoxLayout(this);
  enable_ = new QCheckBox(tr("&Enable popup windows"), this);
  layout->addWidget(enable_);

  auto* lifetime = new QHBoxLayout;
  auto* closeLabel = new QLabel(tr("Automatically &close window in"), this);
  seconds_ = new QLineEdit(this);
  // The validator allows 0 to the largest int, and the field is made just wide enough for ten
  // digits, which is the length of that maximum.
  seconds_->setValidator(new QIntValidator(0, 2147483647, seconds_));
  seconds_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
  closeLabel->setBuddy(seconds_);
  lifetime->addWidget(closeLabel);
  lifetime->addWidget(seconds_);
  lifetime->addWidget(new QLabel(tr("seconds"), this));
  lifetime->addStretch(1);
  layout->addLayout(lifetime);

  auto* form = new QFormLayout;
  font_ = new QPushButton(tr("C&hange"), this);
  sample_ = new QLabel(tr("Sample text."), this);
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(font_);
  fontRow->addWidget(sample_, 1);
  form->addRow(tr("Font:"), fontRow);
  // The colour buttons are swatches of their colour, as wide as the swatch.
  background_ = new QPushButton(this);
  text_ = new QPushButton(this);
  // The fixed size policy keeps each button at the size of its swatch icon instead of stretching
  // across the form row.
  for (QPushButton* button : {background_, text_}) button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* backgroundRow = new QHBoxLayout;
  backgroundRow->addWidget(background_);
  backgroundRow->addStretch(1);
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(text_);
  textRow->addStretch(1);
  // The labels name their buttons, so that their keys reach them (and show no '&').
  auto* backgroundLabel = new QLabel(tr("&Background color:"), this);
  backgroundLabel->setBuddy(background_);
  auto* textLabel = new QLabel(tr("&Text color:"), this);
  textLabel->setBuddy(text_);
  form->addRow(backgroundLabel, backgroundRow);
  form->addRow(textLabel, textRow);
  layout->addLayout(form);

  test_ = new QPushButton(tr("Test it &now"), this);
  auto* testRow = new QHBoxLayout;
  testRow->addWidget(test_);
  testRow->addStretch(1);
  layout->addLayout(testRow);
  layout->addStretch(1);

  // The switch takes effect in memory at once. Turning it off also closes the popups already
  // shown, and UpdateControls greys out the controls that depend on it.
  connect(enable_, &QCheckBox::toggled, this, [this](bool on) {
    CurrentPopupSettings().enabled = on;
    if (!on) ClosePopups();
    changed_ = true;
    UpdateControls();
  });
  // textEdited fires only for user edits, not for the setText in Load. Text that does not parse,
  // such as an empty field, leaves the lifetime unchanged but still marks the page changed.
  connect(seconds_, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool ok = false;
    const uint32_t value = text.toUInt(&ok);
    if (ok) CurrentPopupSettings().lifetime_s = value;
    changed_ = true;
  });
  connect(font_, &QPushButton::clicked, this, &SettingsPopupPage::ChangeFont);
  connect(background_, &QPushButton::clicked, this, [this] { ChangeColour(true); });
  connect(text_, &QPushButton::clicked, this, [this] { ChangeColour(false); });
  // The test popup uses fixed text and an icon number, so it does not depend on anything set on
  // the page.
  connect(test_, &QPushButton::clicked, this, [] {
    ShowPopup(kPopupCreate, kTestIcon, QStringLiteral("test"), QStringLiteral("This is \r\nsample text"));
  });
}

void SettingsPopupPage::Load() {
  const PopupSettings& s = CurrentPopupSettings();
  {
    // Blocking signals keeps the toggled handler from running during Load, so loading does not
    // close popups or set changed_. UpdateControls is called explicitly further down for the same
    // reason.
    const QSignalBlocker block(enable_);
    enable_->setChecked(s.enabled);
  }
  seconds_->setText(QString::number(s.lifetime_s));
  sample_->setFont(s.font);
  PaintSwatches();
  UpdateControls();
  // changed_ is cleared last, because filling the controls above must not count as a user change.
  changed_ = false;
}

void SettingsPopupPage::Save() {
  // Without a change since Load or the last Save, nothing is written.
  if (!changed_) return;
  const PopupSettings& s = CurrentPopupSettings();
  SetDword("popup_e", s.enabled ? 1 : 0);
  bool ok = false;
  // The field is read again here. If it does not parse, for example when it is empty, the lifetime
  // already held in memory is stored instead.
  const uint32_t seconds = seconds_->text().toUInt(&ok);
  SetDword("popup_t", ok ? seconds : s.lifetime_s);
  SetDword("clrBg", ColourToStored(s.background));
  SetDword("clrTx", ColourToStored(s.text));
  changed_ = false;
}

void SettingsPopupPage::UpdateControls() {
  const bool on = enable_->isChecked();
  // enable_ is not in this list, so the switch itself stays usable while everything else is greyed
  // out.
  for (QWidget* w : {static_cast<QWidget*>(seconds_), static_cast<QWidget*>(font_),
                     static_cast<QWidget*>(background_), static_cast<QWidget*>(text_),
                     static_cast<QWidget*>(test_), static_cast<QWidget*>(sample_)})
    w->setEnabled(on);
}

void SettingsPopupPage::ChangeFont() {
  QFont font = CurrentPopupSettings().font;
  // A cancelled dialog returns false and leaves the font, the style and the sample unchanged.
  if (!SettingsDialogHooks().choose_font(this, &font)) return;
  // The font is stored at once; the notices are re-made with it.
  SavePopupFont(font);
  CurrentPopupSettings().font = font;
  ApplyPopupStyle();
  sample_->setFont(font);
  sample_->setText(tr("Sample text."));
}

void SettingsPopupPage::ChangeColour(bool background) {
  PopupSettings& s = CurrentPopupSettings();
  const QColor colour =
      SettingsDialogHooks().choose_colour(this, background ? s.background : s.text);
  // An invalid colour from the hook is taken as a cancelled dialog.
  if (!colour.isValid()) return;
  if (background) {
    // The alpha of the chosen colour is copied too, but ColourToStored drops it when the page is
    // saved.
    s.background.setRgba(colour.rgba());
  } else {
    s.text.setRgba(colour.rgba());
  }
  // Colours live only in memory until Save, so the page must be marked changed for them to be
  // written.
  changed_ = true;
  PaintSwatches();
  ApplyPopupStyle();
}

void SettingsPopupPage::PaintSwatches() {
  const PopupSettings& s = CurrentPopupSettings();
  // The swatch height follows the page's font height, so the colour buttons scale with the font.
  const int size = fontMetrics().height();
  for (auto [button, colour] : {std::pair{background_, s.background}, std::pair{text_, s.text}}) {
    button->setIcon(Swatch(colour, size));
    button->setIconSize(QSize(size * 3, size));
  }
}

}  // namespace tarvolin::ui
