// ModemDevice on real pseudo-terminals: the virtual modem (tarvolin-vmodem) for detection,
// commands and line events, and a terminal played by the test for damaged input.
#include <gtest/gtest.h>

#include <random>

#include "devices/modem_device.h"
#include "modem/modem_port.h"
#include "modem_test_support.h"
#include "platform/paths.h"

namespace tarvolin {
namespace {

using test::LogHas;
using test::LogText;

// Members are destroyed in reverse order, so device_ goes before modem_ and before the temporary
// home that holds the modem's link.
class ModemDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    // The link sits in the per-test temporary home, so each test has its own modem path;
    // Configure(link_) points COM1 at it.
    link_ = home_.Dir() + "/ttyV0";
  }
  // An empty timeline passes an empty file name to the modem; otherwise the timeline is written to
  // timeline.txt first, and a failed write stops the test before the modem starts.
  void StartModem(const std::string& personality, const std::string& timeline = "") {
    std::string file;
    if (!timeline.empty()) {
      file = home_.Dir() + "/timeline.txt";
      ASSERT_TRUE(WriteWholeFile(file, timeline));
    }
    ASSERT_TRUE(modem_.Start(personality, link_, file)) << personality;
  }
  // These are the COM1 settings that Open reads; the modem type is written only when given, so
  // DetectionTest leaves it unset and Open has to detect it.
  void Configure(const std::string& device, const std::string& modemType = "") {
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", device);
    if (!modemType.empty()) SetString("COM1_modem_type", modemType);
  }
  // Reads events until done() holds; false when it does not within about 5 s.
  bool WaitUntil(const std::function<bool()>& done) {
    // 25 rounds of WaitEvents(200) bound the wait near 5 s, and done() is checked once more after
    // the loop so a condition met in the last round still counts.
    for (int i = 0; i < 25 && !done(); ++i) device_.WaitEvents(200);
    return done();
  }
  std::string CallerNumber() {
    std::string number;
    // The name pointer is nullptr, so only the number is asked for.
    device_.GetCallerId(&number, nullptr);
    return number;
  }

  test::TempHome home_;
  std::string link_;
  test::VirtualModem modem_;
  ModemDevice device_;
};

// One modem family: the virtual modem's personality, the type name the detection log must show,
// and the codec the port must end up with.
struct Family {
  const char* personality;
  const char* type;
  const char* codec;
};

class DetectionTest : public ModemDeviceTest, public ::testing::WithParamInterface<Family> {};

TEST_P(DetectionTest, DetectsTheFamilyAndRunsItsCommands) {
  const Family& family = GetParam();
  StartModem(family.personality);
  Configure(link_);
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  EXPECT_TRUE(LogHas(std::string("COM1: detected type: ") + family.type)) << LogText();
  EXPECT_EQ(device_.GetState(), kStateReady);
  EXPECT_EQ(device_.GetName(), "COM1");
  ASSERT_NE(device_.Line().Port(), nullptr);
  EXPECT_EQ(device_.Line().Port()->codec_name, family.codec);

  // The same device then runs its command sections; Pickup sets the line-taken bit and Hangup
  // clears it again.
  EXPECT_EQ(device_.Initialize(), 1) << LogText();
  EXPECT_EQ(device_.Pickup(), 1) << LogText();
  EXPECT_TRUE(device_.GetState() & kStateLineTaken);
  EXPECT_EQ(device_.Hangup(), 1) << LogText();
  EXPECT_FALSE(device_.GetState() & kStateLineTaken);
}

// Each instance is named after its type, so the cases appear as .../V253, .../Rockwell and
// .../ZyXEL.
INSTANTIATE_TEST_SUITE_P(Families, DetectionTest,
                         ::testing::Values(Family{"v253", "V253", "8bitPCM"},
                                           Family{"rockwell", "Rockwell", "Rockwell4"},
                                           Family{"zyxel", "ZyXEL", "Zyxel4"}),
                         [](const auto& info) { return std::string(info.param.type); });

TEST_F(ModemDeviceTest, RingsCallerIdAndKeysChangeTheDevice) {
  StartModem("v253");
  Configure(link_, "V253");
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  ASSERT_EQ(device_.Initialize(), 1) << LogText();

  // One ring sets both the has-rung and ringing bits, counts as ring 1 and marks the call as
  // incoming.
  modem_.Command("at 0 ring");
  ASSERT_TRUE(WaitUntil([&] { return device_.GetState() & kStateHasRung; })) << LogText();
  EXPECT_TRUE(device_.GetState() & kStateRinging);
  EXPECT_EQ(device_.GetRingCount(), 1);
  EXPECT_TRUE(device_.IsIncomingCall());

  // Number and name come back from GetCallerId, while the date is only logged.
  modem_.Command("at 0 cid DATE=0321 TIME=1405 NMBR=5551234 NAME=\"JOHN DOE\"");
  ASSERT_TRUE(WaitUntil([&] { return device_.GetState() & kStateCallerIdentified; })) << LogText();
  std::string number, name;
  device_.GetCallerId(&number, &name);
  EXPECT_EQ(number, "5551234");
  EXPECT_EQ(name, "JOHN DOE");
  EXPECT_TRUE(LogHas("COM1: cid-date - \"0321\"")) << LogText();

  // GetAllKeys keeps every key in order ("12#3"), whereas GetKeyEntry gives another form for the
  // same presses, "*13" here.
  modem_.Command("at 0 keys 12#3 10");
  ASSERT_TRUE(WaitUntil([&] { return device_.GetAllKeys().size() == 4; })) << LogText();
  EXPECT_EQ(device_.GetAllKeys(), "12#3");
  EXPECT_EQ(device_.GetKeyEntry(), "*13");
}

TEST_F(ModemDeviceTest, HookCodesBusyAndUnknownText) {
  StartModem("v253");
  Configure(link_, "V253");
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();

  // DLE H sets local off-hook; DLE h then clears it and sets the break bit.
  modem_.Command("at 0 dle H");
  ASSERT_TRUE(WaitUntil([&] { return device_.GetState() & kStateLocalOffHook; })) << LogText();
  modem_.Command("at 0 dle h");
  ASSERT_TRUE(WaitUntil([&] { return device_.GetState() & kStateBreak; })) << LogText();
  EXPECT_FALSE(device_.GetState() & kStateLocalOffHook);

  // A single busy code is logged as the first of three and does not end the call.
  modem_.Command("at 0 dle b");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("COM1: the modem reported busy (1 of the 3 reports in a row that end the call); the call goes on."); })) << LogText();

  // Text the device does not know is logged as an unknown event; the check matches only the start
  // of the logged text.
  modem_.Command("at 0 text HELLO WORLD");
  ASSERT_TRUE(WaitUntil([&] { return LogHas("COM1: unknown event: \" HELLO WORLD"); })) << LogText();
}

// A second device on the same port fails and names the pid holding it, here this test process,
// while the first device is unaffected.
TEST_F(ModemDeviceTest, ASecondOpenOfThePortFails) {
  StartModem("rockwell");
  Configure(link_, "Rockwell");
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  ModemDevice second;
  EXPECT_EQ(second.Open("COM1"), 0);
  EXPECT_TRUE(LogHas("COM1: Error - in use by process " + std::to_string(getpid()))) << LogText();
  EXPECT_EQ(device_.Initialize(), 1) << LogText();  // the first keeps working
}

// "COMX" has no number and is reported as port 0; "com1" is logged as COM1, so the port name is
// matched without regard to case, and a missing device file is reported both as an open failure
// and as a failed detection.
TEST_F(ModemDeviceTest, BadPortNamesAndMissingCommandSets) {
  EXPECT_EQ(device_.Open("COMX"), 0);
  EXPECT_TRUE(LogHas("Wrong port number: 0"));
  Configure(home_.Dir() + "/no-such-tty");
  EXPECT_EQ(device_.Open("com1"), 0);
  EXPECT_TRUE(LogHas("COM1: could not open modem"));
  EXPECT_TRUE(LogHas("COM1: could not detect modem type")) << LogText();
}

TEST_F(ModemDeviceTest, ACommandSetWithoutARequiredSectionIsRefused) {
  // The command set is written to the data directory with only an [Initialize] section, and Open
  // reports the missing [Dial] section.
  ASSERT_TRUE(WriteWholeFile(GetDataDirectory() + "Partial.mdm", "[Initialize]\r\nATZ = OK\r\n"));
  Configure(home_.Dir() + "/no-such-tty", "Partial");
  EXPECT_EQ(device_.Open("COM1"), 0);
  EXPECT_TRUE(LogHas("COM1: section [Dial] is missing")) << LogText();
}

TEST_F(ModemDeviceTest, AnotherApplicationTakesThePort) {
  StartModem("v253");
  const std::string token = "tarvolin-other-app-" + std::to_string(getpid());
  Configure(link_, "V253");
  SetString("COM1_wnd", token);
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  // Before any other process runs, a short wait reports nothing and the state is still exactly
  // ready.
  EXPECT_EQ(device_.WaitEvents(50), 0);
  EXPECT_EQ(device_.GetState(), kStateReady);

  pid_t other = fork();
  if (other == 0) {
    // argv[0] is the token, so the child's command line reads "<token> 30", the text the log lines
    // quote; _exit(127) ends the child if exec fails.
    execl("/bin/sleep", token.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(other, 0);
  bool released = false;
  // Polls up to 50 times for a wait that returns 0 with the port detached, which is how the
  // release shows.
  for (int i = 0; i < 50 && !released; ++i) released = device_.WaitEvents(50) == 0 && device_.Line().Port() == nullptr;
  EXPECT_TRUE(released);
  EXPECT_TRUE(LogHas("COM1: Releasing device for: \"" + token + " 30\"")) << LogText();
  // Masking with ready|break checks that break is set and ready is clear.
  EXPECT_EQ(device_.GetState() & (kStateReady | kStateBreak), kStateBreak);

  ModemDevice again;
  EXPECT_EQ(again.Open("COM1"), 0);
  EXPECT_TRUE(LogHas("COM1: Other application is active: \"" + token + " 30\"")) << LogText();
  // The child is killed and reaped so the sleep does not outlive the test.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

TEST_F(ModemDeviceTest, AModemThatGoesAwayIsNoticed) {
  StartModem("v253");
  Configure(link_, "V253");
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  // With the modem gone, each of the three waits returns 0 and the device logs the hang-up and the
  // loss of the modem.
  modem_.Stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(device_.WaitEvents(100), 0);
  EXPECT_TRUE(LogHas("COM1: \"" + link_ + "\" hung up: the modem is gone")) << LogText();
  EXPECT_TRUE(LogHas("COM1: the modem has gone; the port is opened again when it is back")) << LogText();
  // The device closed its port: it is not ready, and initialising it fails at once.
  EXPECT_EQ(device_.Line().Port(), nullptr);
  EXPECT_FALSE(device_.GetState() & kStateReady);
  EXPECT_EQ(device_.Initialize(), 0);
  EXPECT_FALSE(device_.GetState() & kStateReady);
}

// A modem that never answers costs one command line about 10 s (5 reads of 2 s).
TEST_F(ModemDeviceTest, AModemThatNeverAnswers) {
  // The "mute" timeline keeps the modem silent, so ATZ, the first line of the section, gets no
  // reply.
  StartModem("v253", "mute\n");
  Configure(link_, "V253");
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  EXPECT_EQ(device_.Initialize(), 0);
  EXPECT_TRUE(LogHas("COM1: no reply on command \"ATZ\"")) << LogText();
  EXPECT_TRUE(LogHas("COM1: ATZ got no reply where \"OK\" was expected"));
  EXPECT_FALSE(LogHas("ATE0V1")) << "the section stops at its first failing line";
}

// Damaged input from the modem: random bytes, a line longer than the reply buffer, a DLE at
// the end of one read whose code comes with the next. The device keeps working.
TEST_F(ModemDeviceTest, GarbageFromTheModemIsSurvived) {
  // The test plays the modem itself: the responder answers OK to every write so Open and
  // Initialize succeed, and it is then stopped so only the test's bytes reach the device.
  test::PseudoTerminal pty;
  ASSERT_TRUE(pty.Ready());
  pty.StartResponder([](const std::string&) { return std::string("\r\nOK\r\n"); });
  Configure(pty.SlavePath(), "V253");
  ASSERT_EQ(device_.Open("COM1"), 1) << LogText();
  ASSERT_EQ(device_.Initialize(), 1) << LogText();
  pty.StopResponder();

  // The fixed seed 1234 gives the same 3000 bytes on every run.
  std::mt19937 random(1234);
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>(random() & 0xFF));
  pty.Send(noise);
  for (int i = 0; i < 5; ++i) device_.WaitEvents(100);
  // 10000 'Z' bytes are longer than the reply buffer; they later show up in the log as an unknown
  // event starting with "ZZZZ".
  pty.Send(std::string(10000, 'Z'));
  for (int i = 0; i < 6; ++i) device_.WaitEvents(100);
  // The DLE ends one write and its code '9' comes in the next; the device joins them, so the last
  // key is '9'.
  pty.Send(std::string("\r\n\x10", 3));
  device_.WaitEvents(100);
  pty.Send("9");
  device_.WaitEvents(100);
  const std::string keys = device_.GetAllKeys();
  ASSERT_FALSE(keys.empty()) << LogText();
  EXPECT_EQ(keys.back(), '9') << LogText();

  // The state is put back to ready before the RING, so the has-rung bit the wait looks for comes
  // from this ring.
  device_.ChangeState(kStateReady, 0xFFFF);
  pty.Send("\r\nRING\r\n");
  ASSERT_TRUE(WaitUntil([&] { return device_.GetState() & kStateHasRung; })) << LogText();
  EXPECT_TRUE(LogHas("COM1: unknown event: \"ZZZZ")) << LogText();

  // The responder is started again so that Pickup gets its OK.
  pty.StartResponder([](const std::string&) { return std::string("\r\nOK\r\n"); });
  EXPECT_EQ(device_.Pickup(), 1) << LogText();
}

}  // namespace
}  // namespace tarvolin
