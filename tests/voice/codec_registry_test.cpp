#include "voice/codec_registry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "support/voice_signal.h"

namespace tarvolin {
namespace {

const char* const kAllCodecs[] = {"Rockwell2", "Rockwell3", "Rockwell4", "8bitPCM", "8bitSIG",
                                  "16bit",     "ALAW",      "ULAW",      "GSM",     "GSMH",
                                  "Zyxel2",    "Zyxel3",    "Zyxel4",    "Zyxel3N"};

TEST(CodecRegistry, NameMatching) {
  const struct {
    const char* name;
    uint32_t id;
    uint32_t vbs;
  } cases[] = {
      {"Rockwell2", 101, 2},   {"Rockwell3", 102, 3},     {"Rockwell4", 103, 4},
      {"8bitPCM", 104, 8},     {"8bitSIG", 105, 8},       {"16bit", 106, 16},
      {"ALAW", 107, 8},        {"ULAW", 108, 8},          {"GSM", 109, 0},
      {"GSMH", 110, 0},        {"Zyxel2", 111, 2},        {"Zyxel3", 112, 3},
      {"Zyxel4", 113, 4},      {"Zyxel3N", 114, 30},      {"gsmh", 110, 0},
      {"GsMh", 110, 0},        {"ZYXEL3N", 114, 30},      {"zyxel4", 113, 4},
      {"Rockwell4xyz", 103, 4}, {"my rockwell2 modem", 101, 2}, {"16BIT", 106, 16},
      {"ulaw8k", 108, 8},      {"Rockwell2 ULAW", 101, 2}, {"ULAW or ALAW", 107, 8},
      {"GSM Zyxel2", 109, 0},  {"Zyxel3Nx", 114, 30},     {"Zyxel 3", 0, 0},
      {"Rockwell", 0, 0},      {"GS", 0, 0},              {"", 0, 0},
      {"Zyxel5", 0, 0},        {"8bit", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodecIdFromName(c.name), c.id) << c.name;
    EXPECT_EQ(CodecBitsPerSample(c.name), c.vbs) << c.name;
  }
  EXPECT_EQ(CodecIdFromName(nullptr), 0u);
  EXPECT_EQ(CodecBitsPerSample(nullptr), 0u);
  for (const char* name : kAllCodecs) EXPECT_STREQ(CodecNameFromId(CodecIdFromName(name)), name);
  EXPECT_STREQ(CodecNameFromId(0), "");
}

TEST(CodecRegistry, CreationSetsUpTheFamily) {
  VoiceCodec* c = CreateVoiceCodec("Rockwell3", true);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, kCodecRockwell3);
  const auto& rockwell = std::get<RockwellState>(c->state);
  EXPECT_EQ(rockwell.bits, 3u);
  EXPECT_EQ(rockwell.step, 31);
  EXPECT_EQ(rockwell.threshold_count, 3u);
  FreeVoiceCodec(c);
  c = CreateVoiceCodec("zyxel3n", false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, kCodecZyxel3N);
  EXPECT_EQ(std::get<ZyxelState>(c->state).mode, 4u);
  EXPECT_EQ(std::get<ZyxelState>(c->state).dec_d, 5);
  FreeVoiceCodec(c);
  for (bool encode : {true, false}) {
    VoiceCodecPtr owned = MakeVoiceCodec("GSMH", encode);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(std::get<GsmCodecState>(owned->state).framed, 1u);
    EXPECT_NE(std::get<GsmCodecState>(owned->state).coder, nullptr);
    owned = MakeVoiceCodec("GSM", encode);
    EXPECT_EQ(std::get<GsmCodecState>(owned->state).framed, 0u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(MakeVoiceCodec("ULAW", encode)->state));
  }
  FreeVoiceCodec(nullptr);
  FreeVoiceCodec(reinterpret_cast<VoiceCodec*>(uintptr_t{100}));
}

TEST(CodecRegistry, CountContract) {
  uint8_t in[64] = {1, 2, 3, 4};
  uint8_t out[64];
  for (const char* name : kAllCodecs) {
    for (bool encode : {true, false}) {
      VoiceCodec* c = CreateVoiceCodec(name, encode);
      ASSERT_NE(c, nullptr);
      auto call = encode ? EncodeVoice : DecodeVoice;
      uint32_t n = 0;
      uint32_t cap = 64;
      EXPECT_EQ(call(c, in, &n, out, &cap), 0) << name;
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(cap, 64u);
      n = 4;
      cap = 0;
      EXPECT_EQ(call(c, in, &n, out, &cap), 0) << name;
      EXPECT_EQ(n, 4u);
      EXPECT_EQ(cap, 0u);
      cap = 64;
      EXPECT_EQ(call(c, nullptr, &n, out, &cap), 0);
      EXPECT_EQ(call(c, in, &n, nullptr, &cap), 0);
      EXPECT_EQ(call(c, in, nullptr, out, &cap), 0);
      EXPECT_EQ(call(c, in, &n, out, nullptr), 0);
      EXPECT_EQ(call(nullptr, in, &n, out, &cap), 0);
      EXPECT_EQ(call(c, reinterpret_cast<const void*>(uintptr_t{512}), &n, out, &cap), 0);
      EXPECT_EQ(call(c, in, &n, reinterpret_cast<void*>(uintptr_t{1023}), &cap), 0);
      EXPECT_EQ(n, 4u);
      EXPECT_EQ(cap, 64u);
      // A call that runs returns 1 even when it takes nothing (4 bytes are too few for GSM).
      EXPECT_EQ(call(c, in, &n, out, &cap), 1) << name;
      EXPECT_LE(n, 4u);
      EXPECT_LE(cap, 64u);
      FreeVoiceCodec(c);
    }
  }
}

TEST(CodecRegistry, UnknownCodecRefusesEveryCall) {
  VoiceCodec* c = CreateVoiceCodec("Hayes9", true);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, kCodecUnknown);
  uint8_t in[8] = {};
  uint8_t out[8];
  uint32_t n = 8;
  uint32_t cap = 8;
  EXPECT_EQ(EncodeVoice(c, in, &n, out, &cap), 0);
  EXPECT_EQ(DecodeVoice(c, in, &n, out, &cap), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(cap, 8u);
  FreeVoiceCodec(c);
  c = CreateVoiceCodec(nullptr, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(DecodeVoice(c, in, &n, out, &cap), 0);
  FreeVoiceCodec(c);
}

// Signal-to-noise floors of the round trip, a few dB below what the codecs give on the test
// speech (measured: Rockwell 11.4 / 16.8 / 23.7, 8-bit 19.2, G.711 37.2 / 37.4, GSM 16.8,
// Zyxel 8.2 / 13.4 / 12.1 / 13.4). A stream read with the wrong bit order lands below 0 dB.
struct RoundTrip {
  const char* name;
  double floorDb;
};
constexpr RoundTrip kRoundTrips[] = {
    {"Rockwell2", 9.5}, {"Rockwell3", 14.5}, {"Rockwell4", 21.5}, {"8bitPCM", 17.0},
    {"8bitSIG", 17.0},  {"16bit", 150.0},    {"ALAW", 35.0},      {"ULAW", 35.0},
    {"GSM", 14.5},      {"GSMH", 14.5},      {"Zyxel2", 6.5},     {"Zyxel3", 11.5},
    {"Zyxel4", 10.0},   {"Zyxel3N", 11.5},
};

uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

TEST(CodecRegistry, RoundTripOfSpeechKeepsItsQuality) {
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 3.0);
  const std::vector<uint8_t> pcm = test::PcmBytes(speech);
  for (const auto& c : kRoundTrips) {
    const std::vector<uint8_t> shielded = test::EncodeInChunks(c.name, pcm, 64000);
    EXPECT_TRUE(test::AllDleDoubled(shielded)) << c.name;
    std::vector<uint8_t> stream = test::Unshield(shielded);
    const std::vector<int16_t> decoded = test::PcmSamples(test::DecodeInChunks(c.name, stream, 64000));
    EXPECT_EQ(decoded.size(), speech.size()) << c.name;
    const double snr = test::SnrDb(speech, decoded);
    EXPECT_GE(snr, c.floorDb) << c.name;
    // The same stream with its bit order reversed must fall far below the floor.
    for (auto& b : stream) b = ReverseBits(b);
    const double broken = test::SnrDb(speech, test::PcmSamples(test::DecodeInChunks(c.name, stream, 64000)));
    EXPECT_LT(broken, c.floorDb - 6) << c.name;
    RecordProperty(c.name, std::to_string(snr));
  }
}

// A cut size for a stream: mostly small and odd (1, 2, 3 bytes), now and then a large one.
uint32_t RandomCut(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return 1;
    case 1: return 1 + rng() % 5;
    case 2: return 1 + rng() % 97;
    default: return 1 + rng() % 3000;
  }
}

TEST(CodecRegistry, DecodingInAnyCutsGivesTheSamplesOfOneCall) {
  // Rockwell codes span bytes and words (3 bits: words), Zyxel3 codes span bytes, Zyxel3N
  // groups are two bytes and GSM frames 33: nothing may be lost or repeated at a cut.
  std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 2.0));
  std::mt19937 rng(2024);
  for (const char* name : kAllCodecs) {
    std::vector<uint8_t> stream = test::Unshield(test::EncodeInChunks(name, pcm, 64000));
    if (std::string(name).starts_with("Rockwell")) {
      // Reset words, one split by an odd position, and a last odd byte.
      const uint16_t reset = std::get<RockwellState>(MakeVoiceCodec(name, false)->state).reset_word;
      const uint8_t resetBytes[4] = {static_cast<uint8_t>(reset & 0xFF), static_cast<uint8_t>(reset >> 8), 7, 0};
      stream.insert(stream.begin() + 1000, resetBytes, resetBytes + 4);
      stream.insert(stream.begin() + 2001, resetBytes, resetBytes + 4);
      stream.push_back(0x5A);
    }
    const std::vector<uint8_t> whole =
        test::DecodeInChunks(name, stream, static_cast<uint32_t>(stream.size()));
    ASSERT_GT(whole.size(), pcm.size() * 9 / 10) << name;
    for (int round = 0; round < 3; ++round) {
      const std::vector<uint8_t> ones = test::DecodeInChunks(name, stream, 1);
      EXPECT_EQ(ones, whole) << name << ": one byte a call";
      const std::vector<uint8_t> pieces = test::DecodeInChunks(name, stream, [&] { return RandomCut(rng); });
      EXPECT_EQ(pieces, whole) << name << ": random cuts";
    }
  }
}

TEST(CodecRegistry, EncodingInAnyCutsGivesTheBytesOfOneCall) {
  // Rockwell codes that do not fill a byte, the Zyxel bit packing and the GSM coder continue
  // from one call to the next; the caller offers again what a call left unconsumed.
  const std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 2.0));
  std::mt19937 rng(77);
  for (const char* name : kAllCodecs) {
    const std::vector<uint8_t> whole = test::EncodeInChunks(name, pcm, static_cast<uint32_t>(pcm.size()));
    ASSERT_FALSE(whole.empty()) << name;
    EXPECT_EQ(test::EncodeInChunks(name, pcm, 1), whole) << name << ": one byte a call";
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(test::EncodeInChunks(name, pcm, [&] { return RandomCut(rng); }), whole)
          << name << ": random cuts";
    }
    // The chunk size of the voice streams, and an odd one.
    EXPECT_EQ(test::EncodeInChunks(name, pcm, 64000), whole) << name;
    EXPECT_EQ(test::EncodeInChunks(name, pcm, 999), whole) << name;
  }
}

TEST(CodecRegistry, GsmQualityDoesNotDependOnTheChunkSize) {
  // One coder for the whole stream: frame-sized chunks decode as well as the whole stream.
  const std::vector<int16_t> speech = test::SpeechLikeSignal(8000, 3.0);
  const std::vector<uint8_t> pcm = test::PcmBytes(speech);
  for (const char* name : {"GSM", "GSMH"}) {
    const std::vector<uint8_t> stream = test::Unshield(test::EncodeInChunks(name, pcm, 320));
    EXPECT_EQ(test::Unshield(test::EncodeInChunks(name, pcm, 64000)), stream) << name;
    const std::vector<uint8_t> frameChunks = test::DecodeInChunks(name, stream, 33);
    const std::vector<uint8_t> whole = test::DecodeInChunks(name, stream, static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(frameChunks, whole) << name;
    EXPECT_GE(test::SnrDb(speech, test::PcmSamples(frameChunks)), 14.5) << name;
  }
}

TEST(CodecRegistry, AResetCodecWorksLikeANewOne) {
  // A codec that already ran a stream (left mid-byte, mid-word, mid-frame) and was reset gives
  // exactly what a new codec gives.
  const std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 1.0));
  std::vector<uint8_t> other = test::PcmBytes(test::SpeechLikeSignal(8000, 0.7));
  for (auto& b : other) b = static_cast<uint8_t>(b * 7 + 3);  // louder, different
  std::vector<uint8_t> buffer(300000);
  auto run = [&](VoiceCodec* c, bool encode, const std::vector<uint8_t>& in) {
    uint32_t n = static_cast<uint32_t>(in.size());
    uint32_t cap = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ((encode ? EncodeVoice : DecodeVoice)(c, in.data(), &n, buffer.data(), &cap), 1);
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + cap);
  };
  for (const char* name : kAllCodecs) {
    const std::vector<uint8_t> stream = test::Unshield(test::EncodeInChunks(name, pcm, 64000));
    for (bool encode : {true, false}) {
      const std::vector<uint8_t>& in = encode ? pcm : stream;
      VoiceCodecPtr fresh = MakeVoiceCodec(name, encode);
      const std::vector<uint8_t> expected = run(fresh.get(), encode, in);
      ASSERT_FALSE(expected.empty()) << name;

      VoiceCodecPtr used = MakeVoiceCodec(name, encode);
      // Other data, cut at an odd place so that the codec holds a partial byte or frame.
      const std::vector<uint8_t> odd(other.begin(), other.begin() + 3001 + 2 * (encode ? 1 : 0));
      run(used.get(), encode, odd);
      run(used.get(), encode, test::Unshield(test::EncodeInChunks(name, other, 64000)));
      run(used.get(), encode, std::vector<uint8_t>(other.begin(), other.begin() + 45));
      ResetVoiceCodec(used.get());
      EXPECT_EQ(run(used.get(), encode, in), expected) << name << (encode ? " encoder" : " decoder");
    }
  }
  ResetVoiceCodec(nullptr);
}

TEST(CodecRegistry, FlushWritesWhatAnEncoderHolds) {
  const std::vector<uint8_t> pcm = test::PcmBytes(test::SpeechLikeSignal(8000, 0.1));
  uint8_t out[16];
  // Too few samples to fill a byte (Zyxel3N: the marker bit and two codes).
  const struct {
    const char* name;
    uint32_t samples;
  } held[] = {{"Rockwell2", 3}, {"Rockwell3", 1}, {"Rockwell4", 1},
              {"Zyxel2", 3},    {"Zyxel3", 1},    {"Zyxel4", 1}, {"Zyxel3N", 2}};
  for (const auto& h : held) {
    VoiceCodecPtr c = MakeVoiceCodec(h.name, true);
    uint32_t n = 2 * h.samples;
    uint32_t cap = sizeof out;
    ASSERT_EQ(EncodeVoice(c.get(), pcm.data() + 800, &n, out, &cap), 1);
    EXPECT_EQ(n, 2 * h.samples) << h.name;
    EXPECT_EQ(cap, 0u) << h.name << ": no byte is complete yet";
    cap = 0;
    EXPECT_EQ(FlushVoiceEncoder(c.get(), out, &cap), 0) << "no room";
    cap = sizeof out;
    ASSERT_EQ(FlushVoiceEncoder(c.get(), out, &cap), 1);
    EXPECT_EQ(test::Unshield(std::vector<uint8_t>(out, out + cap)).size(), 1u) << h.name;
    cap = sizeof out;
    ASSERT_EQ(FlushVoiceEncoder(c.get(), out, &cap), 1);
    EXPECT_EQ(cap, 0u) << h.name << ": flushed once";
  }
  for (const char* name : {"ULAW", "16bit", "GSM"}) {
    uint32_t cap = sizeof out;
    EXPECT_EQ(FlushVoiceEncoder(MakeVoiceCodec(name, true).get(), out, &cap), 1);
    EXPECT_EQ(cap, 0u);
  }
  uint32_t cap = sizeof out;
  EXPECT_EQ(FlushVoiceEncoder(MakeVoiceCodec("Rockwell2", false).get(), out, &cap), 0);
  EXPECT_EQ(FlushVoiceEncoder(MakeVoiceCodec("Hayes9", true).get(), out, &cap), 0);
  EXPECT_EQ(FlushVoiceEncoder(nullptr, out, &cap), 0);
  EXPECT_EQ(cap, sizeof out);
}

TEST(CodecRegistry, EveryEncoderDoublesDle) {
  // Speech, noise and a sweep over all sample values give every encoder bytes of value 16.
  std::vector<int16_t> samples = test::SpeechLikeSignal(8000, 2.0);
  std::mt19937 rng(99);
  std::normal_distribution<double> noise(0, 6000);
  for (int i = 0; i < 16000; ++i)
    samples.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, noise(rng)))));
  for (int32_t s = -32768; s <= 32767; s += 3) samples.push_back(static_cast<int16_t>(s));
  const std::vector<uint8_t> pcm = test::PcmBytes(samples);
  for (const char* name : kAllCodecs) {
    const std::vector<uint8_t> shielded = test::EncodeInChunks(name, pcm, 64000);
    const std::vector<uint8_t> plain = test::Unshield(shielded);
    EXPECT_TRUE(test::AllDleDoubled(shielded)) << name;
    if (std::string(name) == "Zyxel4") {
      // Zyxel4 never sends the code 0, so its low nibble is never 0 and 16 cannot occur.
      EXPECT_EQ(shielded.size(), plain.size());
    } else {
      EXPECT_GT(shielded.size(), plain.size()) << name << ": no byte 16 was produced";
    }
  }
}

TEST(CodecRegistry, AnyInputAndAnyCapacityStayInBounds) {
  // Random bytes (long runs of large codes drive the adaptive steps to their limits, and
  // Rockwell reset words appear) and random capacities: nothing is written past the capacity,
  // the counts stay within their limits and encoder output never ends on a single 16.
  std::mt19937 rng(31337);
  std::vector<uint8_t> in(20000);
  std::vector<uint8_t> out(70000);
  for (const char* name : kAllCodecs) {
    for (bool encode : {true, false}) {
      VoiceCodec* c = CreateVoiceCodec(name, encode);
      ASSERT_NE(c, nullptr);
      for (int round = 0; round < 40; ++round) {
        const uint32_t n = 1 + rng() % static_cast<uint32_t>(in.size());
        const uint32_t capacity = 1 + rng() % (round % 2 ? 64u : 60000u);
        for (uint32_t i = 0; i < n; ++i)
          in[i] = round % 5 == 0 ? 0xFF : round % 7 == 0 ? 16 : static_cast<uint8_t>(rng());
        std::fill(out.begin(), out.end(), 0xEE);
        uint32_t consumed = n;
        uint32_t written = capacity;
        ASSERT_EQ((encode ? EncodeVoice : DecodeVoice)(c, in.data(), &consumed, out.data(), &written), 1);
        ASSERT_LE(consumed, n) << name;
        ASSERT_LE(written, capacity) << name;
        for (size_t i = capacity; i < capacity + 8; ++i) ASSERT_EQ(out[i], 0xEE) << name;
        if (encode) {
          ASSERT_TRUE(test::AllDleDoubled(std::vector<uint8_t>(out.begin(), out.begin() + written))) << name;
        }
      }
      FreeVoiceCodec(c);
    }
  }
}

}  // namespace
}  // namespace tarvolin
