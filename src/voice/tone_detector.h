// The software call-progress tone detector of a port: listens to the PCM of every recording
// and reports busy and congestion cadences, dial tone, long silence, multi-frequency caller
// numbers and the calling tones of fax and data machines to a ToneReportSink.
//
// The PCM is analysed in blocks of 256 samples that start every 128 samples. A block whose
// mean absolute amplitude is below an adaptive level threshold is quiet; the quiet periods
// give the silence report. Every other block is transformed (FFT) and its two strongest
// spectral peaks go to the tone tracker (cadence_tracker.h) and to the caller-number
// receiver (mf_number_receiver.h).
//
// One detector belongs to one port: it is created when the port opens (only for sample rates
// above 1000 Hz, the port's choice) and lives until the port closes, so its clock, threshold
// and histories run on across all recordings of the port. The clock is the count of analysed
// samples in milliseconds. Only the thread that records calls it; reports are made on that
// thread, inside Analyse.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "voice/cadence_tracker.h"
#include "voice/calling_tone_tracker.h"
#include "voice/fourier_transform.h"
#include "voice/mf_number_receiver.h"
#include "voice/tone_report_sink.h"

namespace tarvolin {

constexpr uint32_t kToneBlockSize = 256;         // samples per analysed block (a power of two)
constexpr uint32_t kToneLevelThreshold = 200;    // starting threshold (mean absolute amplitude)
constexpr uint32_t kToneLowestThreshold = 120;   // the threshold never sinks below this
constexpr uint32_t kThresholdSinkingMs = 2000;   // the threshold sinks only this early in a quiet period

class ToneDetector {
 public:
  // A detector for PCM at sampleRate (samples per second); null when the rate is 100 or less.
  static std::unique_ptr<ToneDetector> Create(int sampleRate);

  // Where reports go (not owned; null stops the analysis) and how many seconds of quiet make
  // a silence report.
  void SetReportSink(ToneReportSink* sink, uint32_t silenceLimitSeconds);

  // Gives the silence report now, for a recording that found no voice for long (a line that
  // carries only noise after the caller hung up).
  void ReportSilence();

  // Analyses a chunk of 16-bit signed little-endian mono PCM (bytes / 2 samples; an odd last
  // byte is ignored). Returns 1 when analysed, 0 when refused: fewer than kToneBlockSize
  // samples, no PCM, or no report sink. A refused chunk changes nothing.
  int Analyse(const uint8_t* pcm, uint32_t bytes);

  int sample_rate() const { return sample_rate_; }
  uint32_t threshold() const { return threshold_; }
  // Samples analysed since the detector was created.
  uint64_t sample_count() const { return sample_count_; }
  // The detector's clock at a sample position (ms, unsigned 32-bit).
  uint32_t ClockAt(uint64_t sample) const;
  const CadenceTracker& tracker() const { return tracker_; }
  const MfNumberReceiver& receiver() const { return receiver_; }

 private:
  explicit ToneDetector(int sampleRate);
  void QuietBlock(uint32_t t);
  void SoundBlock(uint32_t t, uint32_t copied);

  int sample_rate_;
  uint32_t threshold_ = kToneLevelThreshold;
  uint32_t silence_limit_s_ = 30;
  uint64_t sample_count_ = 0;
  uint32_t quiet_start_ = 0;  // ms; 0 = no quiet period running
  ToneReportSink* sink_ = nullptr;
  CadenceTracker tracker_;
  MfNumberReceiver receiver_;
  CallingToneTracker calling_;
  FourierTransform transform_{kToneBlockSize};
  std::array<double, kToneBlockSize> input_{};
  std::array<double, kToneBlockSize> real_{};
  std::array<double, kToneBlockSize> imaginary_{};
  std::array<uint32_t, kToneBlockSize / 2> bin_frequency_{};  // Hz, to the nearest 10
};

}  // namespace tarvolin
