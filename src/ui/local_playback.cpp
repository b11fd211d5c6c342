/*
 * Plays a sound file on the desktop's audio output. LocalPlayback::Start opens a SoundFileReader
 * and wraps it in PcmSource, a read-only QIODevice that hands out 16-bit samples. It passes the
 * source to an AudioOutput: a QAudioSink on the default device, unless SetAudioOutputFactory
 * supplied another. PcmSource reports its position through queued Position signals. The output's
 * Drained, sent when the source is exhausted and the sink is idle, becomes Finished. Destroying a
 * LocalPlayback stops its output.
 */
#include "ui/local_playback.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QMetaObject>

#include "core/program_log.h"

namespace tarvolin::ui {

namespace {

// Empty by default; once set, Start builds outputs with it instead of using the audio device.
AudioOutputFactory& Factory() {
  static AudioOutputFactory factory;
  return factory;
}

// The desktop's default audio output through QAudioSink.
class DeviceAudioOutput : public AudioOutput {
 public:
  ~DeviceAudioOutput() override { Stop(); }

  bool Start(PcmSource* source, QString* error) override {
    source_ = source;
    device_ = QMediaDevices::defaultAudioOutput();
    // Mono, signed 16-bit, at the file's rate; at 8000 Hz that is 16000 bytes a second.
    format_.setSampleRate(source->SampleRate());
    format_.setChannelCount(1);
    format_.setSampleFormat(QAudioFormat::Int16);
    if (device_.isNull()) {
      *error = QStringLiteral("no audio output device");
      return false;
    }
    if (!device_.isFormatSupported(format_)) {
      *error = QStringLiteral("the device does not take this format");
      return false;
    }
    sink_ = std::make_unique<QAudioSink>(device_, format_);
    // The sink also goes idle on an underrun, so Drained is emitted only once the source reports
    // it has no more samples.
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::IdleState && source_ && source_->Exhausted()) emit Drained();
    });
    // The sink pulls its data from the source through readData.
    sink_->start(source);
    // A failure shows up in error() right after start; the sink is dropped so Stop has nothing
    // left to stop.
    if (sink_->error() != QAudio::NoError) {
      *error = QStringLiteral("the device could not be opened (error %1)").arg(int(sink_->error()));
      sink_.reset();
      return false;
    }
    return true;
  }

  void Stop() override {
    if (sink_) {
      sink_->stop();
      sink_.reset();
    }
  }

  // With no device selected this reads, for example, "QAudioSink(default,1/8000/16)".
  QString Describe() const override {
    return QStringLiteral("QAudioSink(%1,1/%2/16)")
        .arg(device_.isNull() ? QStringLiteral("default") : device_.description())
        .arg(format_.sampleRate());
  }

 private:
  PcmSource* source_ = nullptr;
  QAudioDevice device_;
  QAudioFormat format_;
  std::unique_ptr<QAudioSink> sink_;
};

}  // namespace

PcmSource::PcmSource(std::unique_ptr<SoundFileReader> reader) : reader_(std::move(reader)) {}

// Percentages outside 0 to 100 are ignored. exhausted_ is cleared only when the reader's seek
// succeeds, so reading resumes after the end was reached.
void PcmSource::SeekPercent(int percent) {
  if (percent < 0 || percent > 100) return;
  if (reader_->SeekPercent(percent)) exhausted_ = false;
}

qint64 PcmSource::readData(char* data, qint64 maxSize) {
  // The byte count is turned into whole samples: 1001 bytes ask for 500 samples and return at most
  // 1000 bytes, and fewer than 2 bytes return 0.
  const size_t samples = static_cast<size_t>(maxSize / 2);
  if (samples == 0) return 0;
  const size_t got = reader_->Read(reinterpret_cast<int16_t*>(data), samples);
  // The end of the file returns 0, not -1, and sets exhausted_ for the Drained check.
  if (got == 0) {
    exhausted_ = true;
    return 0;
  }
  const int percent = reader_->PositionPercent();
  // Queued, so listeners run from the event loop rather than inside the sink's read.
  QMetaObject::invokeMethod(this, [this, percent] { emit Position(percent); }, Qt::QueuedConnection);
  return static_cast<qint64>(got * 2);
}

// Writing is refused with -1, the QIODevice error value.
qint64 PcmSource::writeData(const char*, qint64) { return -1; }

void SetAudioOutputFactory(AudioOutputFactory factory) { Factory() = std::move(factory); }

bool AudioOutputAvailable(QString* why) {
  // Playback counts as available when a factory is set, even without an audio device.
  if (Factory() || !QMediaDevices::defaultAudioOutput().isNull()) return true;
  if (why) *why = QObject::tr("There is no audio output device: recordings cannot be played here.");
  return false;
}

std::unique_ptr<LocalPlayback> LocalPlayback::Start(const std::string& name, QString* failure) {
  std::string reason;
  std::unique_ptr<SoundFileReader> reader = SoundFileReader::Open(name, &reason);
  if (!reader) {
    Log("\"%s\" - could not be played: %s", name.c_str(), reason.c_str());
    if (failure) *failure = QObject::tr("The file could not be played: %1").arg(QString::fromStdString(reason));
    return nullptr;
  }
  std::unique_ptr<LocalPlayback> player(new LocalPlayback);
  player->source_ = std::make_unique<PcmSource>(std::move(reader));
  // Unbuffered: a seek must not leave read-ahead samples of the old place behind.
  player->source_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  // Created after the source is opened, because Start below begins pulling from it at once.
  player->output_ = Factory() ? Factory()() : std::make_unique<DeviceAudioOutput>();
  LocalPlayback* self = player.get();
  connect(player->source_.get(), &PcmSource::Position, self, &LocalPlayback::Position);
  connect(player->output_.get(), &AudioOutput::Drained, self, &LocalPlayback::Finished);
  QString error;
  // On failure, player goes out of scope and its destructor stops the output.
  if (!player->output_->Start(player->source_.get(), &error)) {
    Log("%s - %s (\"%s\" is not played)", player->output_->Describe().toUtf8().constData(),
        error.toUtf8().constData(), name.c_str());
    if (failure) *failure = QObject::tr("The sound could not be played: %1").arg(error);
    return nullptr;
  }
  return player;
}

// The output is stopped and released here, while source_ still exists, since the sink reads from
// it.
LocalPlayback::~LocalPlayback() {
  if (output_) output_->Stop();
  output_.reset();
}

void LocalPlayback::SeekPercent(int percent) { source_->SeekPercent(percent); }

}  // namespace tarvolin::ui
