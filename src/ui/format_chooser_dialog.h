// The chooser of the format converted recordings get: an encoding libsndfile writes into
// WAVE files, a sample rate and mono or stereo. It yields the format record ("Codec_Fmt")
// and its display name ("Codec_Name").
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <cstdint>
#include <vector>

namespace tarvolin::ui {

class FormatChooserDialog : public QDialog {
  Q_OBJECT

 public:
  // Starts from the record (the stored choice; the default when it is none of the offered).
  explicit FormatChooserDialog(const std::vector<uint8_t>& initial, QWidget* parent = nullptr);

  QComboBox* Encoding() { return encoding_; }
  QComboBox* Rate() { return rate_; }
  QComboBox* Channels() { return channels_; }
  QDialogButtonBox* Buttons() { return buttons_; }

  // The chosen record and name (empty while the combination cannot be written).
  const std::vector<uint8_t>& Record() const { return record_; }
  const QString& Name() const { return name_; }

 private:
  void Update();

  QComboBox* encoding_;
  QComboBox* rate_;
  QComboBox* channels_;
  QLabel* result_;
  QDialogButtonBox* buttons_;
  std::vector<uint8_t> record_;
  QString name_;
};

}  // namespace tarvolin::ui
