// The modem engine driven by bytes, without a terminal.
#include "vmodem_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "vmodem_personality.h"

namespace tarvolin::vmodem {
namespace {

const Personality& P(const char* name) { return *FindPersonality(name); }

struct Bench {
  explicit Bench(const char* personality, EngineOptions options = {}) : modem(P(personality), options) {}
  void Feed(const std::string& bytes) {
    modem.HostBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
  }
  std::string Cmd(const std::string& command) {
    Feed(command + "\r");
    return modem.TakeOutput();
  }
  void Wait(uint64_t ms) {
    now += ms;
    modem.Advance(now);
  }
  ModemEngine modem;
  uint64_t now = 1000;
};

struct ReplyCase {
  const char* personality;
  std::vector<const char*> setup;  // sent first, replies ignored
  const char* command;
  const char* expected;  // must appear in the reply
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.personality << " " << c.command; }

class EngineReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(EngineReplies, AnswersAsTheFamilyDoes) {
  const ReplyCase& c = GetParam();
  Bench b(c.personality);
  for (const char* s : c.setup) b.Cmd(s);
  const std::string reply = b.Cmd(c.command);
  EXPECT_NE(reply.find(c.expected), std::string::npos)
      << c.personality << " " << c.command << " replied " << VisibleBytes(reply);
}

const ReplyCase kReplyCases[] = {
    // V.253 "+V" modem.
    {"v253", {}, "ATI0", "\r\n56000\r\n\r\nOK\r\n"},
    {"v253", {}, "ATI3", "V253"},
    {"v253", {}, "ATI9", "\r\nERROR\r\n"},
    {"v253", {}, "AT+GMI", "TARVOLIN\r\n\r\nOK"},
    {"v253", {}, "AT+FMI?", "TARVOLIN"},
    {"v253", {}, "AT+FCLASS=?", "0,1,1.0,2,8\r\n\r\nOK"},
    {"v253", {}, "AT#CLS=?", "\r\nERROR\r\n"},
    {"v253", {}, "AT#VBS=4", "\r\nERROR\r\n"},
    {"v253", {}, "AT+VCID=1", "\r\nOK\r\n"},
    {"v253", {}, "AT+VCID=3", "\r\nERROR\r\n"},
    {"v253", {}, "AT+VSM=?", "1,\"UNSIGNED PCM\",8,0,(7200,8000,11025),(0),(0)"},
    {"v253", {}, "AT+VSM=1,8000", "\r\nOK\r\n"},
    {"v253", {}, "AT+VSM=1,9600", "\r\nERROR\r\n"},
    {"v253", {}, "AT+VSM=99,8000", "\r\nERROR\r\n"},
    {"v253", {"AT+VSM=141,7200"}, "AT+VSM?", "141,7200,0,0"},
    {"v253", {}, "AT+VLS=1", "\r\nERROR\r\n"},  // not in voice mode
    {"v253", {"AT+FCLASS=8"}, "AT+VLS=1", "\r\nOK\r\n"},
    {"v253", {"AT+FCLASS=8"}, "AT+VLS=?", "1,\"T\","},
    {"v253", {"AT+FCLASS=8"}, "ATA", "\r\nVCON\r\n"},
    {"v253", {}, "ATA", "\r\nNO CARRIER\r\n"},
    {"v253", {}, "AT+VTX", "\r\nERROR\r\n"},
    {"v253", {"AT+FCLASS=8"}, "AT+VSD=128,50", "\r\nOK\r\n"},
    {"v253", {"AT+FCLASS=8", "AT+VSD=129,20"}, "AT+VSD?", "129,20"},
    {"v253", {}, "AT+VSD=hello", "\r\nERROR\r\n"},
    {"v253", {}, "ATS7=30", "\r\nOK\r\n"},
    {"v253", {"ATS7=30"}, "ATS7?", "030"},
    {"v253", {}, "ATS300=1", "\r\nERROR\r\n"},
    {"v253", {}, "ATE0V1", "\r\nOK\r\n"},
    {"v253", {}, "AT+FCLASS=8;+VLS=1", "\r\nOK\r\n"},
    {"v253", {}, "ATQ", "\r\nOK\r\n"},
    {"v253", {}, "ATW", "\r\nERROR\r\n"},
    // Rockwell "#" modem.
    {"rockwell", {}, "ATI0", "\r\n28800\r\n\r\nOK\r\n"},
    {"rockwell", {}, "AT+FMI?", "ROCKWELL"},
    {"rockwell", {}, "AT+GMI", "\r\nERROR\r\n"},
    {"rockwell", {}, "AT+VSM=?", "\r\nERROR\r\n"},
    {"rockwell", {}, "AT+VCID=1", "\r\nERROR\r\n"},
    {"rockwell", {}, "AT+FCLASS=8", "\r\nERROR\r\n"},
    {"rockwell", {}, "AT+FCLASS=?", "0,1,2\r\n"},
    {"rockwell", {}, "AT#CLS=?", "0, 1, 2, 8\r\n\r\nOK"},
    {"rockwell", {}, "AT#CLS=8", "\r\nOK\r\n"},
    {"rockwell", {}, "AT#CID=1", "\r\nOK\r\n"},
    {"rockwell", {}, "AT#VBS=4", "\r\nOK\r\n"},
    {"rockwell", {}, "AT#VBS=5", "\r\nERROR\r\n"},
    {"rockwell", {}, "AT#VSR=7200", "\r\nOK\r\n"},
    {"rockwell", {}, "AT#VSR=8000", "\r\nERROR\r\n"},
    {"rockwell", {}, "AT#VSS=2", "\r\nOK\r\n"},
    {"rockwell", {}, "AT#VLS=2", "\r\nVCON\r\n"},
    {"rockwell", {}, "AT#VCI?", "ADPCM"},
    {"rockwell", {"AT#CLS=8"}, "ATA", "\r\nVCON\r\n"},
    {"rockwell", {"AT#CLS=8"}, "AT#VTX", "\r\nCONNECT\r\n"},
    // ZyXEL modem.
    {"zyxel", {}, "ATI0", "\r\n1496\r\n\r\nOK\r\n"},
    {"zyxel", {}, "AT+FMI?", "ZyXEL"},
    {"zyxel", {}, "AT+GMI", "\r\nERROR\r\n"},
    {"zyxel", {}, "AT#CLS=?", "\r\nERROR\r\n"},
    {"zyxel", {}, "AT+VCID=1", "\r\nERROR\r\n"},
    {"zyxel", {}, "AT+VDH?", "\r\n16\r\n\r\nOK"},
    {"zyxel", {}, "AT+FCLASS=?", "0,2,2.0,6,8"},
    {"zyxel", {}, "AT+FCLASS=2.0", "\r\nOK\r\n"},
    {"zyxel", {}, "AT+VSM=?", "4;ADPCM;4;0;(9600)"},
    {"zyxel", {}, "AT+VSM=4", "\r\nOK\r\n"},
    {"zyxel", {}, "AT+VSM=4,9600", "\r\nERROR\r\n"},
    {"zyxel", {"AT+VSM=30"}, "AT+VSM?", "30;0;9600"},
    {"zyxel", {"AT+FCLASS=8"}, "AT+VLS=?", "0,2,8,16"},
    {"zyxel", {"AT+FCLASS=8"}, "AT+VLS=2", "\r\nVCON\r\n"},
    {"zyxel", {"AT+FCLASS=8"}, "AT+VLS=16", "\r\nVCON\r\n"},
    {"zyxel", {"AT+FCLASS=8"}, "AT+VLS=0", "\r\nOK\r\n"},
    {"zyxel", {"AT+FCLASS=8"}, "AT+VLS=1", "\r\nERROR\r\n"},
};

std::string CaseName(const char* personality, const char* command, size_t index) {
  std::string name = std::string(personality) + "_" + std::to_string(index) + "_";
  for (const char* c = command; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Families, EngineReplies, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           return CaseName(info.param.personality, info.param.command, info.index);
                         });

TEST(Engine, EchoAndResultFramingFollowEAndV) {
  Bench b("v253");
  EXPECT_EQ(b.Cmd("ATI0"), "ATI0\r\r\n56000\r\n\r\nOK\r\n");
  EXPECT_EQ(b.Cmd("ATE0"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(b.Cmd("ATI0"), "\r\n56000\r\n\r\nOK\r\n");
  EXPECT_EQ(b.Cmd("ATV0"), "0\r");
  EXPECT_EQ(b.Cmd("ATI0"), "56000\r\n0\r");
  EXPECT_EQ(b.Cmd("ATI9"), "4\r");
  EXPECT_EQ(b.Cmd("ATZ"), "\r\nOK\r\n");  // answered after the reset, in its verbose form
  EXPECT_EQ(b.Cmd("AT"), "AT\r\r\nOK\r\n");
  EXPECT_FALSE(b.modem.off_hook());
  EXPECT_EQ(b.modem.service_class(), 0);
}

TEST(Engine, RepeatsTheLastLineOnASlash) {
  Bench b("v253");
  b.Cmd("ATE0");
  EXPECT_EQ(b.Cmd("ATI0"), "\r\n56000\r\n\r\nOK\r\n");
  b.Feed("A/");
  EXPECT_EQ(b.modem.TakeOutput(), "\r\n56000\r\n\r\nOK\r\n");
}

TEST(Engine, LineNoiseBeforeAtIsIgnoredAndBackspaceEdits) {
  Bench b("v253");
  b.Cmd("ATE0");
  EXPECT_EQ(b.Cmd("xyzzy"), "");
  EXPECT_EQ(b.Cmd("ATI1\b0"), "\r\n56000\r\n\r\nOK\r\n");
  EXPECT_EQ(b.Cmd("\n\nAT"), "\r\nOK\r\n");
}

TEST(Engine, OverlongLinesGiveErrorAndTheModemRecovers) {
  Bench b("zyxel");
  b.Cmd("ATE0");
  std::string longLine = "AT";
  for (int i = 0; i < 400; ++i) longLine += "E0";
  EXPECT_EQ(b.Cmd(longLine), "\r\nERROR\r\n");
  EXPECT_EQ(b.Cmd("AT"), "\r\nOK\r\n");
}

// Playback: CONNECT, voice data with DLE shielding, DLE ETX, the family's reply once the
// data has had time to play.
struct TransmitCase {
  const char* personality;
  std::vector<const char*> setup;
  const char* start;
  const char* end_reply;
};

void PrintTo(const TransmitCase& c, std::ostream* os) { *os << c.personality << " " << c.start; }

class EngineTransmit : public ::testing::TestWithParam<TransmitCase> {};

TEST_P(EngineTransmit, ConsumesShieldedVoiceUntilDleEtxThenReplies) {
  const TransmitCase& c = GetParam();
  Bench b(c.personality);
  std::string played;
  b.modem.playback_data = [&](const uint8_t* d, size_t n) { played.append(reinterpret_cast<const char*>(d), n); };
  b.Cmd("ATE0");
  for (const char* s : c.setup) b.Cmd(s);
  EXPECT_EQ(b.Cmd(c.start), "\r\nCONNECT\r\n");
  EXPECT_EQ(b.modem.mode(), ModemMode::Transmit);
  // 400 data bytes: A, DLE DLE (one 0x10), DLE SUB (two 0x10), then 'B's.
  std::string data = "A\x10\x10\x10\x1A";
  data += std::string(396, 'B');
  b.Feed(data + "\x10\x03");
  EXPECT_EQ(played.size(), 400u);
  EXPECT_EQ(played.substr(0, 4), std::string("A\x10\x10\x10", 4));
  // The reply waits for the playout (at most 400 bytes / 3600 B/s here), not longer.
  std::string reply = b.modem.TakeOutput();
  for (int i = 0; i < 20 && reply.empty(); ++i) {
    b.Wait(10);
    reply += b.modem.TakeOutput();
  }
  EXPECT_EQ(reply, std::string("\r\n") + c.end_reply + "\r\n");
  EXPECT_EQ(b.modem.mode(), ModemMode::Command);
  EXPECT_EQ(b.modem.played_bytes(), 400u);
  EXPECT_EQ(b.Cmd("AT"), "\r\nOK\r\n");
}

const TransmitCase kTransmitCases[] = {
    {"v253", {"AT+FCLASS=8", "AT+VLS=1"}, "AT+VTX", "OK"},
    {"rockwell", {"AT#CLS=8", "ATA"}, "AT#VTX", "VCON"},
    {"zyxel", {"AT+FCLASS=8", "AT+VSM=4", "ATA"}, "AT+VTX", "VCON"},
};
INSTANTIATE_TEST_SUITE_P(Families, EngineTransmit, ::testing::ValuesIn(kTransmitCases),
                         [](const ::testing::TestParamInfo<TransmitCase>& info) {
                           return std::string(info.param.personality);
                         });

TEST(Engine, PlaybackIsPacedToTheCodecByteRate) {
  Bench b("rockwell");  // 4-bit ADPCM at 7200: 3600 bytes per second
  b.Cmd("AT#CLS=8");
  b.Cmd("AT#VTX");
  const size_t first = b.modem.AcceptLimit(b.now);
  EXPECT_GT(first, 3000u);  // one second of buffer
  EXPECT_LT(first, 4000u);
  b.Feed(std::string(first, 'x'));
  EXPECT_EQ(b.modem.AcceptLimit(b.now), 0u);
  b.now += 500;
  const size_t later = b.modem.AcceptLimit(b.now);
  EXPECT_GT(later, 1700u);
  EXPECT_LT(later, 1900u);
  // Bytes behind DLE ETX wait for the playout and then count as commands.
  b.Feed("\x10\x03" "ATI0\r");
  EXPECT_EQ(b.modem.mode(), ModemMode::Draining);
  EXPECT_EQ(b.modem.TakeOutput(), "");
  b.Wait(600);
  EXPECT_EQ(b.modem.TakeOutput(), "\r\nVCON\r\nATI0\r\r\n28800\r\n\r\nOK\r\n");
}

TEST(Engine, DleCanThrowsAwayTheBufferedPlayback) {
  Bench b("v253");
  b.Cmd("ATE0");
  b.Cmd("AT+FCLASS=8");
  b.Cmd("AT+VTX");
  b.Feed(std::string(6000, 'x'));  // 0.75 s at 8000 B/s
  b.Feed("\x10\x18\x10\x03");
  EXPECT_EQ(b.modem.TakeOutput(), "\r\nOK\r\n");
}

// Recording: voice data flows; the family's way of stopping ends it with DLE ETX and the
// family's reply; bytes behind the stop are commands again.
TEST(Engine, V253RecordingStopsOnlyOnDleExclamation) {
  Bench b("v253");
  b.Cmd("ATE0");
  b.Cmd("AT+FCLASS=8");
  EXPECT_EQ(b.Cmd("AT+VRX"), "\r\nCONNECT\r\n");
  b.Wait(100);
  std::string data = b.modem.TakeOutput();
  EXPECT_GE(data.size(), 700u);  // 8000 B/s of 8-bit PCM
  EXPECT_EQ(data.find_first_not_of('\x80'), std::string::npos);  // silence of unsigned PCM
  b.Feed("AT\r\x11\x13");
  EXPECT_EQ(b.modem.mode(), ModemMode::Receive);
  b.Feed("\x10!AT\r");
  const std::string out = b.modem.TakeOutput();
  const size_t end = out.find("\x10\x03\r\nOK\r\n");
  ASSERT_NE(end, std::string::npos) << VisibleBytes(out);
  EXPECT_EQ(out.substr(end + 8), "\r\nOK\r\n");  // the "AT" behind the stop
  EXPECT_EQ(b.modem.mode(), ModemMode::Command);
}

TEST(Engine, RockwellAndZyxelRecordingStopOnAnyByteButFlowControl) {
  for (const char* family : {"rockwell", "zyxel"}) {
    Bench b(family);
    b.Cmd("ATE0");
    b.Cmd(std::string(family) == "rockwell" ? "AT#CLS=8" : "AT+FCLASS=8");
    EXPECT_EQ(b.Cmd(std::string(family) == "rockwell" ? "AT#VRX" : "AT+VRX"), "\r\nCONNECT\r\n");
    b.Wait(60);
    b.modem.TakeOutput();
    b.Feed("\x11\x13");
    EXPECT_EQ(b.modem.mode(), ModemMode::Receive) << family;
    b.Feed("AT\r");  // 'A' stops it; "T" and CR are line noise
    const std::string out = b.modem.TakeOutput();
    EXPECT_EQ(out.substr(out.size() - 10), "\x10\x03\r\nVCON\r\n") << family << ": " << VisibleBytes(out);
    EXPECT_EQ(b.modem.mode(), ModemMode::Command);
    EXPECT_EQ(b.Cmd("AT"), "\r\nOK\r\n");
  }
}

TEST(Engine, QueuedRecordingAudioComesFirstWithDleDoubled) {
  Bench b("zyxel");
  b.Cmd("ATE0");
  b.Cmd("AT+FCLASS=8");
  b.Cmd("AT+VSM=4");
  EXPECT_FALSE(b.modem.QueueReceiveAudio("abc", b.now));  // no recording yet
  b.Cmd("AT+VRX");
  ASSERT_TRUE(b.modem.QueueReceiveAudio(std::string("\x10\x01\x02", 3), b.now));
  b.Wait(100);  // 480 bytes due at 4800 B/s
  const std::string out = b.modem.TakeOutput();
  EXPECT_EQ(out.substr(0, 4), std::string("\x10\x10\x01\x02", 4));
  EXPECT_EQ(out.size(), 481u);  // 480 data bytes, one DLE doubled
  EXPECT_EQ(out.substr(4, 2), std::string("\x08\x08", 2));  // ZyXEL 4-bit near-silence follows
}

// The silence filler goes out in slices of whatever the clock makes due; a pattern longer
// than one byte (3-bit ADPCM packs 8 codes into 3 bytes) must run on across the slices.
TEST(Engine, SilenceFillerKeepsItsPatternAcrossSlices) {
  Bench b("rockwell");
  b.Cmd("ATE0");
  b.Cmd("AT#CLS=8");
  b.Cmd("AT#VBS=3");  // Rockwell3 at 7200: 2700 bytes per second
  EXPECT_EQ(b.Cmd("AT#VRX"), "\r\nCONNECT\r\n");
  std::string out;
  for (int i = 0; i < 300; ++i) {
    b.Wait(1 + i % 7);
    out += b.modem.TakeOutput();
  }
  ASSERT_GT(out.size(), 2000u);
  std::string expected;
  ASSERT_TRUE(CodecSilence("Rockwell3", out.size(), expected));
  const auto [got, want] = std::mismatch(out.begin(), out.end(), expected.begin());
  EXPECT_EQ(got, out.end()) << "pattern broken at byte " << (got - out.begin());
}

TEST(Engine, RingsAndCallerIdFollowTheLineState) {
  Bench v("v253");
  v.Cmd("ATE0");
  v.modem.Ring(v.now);
  EXPECT_EQ(v.modem.TakeOutput(), "\r\nRING\r\n");
  v.modem.CallerId({{"NMBR", "5551234"}}, v.now);
  EXPECT_EQ(v.modem.TakeOutput(), "");  // caller-ID reporting is off after a reset
  v.Cmd("AT+VCID=1");
  v.modem.CallerId({{"DATE", "0321"}, {"TIME", "1405"}, {"NMBR", "5551234"}, {"NAME", "SMITH JOHN"}}, v.now);
  EXPECT_EQ(v.modem.TakeOutput(), "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = SMITH JOHN\r\n");
  v.Cmd("AT+FCLASS=8");
  v.Cmd("AT+VLS=1");
  v.modem.Ring(v.now);
  EXPECT_EQ(v.modem.TakeOutput(), "");  // no ring while the line is taken

  Bench z("zyxel");  // reports caller ID without being asked
  z.modem.CallerId({{"NMBR", "123"}}, z.now);
  EXPECT_EQ(z.modem.TakeOutput(), "\r\nNMBR = 123\r\n");
}

TEST(Engine, HangUpReturnsRockwellAndZyxelToDataModeButNotV253) {
  for (const auto& [family, voiceCmd, keeps] :
       std::vector<std::tuple<const char*, const char*, bool>>{{"v253", "AT+FCLASS=8", true},
                                                               {"rockwell", "AT#CLS=8", false},
                                                               {"zyxel", "AT+FCLASS=8", false}}) {
    Bench b(family);
    b.Cmd(voiceCmd);
    b.Cmd("ATA");
    EXPECT_TRUE(b.modem.off_hook()) << family;
    b.Cmd("ATH");
    EXPECT_FALSE(b.modem.off_hook()) << family;
    EXPECT_EQ(b.modem.service_class() == 8, keeps) << family;
  }
}

TEST(Engine, DialResultsFollowTheChosenOutcome) {
  {
    Bench b("rockwell");
    b.Cmd("ATE0");
    b.Cmd("AT#CLS=8");
    EXPECT_EQ(b.Cmd("ATD5551234"), "");
    EXPECT_TRUE(b.modem.off_hook());
    b.Wait(999);
    EXPECT_EQ(b.modem.TakeOutput(), "");
    b.Wait(1);
    EXPECT_EQ(b.modem.TakeOutput(), "\r\nVCON\r\n");
    EXPECT_TRUE(b.modem.off_hook());
  }
  {
    EngineOptions o;
    o.dial = DialOutcome::Busy;
    o.dial_delay_ms = 300;
    Bench b("zyxel", o);
    b.Cmd("ATE0");
    b.Cmd("AT+FCLASS=8");
    b.Cmd("ATD123");
    b.Wait(300);
    EXPECT_EQ(b.modem.TakeOutput(), "\r\nBUSY\r\n");
    EXPECT_FALSE(b.modem.off_hook());
  }
  {
    Bench b("v253");
    b.Cmd("ATE0");
    b.Cmd("AT+FCLASS=8");
    b.Cmd("ATD123");
    b.Feed("x");  // a key aborts the attempt
    EXPECT_EQ(b.modem.TakeOutput(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(b.modem.off_hook());
  }
}

TEST(Engine, MomentsAreReportedInOrder) {
  Bench b("v253");
  b.Cmd("AT+FCLASS=8");
  b.Cmd("AT+VLS=1");
  b.Cmd("AT+VTX");
  b.Feed("\x10\x03");
  b.Wait(10);
  b.Cmd("AT+VRX");
  b.Feed("\x10!");
  b.Cmd("ATH");
  const std::vector<LineTrigger> want = {LineTrigger::Open, LineTrigger::Voice, LineTrigger::Pickup,
                                         LineTrigger::Play, LineTrigger::Record, LineTrigger::Hangup};
  EXPECT_EQ(b.modem.TakeTriggers(), want);
}

TEST(Engine, ReadyFiresOnceWhenAnIdleVoiceModemIsLeftAlone) {
  Bench b("v253");
  b.Cmd("AT+FCLASS=8");
  b.modem.TakeTriggers();
  b.Wait(499);
  EXPECT_TRUE(b.modem.TakeTriggers().empty());
  EXPECT_EQ(b.modem.NextDue(), b.now + 1);
  b.Wait(1);
  EXPECT_EQ(b.modem.TakeTriggers(), std::vector<LineTrigger>{LineTrigger::Ready});
  EXPECT_EQ(b.modem.NextDue(), kNever);  // idle: nothing to wake up for
  b.Wait(5000);
  EXPECT_TRUE(b.modem.TakeTriggers().empty());
  b.Cmd("AT");
  b.Wait(500);
  EXPECT_EQ(b.modem.TakeTriggers(), std::vector<LineTrigger>{LineTrigger::Ready});
}

TEST(Engine, ClosingThePortHangsUpAndEndsStreams) {
  Bench b("rockwell");
  b.Cmd("AT#CLS=8");
  b.Cmd("ATA");
  b.Cmd("AT#VRX");
  b.modem.HostClosed(b.now);
  EXPECT_FALSE(b.modem.off_hook());
  EXPECT_EQ(b.modem.mode(), ModemMode::Command);
  b.modem.Ring(b.now);
  EXPECT_EQ(b.modem.Output(), "");  // nobody listens
  b.modem.HostOpened(b.now);
  EXPECT_EQ(b.Cmd("ATE0"), "ATE0\r\r\nOK\r\n");
}

TEST(Engine, MuteModemAnswersNothing) {
  EngineOptions o;
  o.mute = true;
  Bench b("v253", o);
  EXPECT_EQ(b.Cmd("ATI0"), "");
  EXPECT_EQ(b.Cmd("AT+FCLASS=8"), "");
  EXPECT_EQ(b.modem.service_class(), 0);
}

TEST(Engine, SurvivesGarbageInEveryMode) {
  std::mt19937 rng(12345);
  for (const char* family : {"v253", "rockwell", "zyxel"}) {
    Bench b(family);
    // Words the modem knows, mixed with random bytes, so the garbage reaches every mode.
    const std::vector<std::string> words = {"AT", "+FCLASS=8", "#CLS=8", "+VTX", "#VTX", "+VRX", "#VRX", "A",
                                            "D5", "H", "Z", "+VLS=", "\x10", "\x03", "!", "\r", "=?", "?",
                                            ";", "S", "<", "0", "255", "99999999999"};
    for (int round = 0; round < 3000; ++round) {
      std::string chunk;
      const int parts = static_cast<int>(rng() % 8) + 1;
      for (int p = 0; p < parts; ++p) {
        if (rng() % 3 == 0) {
          for (int k = static_cast<int>(rng() % 16); k > 0; --k) chunk.push_back(static_cast<char>(rng() & 0xFF));
        } else {
          chunk += words[rng() % words.size()];
        }
      }
      b.Feed(chunk);
      b.Wait(rng() % 40);
      if (b.modem.Output().size() > 100000) b.modem.TakeOutput();
      if (rng() % 500 == 0) {
        b.modem.HostClosed(b.now);
        b.modem.HostOpened(b.now);
      }
    }
    // Whatever state it is in, dropping DTR brings it back to commands.
    b.modem.HostClosed(b.now);
    b.modem.HostOpened(b.now);
    b.Cmd("ATZ");
    EXPECT_EQ(b.Cmd("ATE0"), "ATE0\r\r\nOK\r\n") << family;
    EXPECT_EQ(b.Cmd("AT"), "\r\nOK\r\n") << family;
  }
}

// Rockwell's S30 timer: a modem with a fixed rate that hears nothing from the host in command
// mode for 60 s falls back to autobaud and data mode; host activity restarts the timer, and
// the other families (or a 0 setting) have none.
TEST(Engine, RockwellDeadmanTimerFallsBackToAutobaudAndDataMode) {
  struct Case {
    const char* personality;
    int64_t deadman;  // EngineOptions::deadman_ms
    bool falls_back;
  } cases[] = {
      {"rockwell", EngineOptions::kFamilyDefault, true},
      {"rockwell", 0, false},
      {"v253", EngineOptions::kFamilyDefault, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.personality) + " " + std::to_string(c.deadman));
    EngineOptions options;
    options.deadman_ms = c.deadman;
    Bench b(c.personality, options);
    const bool rockwell = std::string(c.personality) == "rockwell";
    b.Cmd(rockwell ? "AT#CLS=8" : "AT+FCLASS=8");
    if (rockwell) b.Cmd("AT#BDR=16");
    b.Wait(59000);
    b.Cmd(rockwell ? "AT#CID=1" : "AT+VCID=1");  // activity: the timer starts again
    b.Wait(59000);
    EXPECT_EQ(b.modem.service_class(), 8);
    if (c.deadman == EngineOptions::kFamilyDefault) {
      EXPECT_EQ(b.modem.NextDue(), rockwell ? b.now + 1000 : kNever);
    }
    b.Wait(1000);
    EXPECT_EQ(b.modem.service_class(), c.falls_back ? 0 : 8);
    if (rockwell) {
      EXPECT_NE(b.Cmd("AT#BDR?").find(c.falls_back ? "\r\n0\r\n" : "\r\n16\r\n"), std::string::npos);
    }
  }
  // At autobaud the timer has nothing to undo.
  Bench idle("rockwell");
  idle.Cmd("AT#CLS=8");
  idle.Wait(1000);  // past the moment the idle modem is "ready"
  EXPECT_EQ(idle.modem.NextDue(), kNever);
}

// The playback's line timing in the transcript: the silence before a playback's first audio
// after the last one, and the bytes of silence when the host falls behind the line.
TEST(Engine, PlaybackGapsAndUnderrunsAreNoted) {
  Bench b("v253");  // 8-bit PCM: 8000 bytes per second
  std::string notes;
  b.modem.transcript = [&](const std::string& line) { notes += line + "\n"; };
  b.Cmd("ATE0");
  b.Cmd("AT+FCLASS=8");
  b.Cmd("AT+VLS=1");
  b.Cmd("AT+VTX");
  b.Feed(std::string(800, 'x'));  // 100 ms
  b.now += 150;                  // 50 ms with nothing to play: 400 bytes of silence
  b.Feed(std::string(800, 'x'));
  b.Feed("\x10\x03");
  EXPECT_EQ(b.modem.underruns(), 1);
  EXPECT_EQ(b.modem.underrun_bytes(), 400u);
  b.Wait(200);
  EXPECT_NE(notes.find("playback underrun: the line ran dry 1 time(s), 400 bytes of silence"), std::string::npos)
      << notes;
  b.now += 20;  // the audio ended 250 ms after the first byte; the next starts 120 ms later
  b.Cmd("AT+VTX");
  b.Feed(std::string(80, 'x'));
  EXPECT_NE(notes.find("playback audio starts 120 ms after the line's last playback audio"), std::string::npos)
      << notes;
  EXPECT_EQ(b.modem.underruns(), 0);
}

TEST(Personality, SilencePatternsHaveNoDleAndTheRightPeriod) {
  std::string s;
  for (const char* codec : {"8bitPCM", "8bitSIG", "16bit", "ULAW", "ALAW", "Rockwell2", "Rockwell3", "Rockwell4",
                            "Zyxel2", "Zyxel3", "Zyxel3N", "Zyxel4"}) {
    ASSERT_TRUE(CodecSilence(codec, 30, s)) << codec;
    EXPECT_EQ(s.size(), 30u);
    EXPECT_EQ(s.find('\x10'), std::string::npos) << codec;
  }
  CodecSilence("Rockwell4", 2, s);
  EXPECT_EQ(s, "\x87\x87");  // codes 7 and 8, least significant first
  CodecSilence("Zyxel4", 2, s);
  EXPECT_EQ(s, std::string("\x08\x08", 2));  // codes 0 and 8, most significant first
  CodecSilence("Zyxel3N", 4, s);
  EXPECT_EQ(static_cast<uint8_t>(s[0]) & 0x80, 0x80);  // each group starts with its marker bit
  EXPECT_EQ(static_cast<uint8_t>(s[2]) & 0x80, 0x80);
  EXPECT_FALSE(CodecSilence("GSM", 33, s));
  EXPECT_DOUBLE_EQ(CodecBytesPerSecond("Rockwell4", 7200), 3600);
  EXPECT_DOUBLE_EQ(CodecBytesPerSecond("Zyxel4", 9600), 4800);
  EXPECT_DOUBLE_EQ(CodecBytesPerSecond("8bitPCM", 8000), 8000);
  EXPECT_DOUBLE_EQ(CodecBytesPerSecond("nonsense", 8000), 0);
}

}  // namespace
}  // namespace tarvolin::vmodem
