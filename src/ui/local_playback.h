// Playing a recording through the computer's speakers (the Sound Player): the file is decoded
// into 16-bit mono samples at its own rate and pulled by the default audio output device.
// The player reports its position in percent as it reads and tells when the file has been
// played to its end. Everything runs on the GUI thread; the audio back end pulls there too.
#pragma once

#include <QIODevice>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "audiofile/sound_file_reader.h"

class QAudioSink;

namespace tarvolin::ui {

// The decoded samples of one file as a device the output pulls from.
class PcmSource : public QIODevice {
  Q_OBJECT

 public:
  explicit PcmSource(std::unique_ptr<SoundFileReader> reader);
  int SampleRate() const { return reader_->SampleRate(); }
  bool Exhausted() const { return exhausted_; }
  // Moves to percent (0-100) of the file; outside that range nothing happens.
  void SeekPercent(int percent);
  bool isSequential() const override { return true; }

 signals:
  void Position(int percent);  // after each block read (queued)

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

 private:
  std::unique_ptr<SoundFileReader> reader_;
  bool exhausted_ = false;
};

// Where the samples go. The default is the desktop's default audio output; tests and other
// outputs replace it through SetAudioOutputFactory.
class AudioOutput : public QObject {
  Q_OBJECT

 public:
  // Starts pulling from source (16-bit mono at source->SampleRate()); false with a reason.
  virtual bool Start(PcmSource* source, QString* error) = 0;
  virtual void Stop() = 0;
  // A description for messages: the device and the format asked for.
  virtual QString Describe() const = 0;

 signals:
  void Drained();  // the source is exhausted and everything it gave has been played
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
// Replaces the output of the players started from now on; an empty factory restores the
// default audio output device.
void SetAudioOutputFactory(AudioOutputFactory factory);

// Whether players can start at all: false (with the reason for the user in *why) when there
// is no output factory and the desktop has no audio output device.
bool AudioOutputAvailable(QString* why);

class LocalPlayback : public QObject {
  Q_OBJECT

 public:
  // Starts playing the file at path (its name as the bytes the file system has); null when
  // the file cannot be decoded or no output takes it (both written to the program log, and
  // the reason to *error when given).
  static std::unique_ptr<LocalPlayback> Start(const std::string& path, QString* error = nullptr);
  ~LocalPlayback() override;  // stops the output

  void SeekPercent(int percent);
  PcmSource* Source() { return source_.get(); }
  AudioOutput* Output() { return output_.get(); }

 signals:
  void Position(int percent);
  void Finished();

 private:
  LocalPlayback() = default;
  std::unique_ptr<PcmSource> source_;
  std::unique_ptr<AudioOutput> output_;
};

}  // namespace tarvolin::ui
