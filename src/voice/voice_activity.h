// Where the caller's voice is in a recording: the PCM is cut into frames of 20 ms, and each
// frame is voice or not.
//
// The rule:
// - A frame is quiet when its RMS level is below kVoiceLevelDbfs (-45 dBFS): silence and the
//   line noise of a hung-up line.
// - A louder frame is a tone when at least kToneShare (90 %) of its energy lies in the one or
//   two narrow bands (about +-60 Hz) around its strongest spectral peaks: busy, dial and
//   ringing tones (350+440, 425, 480+620 Hz, ...), the special information tones (913.8,
//   1370.6, 1776.7 Hz), touch-tone keys, a modem's beep.
// - A louder frame is noise when its spectrum is flat between 300 and 3400 Hz: the spectral
//   flatness (geometric over arithmetic mean of the power in bands of about 60 Hz) is at least
//   kNoiseFlatness (0.5); white noise gives 0.6 to 0.8, nine in ten frames of speech below
//   0.35 (the rest are hissing sounds inside words): hiss, a loud open line.
// - Every other frame is voice.
// Sustained vowels of a clear voice can look like a tone and hissing sounds like noise; the
// gaps they leave inside speech are short, and bridged:
// voice frames with gaps of at most kVoiceGapMs (300 ms) between them form a run; a run with
// less than kVoiceRunMinMs (100 ms) of voice frames (a click, a key's edge) does not count.
// The voice ends where the last counting run ends; a recording whose counting runs hold less
// than kVoiceMinMs (300 ms) of voice frames in all has no voice.
//
// The spectrum of a frame comes from the project's FourierTransform over a Hann window of the
// frame and the one before it (40 ms, 512 points at 8000 Hz), so the bands are narrow enough
// to part a tone from the harmonics of a voice. Levels are relative to 32768 (a full-scale
// sine wave is -3 dBFS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voice/fourier_transform.h"

namespace tarvolin {

constexpr uint32_t kVoiceFrameMs = 20;
constexpr double kVoiceLevelDbfs = -45.0;
constexpr double kToneShare = 0.9;
constexpr double kNoiseFlatness = 0.5;
constexpr uint32_t kVoiceGapMs = 300;
constexpr uint32_t kVoiceRunMinMs = 100;
constexpr uint32_t kVoiceMinMs = 300;

enum class VoiceFrameKind { kQuiet, kTone, kNoise, kVoice };

// What the classification of one frame looked at.
struct VoiceFrameFeatures {
  double levelDbfs = -200.0;  // RMS level of the frame (0 dBFS = a full-scale square wave)
  double toneShare = 0.0;     // share of the energy in the two strongest narrow bands (0-1)
  double flatness = 0.0;      // spectral flatness between 300 and 3400 Hz (0-1)
  // (both 0 for a quiet frame, which is not analysed further)
  VoiceFrameKind kind = VoiceFrameKind::kQuiet;
};

// Where the voice ends in the samples fed so far.
struct VoiceSpan {
  bool hasVoice = false;      // at least kVoiceMinMs of voice frames in counting runs
  uint64_t endSample = 0;     // the sample after the last voice frame of a counting run; 0 when none
  uint64_t voiceSamples = 0;  // samples of the voice frames in counting runs
  uint64_t samples = 0;       // samples fed
};

// Finds the voice in a stream of 16-bit mono PCM fed in pieces of any size; memory does not
// grow with the length of the stream.
class VoiceActivity {
 public:
  // sampleRate: samples per second, at least 1000 (lower rates are taken as 1000).
  explicit VoiceActivity(int sampleRate);

  void Feed(const int16_t* samples, size_t count);
  // The span up to here; a last part-frame counts as a frame of its own.
  VoiceSpan Result() const;
  // Samples fed since the voice ended (all of them while there is no voice yet), counted
  // over whole frames; cheap enough to ask after every piece fed.
  uint64_t SamplesSinceVoice() const;

  // Classifies one frame: samples holds the frame's window (the frame before it and the frame,
  // window() samples; the first frame of a stream has zeros before it). Used by Feed.
  VoiceFrameFeatures Classify(const int16_t* window) const;

  uint32_t frame() const { return frame_; }    // samples per frame
  uint32_t window() const { return 2 * frame_; }

 private:
  void EndFrame(uint32_t filled);
  void FinishRun();

  int rate_;
  uint32_t frame_;
  uint32_t gap_frames_, run_min_frames_;
  FourierTransform transform_;
  std::vector<double> hann_;
  mutable std::vector<double> input_, re_, im_, power_;
  std::vector<int16_t> window_;  // the previous frame and the one being filled
  uint32_t filled_ = 0;          // samples of the current frame so far
  uint64_t frames_ = 0;          // whole frames classified

  // The run being built and what the closed runs gave.
  bool in_run_ = false;
  uint64_t run_last_frame_ = 0;   // index of the run's last voice frame
  uint64_t run_end_sample_ = 0;   // the sample after it
  uint64_t run_voice_frames_ = 0;
  uint64_t run_voice_samples_ = 0;
  uint64_t end_sample_ = 0;       // the end of the last counting run
  uint64_t voice_samples_ = 0;    // voice of the counting runs closed so far
  uint64_t samples_ = 0;
};

// The span of a whole signal in one call.
VoiceSpan FindVoice(const int16_t* samples, size_t count, int sampleRate);

}  // namespace tarvolin
