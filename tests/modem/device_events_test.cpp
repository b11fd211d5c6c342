/*
 * Tests event handling. MatchEvents finds translation patterns in modem text and returns coded
 * events with their values. DecodeEvents and DispatchEvent apply events to a test device's line,
 * changing its state bits, ring count, caller ID and call outcome. OnShieldedCode handles single
 * codes received after DLE: keys go to the key entry and other codes go through the DLE section.
 * Each DeviceEventsTest starts with the state ready and with fixed DLE and modem sections.
 */
#include "modem/device_events.h"

#include <gtest/gtest.h>

#include "modem/line_voice.h"
#include "modem_test_support.h"

namespace tarvolin {
namespace {

using test::LogHas;
using test::LogText;

// Expected is an event code and value, compared against a DeviceEvent on both fields.
struct Expected {
  uint32_t code;
  std::string value;
  bool operator==(const DeviceEvent& e) const { return e.code == code && e.value == value; }
};

// Sizes are compared first with ASSERT, so the loop never indexes past either vector. Each
// mismatch is reported with its label and index.
void ExpectEvents(const std::vector<DeviceEvent>& got, const std::vector<Expected>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].code) << what << " #" << i;
    EXPECT_EQ(got[i].value, want[i].value) << what << " #" << i;
  }
}

// Patterns match regardless of case but only as whole words, so RINGING and XRING give nothing.
// The value follows an optional '=' with blanks, and trailing text such as " - " is dropped ("123
// - " gives 123).
TEST(MatchEventsTest, PatternsMatchWholeWordsWithTheirValues) {
  const std::vector<std::string> modem = {"RING=9", "DATE=3", "TIME=4", "NMBR=5", "NAME=6", "NO DIALTONE=11"};
  struct Case {
    std::string text;
    std::vector<Expected> events;
  } cases[] = {
      {"RING\r\nRING\r\n", {{9, ""}, {9, ""}}},
      {"RING", {{9, ""}}},
      {"ring\r\n", {{9, ""}}},
      {"RINGING\r\n", {}},
      {"XRING\r\n", {}},
      {"NMBR = 123", {{5, "123"}}},
      {"NMBR=5551234\r\n", {{5, "5551234"}}},
      {"NMBR = 123 - \r\n", {{5, "123"}}},
      {"NAME = JOHN DOE\r\n", {{6, "JOHN DOE"}}},
      {"\r\nNO DIALTONE\r\n", {{11, ""}}},
      // A caller-ID block read with a ring: section order first, then text order.
      {"NMBR = 5551234\r\nDATE = 0321\r\nRING\r\nTIME = 1405\r\nNAME = ANN\r\n",
       {{9, ""}, {3, "0321"}, {4, "1405"}, {5, "5551234"}, {6, "ANN"}}},
      {"OK\r\n", {}},
  };
  for (const Case& c : cases) ExpectEvents(MatchEvents(&modem, c.text), c.events, c.text);
}

TEST(MatchEventsTest, APatternEndingInABlankNeverMatches) {
  // "NMBR = 5" makes the pattern "NMBR " with a trailing blank, which never matches; "NMBR=5"
  // does.
  const std::vector<std::string> spaced = {"NMBR = 5"};
  EXPECT_TRUE(MatchEvents(&spaced, "NMBR = 123").empty());
  const std::vector<std::string> tight = {"NMBR=5"};
  ExpectEvents(MatchEvents(&tight, "NMBR = 123"), {{5, "123"}}, "tight");
}

TEST(MatchEventsTest, TranslationLineRules) {
  std::string pattern;
  uint32_t code = 0;
  // A translation line needs '='. The code is the number after it, with leading blanks skipped and
  // trailing words ignored, and the pattern may be any text, such as "0x62". Lines without '=' are
  // skipped during matching, and a null section yields no events.
  EXPECT_FALSE(ParseTranslationLine("no equals sign", &pattern, &code));
  ASSERT_TRUE(ParseTranslationLine("BUSY=  10 trailing words", &pattern, &code));
  EXPECT_EQ(pattern, "BUSY");
  EXPECT_EQ(code, 10u);
  ASSERT_TRUE(ParseTranslationLine("0x62=10", &pattern, &code));
  EXPECT_EQ(pattern, "0x62");

  const std::vector<std::string> section = {"garbage line", "DDN_NMBR=7", "NMBR=5"};
  // NMBR inside DDN_NMBR follows '_', which is no separator.
  ExpectEvents(MatchEvents(&section, "DDN_NMBR = 77\r\n"), {{7, "77"}}, "ddn");
  EXPECT_TRUE(MatchEvents(nullptr, "RING").empty());
}

TEST(MatchEventsTest, ValuesAreCutAt511Characters) {
  const std::vector<std::string> section = {"MESG=8"};
  // A 600-character value is cut to 511.
  auto events = MatchEvents(&section, "MESG = " + std::string(600, 'x'));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, std::string(511, 'x'));
}

TEST(EventNameTest, NamesAndNumbers) {
  // Known codes get names, and unknown ones come back as their decimal number.
  EXPECT_EQ(EventName(1), "on-hook");
  EXPECT_EQ(EventName(5), "cid-number");
  EXPECT_EQ(EventName(9), "ring");
  EXPECT_EQ(EventName(13), "silence");
  EXPECT_EQ(EventName(201), "software_busy");
  EXPECT_EQ(EventName(204), "software_aon");
  EXPECT_EQ(EventName(77), "77");
}

class DeviceEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    device_.SetName("COM1");
    // Every state bit is cleared and only ready is set. The DLE section maps the shielded codes
    // 'b', 's', 'h' and 'H' to events 10, 13, 1 and 2.
    device_.ChangeState(kStateReady, 0xFFFF);
    device_.SetSection(kCmdDle, {"0x62=10", "0x73=13", "0x68=1", "0x48=2"});
    device_.SetSection(kCmdModem, {"RING=9", "NMBR=5", "NAME=6"});
  }
  test::TempHome home_;
  test::TestModemDevice device_;
};

TEST_F(DeviceEventsTest, RingSetsHasRungAndRinging) {
  // One RING returns one decoded event, sets both has-rung and ringing, counts one ring, and logs
  // the event name with an empty value.
  EXPECT_EQ(DecodeEvents(device_.Line(), device_.Line().Commands(kCmdModem), "\r\nRING\r\n"), 1u);
  EXPECT_EQ(device_.GetState(), kStateReady | kStateHasRung | kStateRinging);
  EXPECT_EQ(device_.GetRingCount(), 1);
  EXPECT_TRUE(LogHas("COM1: ring - \"\"")) << LogText();
}

TEST_F(DeviceEventsTest, CallerIdSetsNumberAndName) {
  DecodeEvents(device_.Line(), device_.Line().Commands(kCmdModem), "NMBR = 5551234\r\nNAME = JOHN DOE\r\n");
  std::string number, name;
  device_.GetCallerId(&number, &name);
  EXPECT_EQ(number, "5551234");
  EXPECT_EQ(name, "JOHN DOE");
  EXPECT_TRUE(device_.GetState() & kStateCallerIdentified);
  EXPECT_TRUE(LogHas("COM1: cid-number - \"5551234\""));
}

TEST_F(DeviceEventsTest, UnknownTextIsLogged) {
  // Unmatched text gives 0 events and leaves the state alone. It is logged with line ends turned
  // into blanks and runs of blanks collapsed.
  EXPECT_EQ(DecodeEvents(device_.Line(), device_.Line().Commands(kCmdModem), "\r\nOK\r\n  funny   text\r\n"), 0u);
  EXPECT_TRUE(LogHas("COM1: unknown event: \" OK funny text")) << LogText();
  EXPECT_EQ(device_.GetState(), kStateReady);
}

TEST_F(DeviceEventsTest, HookEvents) {
  // On-hook without an earlier off-hook changes nothing. After off-hook it clears local off-hook
  // and sets break.
  DispatchEvent(device_.Line(), kEventOnHook, "");  // no telephone was lifted
  EXPECT_EQ(device_.GetState(), kStateReady);
  DispatchEvent(device_.Line(), kEventOffHook, "");
  EXPECT_EQ(device_.GetState(), kStateReady | kStateLocalOffHook);
  DispatchEvent(device_.Line(), kEventOnHook, "");
  EXPECT_EQ(device_.GetState(), kStateReady | kStateBreak);
}

TEST_F(DeviceEventsTest, SoftwareDialToneBreaksOnlyAfterARing) {
  // The first dial tone comes before any ring and does nothing; the one after the ring sets break.
  DispatchEvent(device_.Line(), kEventSoftwareDialtone, "");
  EXPECT_EQ(device_.GetState(), kStateReady);
  DispatchEvent(device_.Line(), kEventRing, "");
  DispatchEvent(device_.Line(), kEventSoftwareDialtone, "");
  EXPECT_TRUE(device_.GetState() & kStateBreak);
}

TEST_F(DeviceEventsTest, SoftwareBusyAndSilenceBreak) {
  for (uint32_t code : {kEventSoftwareBusy, kEventSoftwareSilence}) {
    // The state is reset before each code, so each break comes from its own event.
    device_.ChangeState(kStateReady, 0xFFFF);
    DispatchEvent(device_.Line(), code, "");
    EXPECT_EQ(device_.GetState(), kStateReady | kStateBreak) << code;
  }
}

TEST_F(DeviceEventsTest, CallerDigitsAndSoftwareNumber) {
  DispatchEvent(device_.Line(), kEventDialing, "12345");
  std::string number;
  device_.GetCallerId(&number, nullptr);
  EXPECT_EQ(number, "12345");

  // A second device is used because a caller number already given in a call cannot be replaced.
  // The value holds the number, a NUL and a raw code, which are stored and logged separately.
  test::TestModemDevice other;
  other.SetName("COM2");
  DispatchEvent(other.Line(), kEventSoftwareAon, std::string("4711\0D4711C", 11));
  other.GetCallerId(&number, nullptr);
  EXPECT_EQ(number, "4711");
  EXPECT_TRUE(LogHas("COM2: software_aon - \"4711\""));
  EXPECT_TRUE(LogHas("COM2: raw code: \"D4711C\"")) << LogText();
}

TEST_F(DeviceEventsTest, UnknownCodesAreIgnored) {
  DispatchEvent(device_.Line(), 77, "x");
  EXPECT_TRUE(LogHas("COM1: 77 - \"x\""));
  EXPECT_TRUE(LogHas("COM1: Unknown event 77. Ignored.")) << LogText();
  EXPECT_EQ(device_.GetState(), kStateReady);
}

TEST_F(DeviceEventsTest, ShieldedKeysGoToTheKeyEntry) {
  // Every key lands in the full key list, but for this input the key entry holds only the keys
  // from the last '*' on.
  for (char key : std::string("12#3*45")) OnShieldedCode(device_.Line(), static_cast<uint8_t>(key));
  EXPECT_EQ(device_.GetKeyEntry(), "*45");
  EXPECT_EQ(device_.GetAllKeys(), "12#3*45");
  EXPECT_FALSE(LogHas("unknown event")) << LogText();
}

TEST_F(DeviceEventsTest, OtherShieldedCodesGoThroughTheDleSection) {
  // 'b' maps through the DLE section to busy, and the first of three busy reports does not end the
  // call. 'H' maps to event 2 and sets local off-hook. 0xAB has no entry and is logged in hex.
  OnShieldedCode(device_.Line(), 'b');
  EXPECT_TRUE(LogHas("COM1: busy - \"\"")) << LogText();
  EXPECT_TRUE(LogHas("COM1: the modem reported busy (1 of the 3 reports in a row that end the call); the call goes on.")) << LogText();
  OnShieldedCode(device_.Line(), 'H');
  EXPECT_TRUE(device_.GetState() & kStateLocalOffHook);
  OnShieldedCode(device_.Line(), 0xAB);
  EXPECT_TRUE(LogHas("COM1: unknown event: \"0xAB\"")) << LogText();
}

// A caller-ID name holding a line break and a number field: the decoder reads the hidden
// field as a second number; the number the block gave first stays the caller's. A later
// block of the same call cannot change it either.
TEST_F(DeviceEventsTest, ANumberHiddenInACallerIdNameCannotReplaceTheNumber) {
  const auto* modem = device_.Line().Commands(kCmdModem);
  // The hidden "NMBR = 6660000" inside the name block is decoded as a second number but does not
  // replace 5551234.
  DecodeEvents(device_.Line(), modem, "DATE = 1213\r\nNMBR = 5551234\r\nNAME = EVIL\r\nNMBR = 6660000\r\n");
  std::string number, name;
  device_.GetCallerId(&number, &name);
  EXPECT_EQ(number, "5551234");
  EXPECT_EQ(name, "EVIL");
  DecodeEvents(device_.Line(), modem, "NMBR = 7770000\r\n");
  device_.GetCallerId(&number, nullptr);
  EXPECT_EQ(number, "5551234");
  EXPECT_TRUE(LogHas("COM1: a second caller number in the call is ignored; the number stays 5551234")) << LogText();
}

// What a shared line tells, in every phase of a call: a telephone lifted (DLE H), a fax
// (DLE c) or data (DLE e) calling tone, the calling tone heard by the software detector.
TEST_F(DeviceEventsTest, ATelephoneLiftedOrACallingMachineEndsTheMachinesPart) {
  // The section is replaced so that 'c' and 'e' also map to events 15 and 16, the fax and data
  // calling tones.
  device_.SetSection(kCmdDle, {"0x48=2", "0x68=1", "0x63=15", "0x65=16"});
  struct Case {
    const char* what;
    uint16_t state;  // besides ready
    bool software;   // the tone detector's report instead of the modem's
    uint8_t code;
    CallOutcome outcome;
    bool breaks;
  };
  using O = CallOutcome;
  const Case cases[] = {
      {"telephone lifted on an idle line", 0, false, 'H', O::kUnknown, false},
      {"telephone lifted while it rings", kStateHasRung | kStateRinging, false, 'H', O::kAnsweredByPerson, false},
      {"telephone lifted in the greeting", kStateHasRung | kStateLineTaken | kStatePlaying, false, 'H',
       O::kAnsweredByPerson, true},
      {"telephone lifted in the recording", kStateHasRung | kStateLineTaken | kStateRecording, false, 'H',
       O::kAnsweredByPerson, true},
      {"fax tone on hook", kStateHasRung | kStateRinging, false, 'c', O::kUnknown, false},
      {"fax tone in the greeting", kStateHasRung | kStateLineTaken | kStatePlaying, false, 'c', O::kFax, true},
      {"data tone in the recording", kStateHasRung | kStateLineTaken | kStateRecording, false, 'e', O::kFax, true},
      {"fax heard in the recording", kStateHasRung | kStateLineTaken | kStateRecording, true, 0, O::kFax, true},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh call and sets only ready plus the case's bits before a single code
    // or tone.
    device_.ResetCall();
    device_.ChangeState(static_cast<uint16_t>(kStateReady | c.state), 0xFFFF);
    if (c.software) {
      // The software tone detector reports a 1100 Hz calling tone through the line's tone sink
      // instead of a DLE code.
      LineToneSink(&device_.Line()).OnCallingTone(1100);
    } else {
      OnShieldedCode(device_.Line(), c.code);
    }
    EXPECT_EQ(device_.MarkedOutcome(), c.outcome) << c.what;
    EXPECT_EQ((device_.GetState() & kStateBreak) != 0, c.breaks) << c.what;
    // A lifted telephone always sets local off-hook, whatever the phase of the call.
    if (c.code == 'H') {
      EXPECT_TRUE(device_.GetState() & kStateLocalOffHook) << c.what;
    }
  }
  // A fax behaviour run after the break is not broken again by the repeated tone.
  device_.ChangeState(0, kStateBreak);
  OnShieldedCode(device_.Line(), 'c');
  EXPECT_FALSE(device_.GetState() & kStateBreak);
  EXPECT_TRUE(LogHas("COM1: fax-tone - \"\"")) << LogText();
  EXPECT_TRUE(LogHas("COM1: a fax machine is calling (1100 Hz): no message is taken")) << LogText();
  EXPECT_TRUE(LogHas("COM1: a data machine is calling (1300 Hz)")) << LogText();
  EXPECT_TRUE(LogHas("COM1: software_fax - \"1100\"")) << LogText();
  // A person who took the ringing call keeps it: the machine does not take the line.
  device_.ResetCall();
  // A telephone lifted while the line rings leaves Pickup returning 0, and the line is not taken.
  device_.ChangeState(kStateHasRung | kStateRinging, 0);
  OnShieldedCode(device_.Line(), 'H');
  EXPECT_EQ(device_.Pickup(), 0);
  EXPECT_FALSE(device_.GetState() & kStateLineTaken);
}

}  // namespace
}  // namespace tarvolin
