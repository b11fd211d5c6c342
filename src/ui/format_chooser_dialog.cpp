/*
 * Lets the user pick an encoding, a sample rate and a channel count for converted recordings.
 * Every combo change runs Update, which rebuilds the format record through MakeConversionFormat.
 * OK is enabled only while that succeeds; Record and Name hold the result, or stay empty
 * otherwise.
 */
#include "ui/format_chooser_dialog.h"

#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "audiofile/conversion_format.h"
#include "audiofile/recording_converter.h"
#include "audiofile/wave_header.h"

namespace tarvolin::ui {

FormatChooserDialog::FormatChooserDialog(const std::vector<uint8_t>& initial, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Sound Selection"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  encoding_ = new QComboBox(this);
  for (const ConversionEncoding& e : ConversionEncodings())
    encoding_->addItem(QString::fromUtf8(e.label));
  rate_ = new QComboBox(this);
  // The item data holds the rate, which findData and Update read back; %L1 formats it with the
  // locale's digit grouping.
  for (uint32_t rate : ConversionSampleRates()) rate_->addItem(tr("%L1 Hz").arg(rate), rate);
  channels_ = new QComboBox(this);
  channels_->addItem(tr("Mono"), 1);
  channels_->addItem(tr("Stereo"), 2);
  form->addRow(tr("&Format:"), encoding_);
  form->addRow(tr("&Sample rate:"), rate_);
  form->addRow(tr("&Channels:"), channels_);
  layout->addLayout(form);
  result_ = new QLabel(this);
  result_->setWordWrap(true);
  layout->addWidget(result_);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  std::vector<uint8_t> start = initial;
  // An initial record that matches no offered encoding, an empty one for instance, is replaced by
  // the default format.
  if (ConversionEncodingOf(start) < 0) start = DefaultConversionFormat();
  WaveFormatRecord r;
  // Only the rate and channel count of r are used below.
  ParseWaveFormatRecord(start, &r);
  encoding_->setCurrentIndex(std::max(0, ConversionEncodingOf(start)));
  const int rateIndex = rate_->findData(r.samplesPerSecond);
  // A rate not in the list selects the second entry; an unknown channel count selects Mono.
  rate_->setCurrentIndex(rateIndex < 0 ? 1 : rateIndex);
  const int channelIndex = channels_->findData(static_cast<int>(r.channels));
  channels_->setCurrentIndex(channelIndex < 0 ? 0 : channelIndex);

  // Connected only after the initial selection, so setting up triggers the single explicit Update
  // below.
  for (QComboBox* box : {encoding_, rate_, channels_})
    connect(box, &QComboBox::currentIndexChanged, this, &FormatChooserDialog::Update);
  Update();
}

void FormatChooserDialog::Update() {
  std::vector<uint8_t> record;
  std::string reason;
  // A combo with no selection has index -1, which is clamped to 0.
  const bool ok = MakeConversionFormat(static_cast<size_t>(std::max(0, encoding_->currentIndex())),
                                       rate_->currentData().toUInt(),
                                       static_cast<uint16_t>(channels_->currentData().toUInt()),
                                       &record, &reason);
  if (ok) {
    record_ = std::move(record);
    name_ = QString::fromStdString(ConversionFormatName(record_));
    result_->setText(name_);
  } else {
    // Clearing the record and name keeps Record() and Name() empty while OK is disabled.
    record_.clear();
    name_.clear();
    result_->setText(tr("This format cannot be written: %1").arg(QString::fromStdString(reason)));
  }
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

}  // namespace tarvolin::ui
