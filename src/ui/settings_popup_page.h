// The Popup Windows page: the popup switch and lifetime (in effect at once in memory), the
// font (stored when chosen), the colours (in memory when chosen) and a test popup. Apply
// stores "popup_e", "popup_t", "clrBg" and "clrTx" when something on the page changed.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/settings_page.h"

namespace tarvolin::ui {

// The stored form of a colour, 0x00BBGGRR, and back.
uint32_t ColourToStored(const QColor& colour);
QColor StoredToColour(uint32_t value);

class SettingsPopupPage : public SettingsPage {
  Q_OBJECT

 public:
  explicit SettingsPopupPage(QWidget* parent = nullptr);

  void Load() override;
  void Save() override;

  QCheckBox* Enable() { return enable_; }
  QLineEdit* Seconds() { return seconds_; }
  QPushButton* FontButton() { return font_; }
  QPushButton* BackgroundButton() { return background_; }
  QPushButton* TextButton() { return text_; }
  QPushButton* TestButton() { return test_; }
  QLabel* Sample() { return sample_; }

 private:
  void UpdateControls();
  void ChangeFont();
  void ChangeColour(bool background);
  void PaintSwatches();

  QCheckBox* enable_;
  QLineEdit* seconds_;
  QPushButton* font_;
  QPushButton* background_;
  QPushButton* text_;
  QPushButton* test_;
  QLabel* sample_;
  bool changed_ = false;
};

}  // namespace tarvolin::ui
