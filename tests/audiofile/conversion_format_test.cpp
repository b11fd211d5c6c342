// The chooser's formats: each record is the one libsndfile writes, reads back through the
// converter's mapping as the chosen format, and converts a real recording into it.
#include "audiofile/conversion_format.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "audiofile/recording_converter.h"
#include "audiofile/wave_header.h"
#include "support/temp_home.h"
#include "support/voice_signal.h"

namespace tarvolin {
namespace {

// Maps a chooser label to the libsndfile subformat that a WAVE file of that encoding should carry.
// An unknown label gives 0, so the expected format becomes bare SF_FORMAT_WAV and matches no real
// file.
int SubformatOf(const std::string& label) {
  if (label == "PCM 8-bit") return SF_FORMAT_PCM_U8;
  if (label == "PCM 16-bit") return SF_FORMAT_PCM_16;
  if (label == "PCM 24-bit") return SF_FORMAT_PCM_24;
  if (label == "PCM 32-bit") return SF_FORMAT_PCM_32;
  if (label == "CCITT A-Law") return SF_FORMAT_ALAW;
  if (label == "CCITT u-Law") return SF_FORMAT_ULAW;
  if (label == "IMA ADPCM") return SF_FORMAT_IMA_ADPCM;
  if (label == "Microsoft ADPCM") return SF_FORMAT_MS_ADPCM;
  if (label == "GSM 6.10") return SF_FORMAT_GSM610;
  return 0;
}

// The list is compared in order because MakeConversionFormat takes a position in it and
// ConversionEncodingOf answers one. Reordering or adding an encoding therefore changes the meaning
// of every stored index.
TEST(ConversionFormatChoice, OffersEveryWaveEncodingOfLibsndfile) {
  std::vector<std::string> labels;
  for (const ConversionEncoding& e : ConversionEncodings()) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"PCM 8-bit", "PCM 16-bit", "PCM 24-bit", "PCM 32-bit",
                                              "CCITT A-Law", "CCITT u-Law", "IMA ADPCM",
                                              "Microsoft ADPCM", "GSM 6.10"}));
}

// Every encoding at every offered rate, mono and stereo: a record of the right size that the
// converter's mapping reads as the same libsndfile format, rate and channels.
TEST(ConversionFormatChoice, EveryChoiceReadsBackAsItself) {
  int made = 0;
  for (size_t i = 0; i < ConversionEncodings().size(); ++i) {
    const ConversionEncoding& e = ConversionEncodings()[i];
    for (uint32_t rate : ConversionSampleRates()) {
      for (uint16_t channels = 1; channels <= kConversionMaxChannels; ++channels) {
        const std::string what = std::string(e.label) + " " + std::to_string(rate) + "/" +
                                 std::to_string(channels);
        std::vector<uint8_t> record;
        std::string reason;
        const bool ok = MakeConversionFormat(i, rate, channels, &record, &reason);
        // Tag 0x31 is the one the tests treat as GSM 6.10. Several channels must be refused with a
        // reason, and that combination is skipped rather than counted in made.
        if (e.format_tag == 0x31 && channels > 1) {
          EXPECT_FALSE(ok) << what << " (libsndfile writes GSM 6.10 mono only)";
          EXPECT_FALSE(reason.empty()) << what;
          continue;
        }
        ASSERT_TRUE(ok) << what << ": " << reason;
        ++made;
        WaveFormatRecord r;
        ASSERT_TRUE(ParseWaveFormatRecord(record, &r)) << what;
        EXPECT_EQ(r.formatTag, e.format_tag) << what;
        // A tag of 1 gives the bare 16-byte record. Any other tag gives 18 bytes plus the extra
        // bytes the record declares. For example, an extraSize of 2 means 20 bytes.
        EXPECT_EQ(record.size(), e.format_tag == 1 ? 16u : 18u + r.extraSize) << what;
        EXPECT_EQ(r.samplesPerSecond, rate) << what;
        EXPECT_EQ(r.channels, channels) << what;
        // Encodings whose bits field is 0 have no fixed sample width to check.
        if (e.bits) {
          EXPECT_EQ(r.bitsPerSample, e.bits) << what;
        }
        EXPECT_GT(r.blockAlign, 0) << what;
        EXPECT_GT(r.averageBytesPerSecond, 0u) << what;

        SoundFileTarget target;
        ASSERT_TRUE(MapWaveFormat(record, &target, &reason)) << what << ": " << reason;
        // The record must map to WAV plus the label's subformat, so a mislabelled tag fails here
        // and not only at conversion.
        EXPECT_EQ(target.format, SF_FORMAT_WAV | SubformatOf(e.label)) << what;
        EXPECT_EQ(target.sample_rate, static_cast<int>(rate)) << what;
        EXPECT_EQ(target.channels, channels) << what;
        // The round trip record to index must land back on i, so no two encodings may produce
        // records that read as each other.
        EXPECT_EQ(ConversionEncodingOf(record), static_cast<int>(i)) << what;
      }
    }
  }
  // This counts only the combinations that were built and checked, so a chooser that quietly
  // offered almost nothing would fail.
  EXPECT_GT(made, 100);
}

TEST(ConversionFormatChoice, GsmAt11025MonoIsTheDefaultRecord) {
  const auto& list = ConversionEncodings();
  // GSM is found by its tag rather than by position, so this test survives a reordering of the
  // list.
  size_t gsm = 0;
  while (gsm < list.size() && list[gsm].format_tag != 0x31) ++gsm;
  ASSERT_LT(gsm, list.size());
  std::vector<uint8_t> record;
  std::string reason;
  ASSERT_TRUE(MakeConversionFormat(gsm, 11025, 1, &record, &reason)) << reason;
  EXPECT_EQ(record, DefaultConversionFormat());
  EXPECT_EQ(ConversionFormatName(record), kDefaultConversionFormatName);
}

TEST(ConversionFormatChoice, RefusesWhatDoesNotExist) {
  std::vector<uint8_t> record{1, 2, 3};
  std::string reason;
  // An index one past the end, zero channels and three channels are all refused.
  EXPECT_FALSE(MakeConversionFormat(ConversionEncodings().size(), 8000, 1, &record, &reason));
  EXPECT_FALSE(MakeConversionFormat(0, 8000, 0, &record, &reason));
  EXPECT_FALSE(MakeConversionFormat(0, 8000, 3, &record, &reason));
  // After these failures the record still holds its old bytes, so a refusal never leaves a
  // half-written record.
  EXPECT_EQ(record, (std::vector<uint8_t>{1, 2, 3}));
  // ConversionEncodingOf answers -1 for a record that matches no offered encoding. It also answers
  // -1 for two bytes, which are too short to be a format record, and such a short record gets an
  // empty name.
  EXPECT_EQ(ConversionEncodingOf({0x55, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(ConversionEncodingOf({1, 0}), -1);
  EXPECT_EQ(ConversionFormatName({1, 0}), "");
}

TEST(ConversionFormatChoice, DisplayNames) {
  const struct {
    const char* label;
    uint32_t rate;
    uint16_t channels;
    const char* name;
  } cases[] = {
      {"PCM 16-bit", 44100, 2, "PCM @ 44,100 kHz; 16 Bit; Stereo"},
      {"PCM 8-bit", 8000, 1, "PCM @ 8,000 kHz; 8 Bit; Mono"},
      {"CCITT A-Law", 8000, 1, "CCITT A-Law @ 8,000 kHz; 8 Bit; Mono"},
      {"IMA ADPCM", 22050, 1, "IMA ADPCM @ 22,050 kHz; 4 Bit; Mono"},
      {"GSM 6.10", 8000, 1, "GSM 6.10 @ 8,000 kHz; Mono"},
  };
  for (const auto& c : cases) {
    size_t index = 0;
    while (index < ConversionEncodings().size() && std::string(ConversionEncodings()[index].label) != c.label) ++index;
    std::vector<uint8_t> record;
    std::string reason;
    ASSERT_TRUE(MakeConversionFormat(index, c.rate, c.channels, &record, &reason)) << c.label << reason;
    EXPECT_EQ(ConversionFormatName(record), c.name);
  }
}

// A recording converted into each mono choice comes out as a WAVE file of that very format.
TEST(ConversionFormatChoice, RecordingsConvertIntoTheChosenFormat) {
  testing::TempHome home;
  const std::string source = home.File("rec.wav");
  {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(source.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 2.0);
    sf_writef_short(f, speech.data(), static_cast<sf_count_t>(speech.size()));
    ASSERT_EQ(sf_close(f), 0);
  }
  for (size_t i = 0; i < ConversionEncodings().size(); ++i) {
    const ConversionEncoding& e = ConversionEncodings()[i];
    std::vector<uint8_t> record;
    std::string reason;
    // Every encoding is made at 16000 Hz mono, so GSM's mono-only rule never refuses one here.
    ASSERT_TRUE(MakeConversionFormat(i, 16000, 1, &record, &reason)) << reason;
    const std::string out = home.File("out" + std::to_string(i) + ".wav");
    // A return value of 1 is what the test takes as a finished conversion.
    EXPECT_EQ(ConvertRecording(source, out, record), 1) << e.label;
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << e.label;
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SubformatOf(e.label)) << e.label;
    EXPECT_EQ(info.samplerate, 16000) << e.label;
    // 2.0 s at 16000 Hz would be 32000 frames. The bound of 16000 * 3 / 2 = 24000 lets the codec
    // fall somewhat short, but an empty or cut-off file fails.
    EXPECT_GT(info.frames, 16000 * 3 / 2) << e.label;
    sf_close(f);
  }
}

}  // namespace
}  // namespace tarvolin
