// The header search, the format record and the header this program writes, on bytes.
#include "audiofile/wave_header.h"

#include <gtest/gtest.h>

#include "audiofile/wave_test_support.h"

namespace tarvolin {
namespace {

using test::Append;
using test::Append16;
using test::Append32;

// Filler that holds neither "WAVEfmt " nor "data".
std::vector<uint8_t> Filler(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('a' + i % 3);
  return out;
}

// Bytes of size total with a canonical PCM header whose "WAVEfmt " begins at offset at.
std::vector<uint8_t> HeaderAt(size_t at, size_t total) {
  std::vector<uint8_t> bytes = Filler(at - 8);
  const std::vector<uint8_t> header = test::HandHeader({}, 16);
  bytes.insert(bytes.end(), header.begin(), header.end());
  if (bytes.size() < total) {
    const std::vector<uint8_t> more = Filler(total - bytes.size());
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  bytes.resize(total);
  return bytes;
}

TEST(WaveHeaderSearch, FindsTheChunksWithinTheSearchedBytes) {
  std::vector<uint8_t> noRiff = test::HandHeader({}, 0, "JUNK");
  std::vector<uint8_t> noSpace = test::HandHeader({}, 0);
  noSpace[15] = '_';  // "WAVEfmt_"
  std::vector<uint8_t> dataOnlyBefore = Filler(10);
  Append(&dataOnlyBefore, "data");
  Append(&dataOnlyBefore, "WAVEfmt ");
  const std::vector<uint8_t> tail = Filler(40);
  dataOnlyBefore.insert(dataOnlyBefore.end(), tail.begin(), tail.end());
  // A LIST chunk between the format and the data chunk, as libsndfile writes a title.
  std::vector<uint8_t> withList;
  Append(&withList, "RIFF");
  Append32(&withList, 0);
  Append(&withList, "WAVEfmt ");
  Append32(&withList, 16);
  for (int i = 0; i < 16; ++i) withList.push_back(1);
  Append(&withList, "LIST");
  Append32(&withList, 12);
  Append(&withList, "INFOINAM");
  Append32(&withList, 0);
  Append(&withList, "data");
  Append32(&withList, 0);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    WaveHeaderLocation::Result result;
    size_t formatOffset;
    size_t dataOffset;
  } cases[] = {
      {"canonical header", test::HandHeader({}, 0), WaveHeaderLocation::kFound, 20, 44},
      {"no RIFF tag", noRiff, WaveHeaderLocation::kFound, 20, 44},
      {"header after 1000 bytes of junk", HeaderAt(1008, 2048), WaveHeaderLocation::kFound, 1020, 1044},
      {"WAVEfmt at 2000, data still inside", HeaderAt(2000, 2048), WaveHeaderLocation::kFound, 2012, 2036},
      {"WAVEfmt at 2040 fits, data does not", HeaderAt(2040, 2048), WaveHeaderLocation::kNoData, 2052, 0},
      {"WAVEfmt at 2041 does not fit", HeaderAt(2041, 2048), WaveHeaderLocation::kNoFormat, 0, 0},
      {"WAVEfmt without its space", noSpace, WaveHeaderLocation::kNoFormat, 0, 0},
      {"data only before the format", dataOnlyBefore, WaveHeaderLocation::kNoData, 26, 0},
      {"LIST chunk before the data", withList, WaveHeaderLocation::kFound, 20, withList.size()},
      {"nothing", {}, WaveHeaderLocation::kNoFormat, 0, 0},
  };
  for (const Case& c : cases) {
    const WaveHeaderLocation where = FindWaveHeader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(where.result, c.result) << c.what;
    if (c.result != WaveHeaderLocation::kNoFormat) {
      EXPECT_EQ(where.formatOffset, c.formatOffset) << c.what;
    }
    if (c.result == WaveHeaderLocation::kFound) {
      EXPECT_EQ(where.dataOffset, c.dataOffset) << c.what;
    }
  }
}

TEST(WaveHeaderWriting, RecordingHeaderIsTheCanonical44Bytes) {
  const uint8_t expected[44] = {
      'R', 'I', 'F', 'F', 0xA4, 0x3E, 0x00, 0x00,  // 16036 = file size - 8
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',     //
      16, 0, 0, 0,                                // format length
      1, 0, 1, 0,                                 // PCM, mono
      0x40, 0x1F, 0, 0,                           // 8000 samples/s
      0x80, 0x3E, 0, 0,                           // 16000 bytes/s
      2, 0, 16, 0,                                // block align 2, 16 bits
      'd', 'a', 't', 'a', 0x80, 0x3E, 0x00, 0x00  // 16000 data bytes
  };
  const WaveFormatRecord format = RecordingWaveFormat(8000);
  EXPECT_EQ(WaveHeaderLength(format), 44u);
  EXPECT_EQ(DataSizeOffset(format), 40u);
  EXPECT_EQ(BuildWaveHeader(format, 44 + 16000), std::vector<uint8_t>(expected, expected + 44));
  // While the file is still shorter than its header, the sizes wrap as 32-bit numbers.
  const std::vector<uint8_t> early = BuildWaveHeader(format, 40);
  EXPECT_EQ(test::Le32At(early, 4), 32u);
  EXPECT_EQ(test::Le32At(early, 40), 0xFFFFFFFCu);
}

TEST(WaveFormatRecordBytes, GsmRecordKeepsItsExtraBytes) {
  // GSM 6.10 at 11025 Hz: tag 0x31, 1 channel, 2239 bytes/s, block align 65, 0 bits,
  // extra size 2, 320 samples per block.
  const std::vector<uint8_t> gsm = {0x31, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0xBF, 0x08,
                                    0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x40, 0x01};
  const WaveFormatRecord f = ParseWaveFormat(gsm.data(), gsm.size());
  EXPECT_EQ(f.formatTag, 0x31);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.samplesPerSecond, 11025u);
  EXPECT_EQ(f.averageBytesPerSecond, 2239u);
  EXPECT_EQ(f.blockAlign, 65);
  EXPECT_EQ(f.bitsPerSample, 0);
  EXPECT_EQ(f.extraSize, 2);
  EXPECT_EQ(f.extra, (std::vector<uint8_t>{0x40, 0x01}));
  EXPECT_EQ(WaveFormatLength(f), 20u);
  EXPECT_EQ(WaveFormatBytes(f), gsm);
  EXPECT_EQ(WaveHeaderLength(f), 48u);
  const std::vector<uint8_t> header = BuildWaveHeader(f, 48 + 65);
  EXPECT_EQ(test::Le32At(header, 16), 20u);
  EXPECT_EQ(std::vector<uint8_t>(header.begin() + 20, header.begin() + 40), gsm);
  EXPECT_EQ(test::Le32At(header, 44), 65u);

  // Extra bytes the record announces but does not carry are zero.
  const WaveFormatRecord cut = ParseWaveFormat(gsm.data(), 19);
  EXPECT_EQ(cut.extra, (std::vector<uint8_t>{0x40, 0x00}));
}

TEST(WaveFormatRecordBytes, PcmRecordIsSixteenBytes) {
  // What follows a PCM record in a file (here the "da" of the data tag) is not an extra size.
  std::vector<uint8_t> bytes = WaveFormatBytes(RecordingWaveFormat(11025));
  ASSERT_EQ(bytes.size(), 16u);
  Append(&bytes, "data");
  const WaveFormatRecord f = ParseWaveFormat(bytes.data(), bytes.size());
  EXPECT_EQ(f, RecordingWaveFormat(11025));
  EXPECT_EQ(f.averageBytesPerSecond, 22050u);
  EXPECT_EQ(f.extraSize, 0);
}

}  // namespace
}  // namespace tarvolin
