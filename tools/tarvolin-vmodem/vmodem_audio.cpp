/*
 * Converts sound between 16-bit PCM and the modem's voice data in both directions. EncodeForLine
 * encodes a finite sample buffer, built by ReadWaveForLine or MakeLineSound, to codec bytes.
 * LineSignalAudio does the same for an endless signal, one period at a time through a single
 * encoder whose leftover input carries over between periods. Both paths lay samples out
 * little-endian and strip the DLE doubling the encoder adds, since the modem shields data itself
 * when it sends. PlaybackCapture works the other way: it decodes what the host plays into one WAVE
 * file, with a fresh decoder for each Start.
 */
#include "vmodem_audio.h"

#include <algorithm>

#include "audiofile/wave_file.h"
#include "core/text.h"
#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"
#include "voice/tone_generator.h"

namespace tarvolin::vmodem {

namespace {

constexpr double kSignalAmplitude = 6000.0;
constexpr double kToneFrequency = 425.0;
constexpr uint32_t kCodecSlice = 16000;  // PCM bytes per encoder call

// An empty text yields the fallback. Otherwise only decimal digits are accepted, and the number is
// rejected the moment it passes limit, so the running value never overflows. For example, with a
// limit of 1000, "1001" fails at its fourth digit. Zero parses but returns false, so "0" is
// refused.
bool ParseCount(const std::string& text, uint32_t fallback, uint32_t limit, uint32_t* value) {
  if (text.empty()) {
    *value = fallback;
    return true;
  }
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > limit) return false;
  }
  *value = v;
  return v > 0;
}

// Sets the reason only when error is non-null, and returns false so that callers can write return
// Fail(...).
bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool EncodeForLine(const std::string& codec, const std::vector<int16_t>& pcm, std::string* data) {
  data->clear();
  VoiceCodecPtr encoder = MakeVoiceCodec(codec.c_str(), true);
  if (!encoder || encoder->id == kCodecUnknown) return false;
  // Samples are laid out little-endian: -2 (0xFFFE) becomes the bytes FE then FF.
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
  }
  // GSM takes whole blocks: the last one is filled with silence.
  while (bytes.size() % 320 != 0) bytes.push_back(0);
  // The output room is twice the input slice plus 64 bytes. After padding, 1000 samples (2000
  // bytes) become 2240 bytes, which is seven 320-byte blocks.
  std::vector<uint8_t> out(2 * kCodecSlice + 64);
  std::string shielded;
  size_t offset = 0;
  // Each call is offered at most 16000 bytes and reports back in "in" how many it took. The loop
  // stops on an encoder failure or when nothing was taken, which prevents an endless loop.
  while (offset < bytes.size()) {
    uint32_t in = static_cast<uint32_t>(std::min<size_t>(kCodecSlice, bytes.size() - offset));
    uint32_t produced = static_cast<uint32_t>(out.size());
    if (EncodeVoice(encoder.get(), bytes.data() + offset, &in, out.data(), &produced) < 1 || in == 0) break;
    shielded.append(reinterpret_cast<const char*>(out.data()), produced);
    offset += in;
  }
  // Flushing drains whatever the encoder still holds after its last input.
  uint32_t produced = static_cast<uint32_t>(out.size());
  if (FlushVoiceEncoder(encoder.get(), out.data(), &produced) >= 1)
    shielded.append(reinterpret_cast<const char*>(out.data()), produced);
  UnshieldedStream plain =
      RemoveDleShielding(reinterpret_cast<const uint8_t*>(shielded.data()), shielded.size());
  data->assign(plain.data.begin(), plain.data.end());
  return true;
}

// OpenWaveForPlayback delivers the file at sampleRate. ReadWave counts in bytes, so each 8192-byte
// read adds n/2 samples. A null file is the only failure reported.
bool ReadWaveForLine(const std::string& path, int sampleRate, std::vector<int16_t>* pcm, std::string* error) {
  pcm->clear();
  std::unique_ptr<WaveFile> file = OpenWaveForPlayback(path, static_cast<uint32_t>(sampleRate));
  if (!file) {
    if (error) *error = "cannot play " + path + " (mono PCM WAVE of 8 or 16 bits, at least 7200 Hz)";
    return false;
  }
  std::vector<int16_t> block(4096);
  for (;;) {
    uint32_t n = ReadWave(file.get(), block.data(), static_cast<uint32_t>(block.size() * 2));
    if (n == 0) break;
    pcm->insert(pcm->end(), block.begin(), block.begin() + n / 2);
  }
  CloseWave(std::move(file));
  return true;
}

// Matches, ignoring case, the five kinds that MakeLineSound generates. The "fax" and "data" kinds
// of LineSignalAudio are not among them.
bool IsLineSound(const std::string& kind) {
  for (const char* k : {"busy", "dialtone", "silence", "keys", "number"})
    if (EqualsNoCase(kind, k)) return true;
  return false;
}

// Each kind checks its value before it touches pcm, so a null pcm validates without generating
// anything. For example, "busy" with an empty value gives 8 cycles of 500 ms on and 500 ms off,
// which is 8 s of sound.
bool MakeLineSound(const std::string& kind, const std::string& value, int sampleRate, std::vector<int16_t>* pcm,
                   std::string* error) {
  ToneGenerator gen(sampleRate);
  gen.SetNoise(20.0);
  uint32_t n = 0;
  if (EqualsNoCase(kind, "busy")) {
    if (!ParseCount(value, 8, 1000, &n)) return Fail(error, "busy takes a number of cycles");
    if (!pcm) return true;
    gen.Cadence(pcm, {kToneFrequency}, kSignalAmplitude, 500, 500, static_cast<int>(n));
    return true;
  }
  if (EqualsNoCase(kind, "dialtone")) {
    if (!ParseCount(value, 8000, 600000, &n)) return Fail(error, "dialtone takes a length in ms");
    if (!pcm) return true;
    gen.Tone(pcm, {kToneFrequency}, kSignalAmplitude, n);
    return true;
  }
  if (EqualsNoCase(kind, "silence")) {
    if (!ParseCount(value, 1000, 600000, &n)) return Fail(error, "silence takes a length in ms");
    if (!pcm) return true;
    gen.Silence(pcm, n);
    return true;
  }
  if (EqualsNoCase(kind, "keys")) {
    if (value.empty() || value.find_first_not_of("0123456789*#ABCDabcd") != std::string::npos)
      return Fail(error, "keys takes touch-tone digits");
    if (!pcm) return true;
    gen.Dtmf(pcm, value, kSignalAmplitude, 100, 100);
    return true;
  }
  if (EqualsNoCase(kind, "number")) {
    const std::string symbols = MfNumberSymbols(value);
    // An empty symbol string marks a value that MfNumberSymbols could not turn into symbols.
    if (symbols.empty()) return Fail(error, "number takes eight digits");
    if (!pcm) return true;
    // A 100 ms silence comes before the multi-frequency symbols.
    gen.Silence(pcm, 100);
    gen.MfSymbols(pcm, symbols, kSignalAmplitude, 60, 40);
    return true;
  }
  if (error) *error = "unknown sound \"" + kind + "\"";
  return false;
}

// ok_ stays false for a kind outside the five listed, for a rate of 0 or below, or for a codec
// that has no encoder. In those cases Take returns nothing.
LineSignalAudio::LineSignalAudio(const std::string& kind, const std::string& codec, int sampleRate)
    : kind_(kind), rate_(sampleRate), generator_(sampleRate) {
  generator_.SetNoise(20.0);
  if (!(EqualsNoCase(kind, "busy") || EqualsNoCase(kind, "dialtone") || EqualsNoCase(kind, "silence") ||
        EqualsNoCase(kind, "fax") || EqualsNoCase(kind, "data")))
    return;
  if (sampleRate <= 0) return;
  encoder_ = MakeVoiceCodec(codec.c_str(), true);
  ok_ = encoder_ && encoder_->id != kCodecUnknown;
}

// Generates one period of the signal: 1 s for busy, dial tone and silence, 3.5 s for fax and 2.5 s
// for data. The PCM bytes are appended after any input the encoder left last time, and one encoder
// call is made. An encoder failure clears ok_, which stops Take from asking for more.
void LineSignalAudio::MakeSecond() {
  // Whole seconds: a busy cycle (1 s) and a 425 Hz tone both end where they began.
  std::vector<int16_t> pcm;
  if (EqualsNoCase(kind_, "busy")) generator_.Cadence(&pcm, {kToneFrequency}, kSignalAmplitude, 500, 500, 1);
  else if (EqualsNoCase(kind_, "dialtone")) generator_.Tone(&pcm, {kToneFrequency}, kSignalAmplitude, 1000);
  // A calling machine's tone: one whole cycle at a time (fax CNG 1100 Hz, 0.5 s on and 3 s
  // off; a data modem's calling tone 1300 Hz, 0.5 s on and 2 s off).
  else if (EqualsNoCase(kind_, "fax")) generator_.Cadence(&pcm, {1100.0}, kSignalAmplitude, 500, 3000, 1);
  else if (EqualsNoCase(kind_, "data")) generator_.Cadence(&pcm, {1300.0}, kSignalAmplitude, 500, 2000, 1);
  else generator_.Silence(&pcm, 1000);
  for (int16_t v : pcm) {
    pcm_rest_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
    pcm_rest_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  // The output buffer is twice the pending PCM plus 64 bytes.
  std::vector<uint8_t> out(2 * pcm_rest_.size() + 64);
  uint32_t in = static_cast<uint32_t>(pcm_rest_.size());
  uint32_t produced = static_cast<uint32_t>(out.size());
  if (EncodeVoice(encoder_.get(), pcm_rest_.data(), &in, out.data(), &produced) < 1) {
    ok_ = false;
    return;
  }
  // Bytes the encoder did not consume stay at the front of pcm_rest_ for the next period, so no
  // samples are lost between periods.
  pcm_rest_.erase(pcm_rest_.begin(), pcm_rest_.begin() + in);
  // The encoder doubles DLE; the modem adds the shielding itself when it sends.
  UnshieldedStream plain = RemoveDleShielding(out.data(), produced);
  // Before appending, the part of encoded_ already handed out is dropped, so the buffer does not
  // grow without bound.
  encoded_.erase(0, encoded_pos_);
  encoded_pos_ = 0;
  encoded_.append(plain.data.begin(), plain.data.end());
}

// Generates periods until count bytes are waiting, or until the audio is not ok or a period adds
// nothing. In those cases it returns fewer bytes than asked for, possibly none.
std::string LineSignalAudio::Take(size_t count) {
  while (ok_ && encoded_.size() - encoded_pos_ < count) {
    const size_t before = encoded_.size() - encoded_pos_;
    MakeSecond();
    if (encoded_.size() - encoded_pos_ == before) break;  // the encoder gave nothing
  }
  const size_t take = std::min(count, encoded_.size() - encoded_pos_);
  std::string out = encoded_.substr(encoded_pos_, take);
  encoded_pos_ += take;
  return out;
}

PlaybackCapture::PlaybackCapture(std::string path) : path_(std::move(path)) {}

PlaybackCapture::~PlaybackCapture() { Close(); }

// A new decoder is made for every playback. The file is created only by the first Start with no
// prior error, so a failed creation is not retried. A later playback at a different rate sets
// error_ but keeps writing into the file at the first rate.
void PlaybackCapture::Start(const std::string& codec, int sampleRate) {
  codec_ = MakeVoiceCodec(codec.c_str(), false);
  if (!file_ && error_.empty()) {
    rate_ = sampleRate;
    file_ = CreateWaveForRecording(path_, static_cast<uint32_t>(sampleRate));
    if (!file_) error_ = "cannot write the capture file " + path_;
  }
  if (file_ && sampleRate != rate_) error_ = "a playback at another rate is captured at the first one's rate";
}

// Does nothing until Start has opened both the file and the decoder. Input is decoded in pieces of
// at most 1024 bytes into an 8192-byte PCM buffer. Decoding stops quietly on a decoder failure or
// when a call consumes and produces nothing.
void PlaybackCapture::Data(const uint8_t* data, size_t size) {
  if (!file_ || !codec_) return;
  uint8_t pcm[8192];
  size_t offset = 0;
  while (offset < size) {
    uint32_t in = static_cast<uint32_t>(std::min<size_t>(size - offset, 1024));
    uint32_t out = sizeof pcm;
    if (DecodeVoice(codec_.get(), data + offset, &in, pcm, &out) < 1 || (in == 0 && out == 0)) return;
    if (out > 0) WriteWave(file_.get(), pcm, out);
    offset += in;
  }
}

// The file is moved into CloseWave, so a second Close, including the one the destructor makes,
// finds no file and writes nothing.
void PlaybackCapture::Close() {
  codec_.reset();
  if (file_) CloseWave(std::move(file_));
}

}  // namespace tarvolin::vmodem
