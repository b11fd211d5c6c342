/*
 * Tests the command engine in two layers. Reply matching, echo stripping and result-line finding
 * are checked as plain functions. Commands are also sent over a pseudo-terminal whose responder
 * thread answers each line written to it. CommandEngineTest opens a port on the terminal's slave
 * side with no line attached, and LineTest attaches the port to a ModemLine whose event sink is
 * the fixture itself, so events found in replies can be counted. Each test checks both the bytes
 * that reached the terminal and the entries in the program log.
 */
#include "modem/command_engine.h"

#include <gtest/gtest.h>

#include <climits>

#include <chrono>
#include <cstring>
#include <thread>

#include "modem/modem_line.h"
#include "modem/modem_port.h"
#include "modem_test_support.h"
#include "platform/paths.h"

namespace tarvolin {
namespace {

using test::LogHas;
using test::LogText;

// MatchReply looks from the end of the buffer, so whichever of the expected text or ERROR appears
// last decides. Case is ignored, so "ok" fits "OK". The expected text may sit inside an info line
// ("8" in "0,1,2,8"). Text that holds neither, or is empty, gives kNone.
TEST(MatchReplyTest, SearchesBackwardsForTheReplyOrError) {
  struct Case {
    const char* received;
    const char* expected;
    ReplyMatch match;
  } cases[] = {
      {"\r\nOK\r\n", "OK", ReplyMatch::kExpected},
      {"ok", "OK", ReplyMatch::kExpected},
      {"AT+FOO\r\r\nERROR\r\n", "OK", ReplyMatch::kError},
      {"OK\r\nERROR\r\n", "OK", ReplyMatch::kError},     // the later text decides
      {"ERROR\r\nOK\r\n", "OK", ReplyMatch::kExpected},
      {"\r\nCONNECT\r\n", "OK", ReplyMatch::kNone},
      {"\r\nRING\r\n", "CONNECT", ReplyMatch::kNone},
      {"ERROR", "CONNECT", ReplyMatch::kNone},            // the reply does not fit anywhere
      {"", "OK", ReplyMatch::kNone},
      {"0,1,2,8\r\nOK\r\n", "8", ReplyMatch::kExpected},
  };
  for (const Case& c : cases) {
    // The length is passed separately because MatchReply takes a buffer and a byte count, not a
    // terminated string.
    EXPECT_EQ(MatchReply(c.received, std::strlen(c.received), c.expected), c.match) << c.received;
  }
}

// StripEcho returns what follows the echoed command and its line ends, and ignores blanks in front
// of the command. A reply without the echo, or with only part of it ("ATI" for "ATI3"), comes back
// unchanged. An echo with nothing behind it also keeps the whole reply.
TEST(StripEchoTest, RemovesTheEchoedCommand) {
  struct Case {
    const char* command;
    const char* reply;
    const char* result;
  } cases[] = {
      {"ATZ", "ATZ\r\r\nOK\r\n", "OK\r\n"},
      {"ATZ", "\r\nOK\r\n", "\r\nOK\r\n"},
      {" ATZ", "\r\nATZ\rOK", "OK"},
      {"ATZ", "ATZ\r\n", "ATZ\r\n"},            // nothing behind the echo: the whole reply
      {"AT+FOO", "AT+FOO\r\r\nERROR\r\n", "ERROR\r\n"},
      {"ATI3", "ATI\r\nOK", "ATI\r\nOK"},
      {"", "OK", "OK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripEcho(c.command, c.reply), c.result) << c.command << " / " << c.reply;
  }
}

// A port on a pseudo-terminal whose other side the test answers.
class CommandEngineTest : public ::testing::Test {
 protected:
  // The port is opened with no line, so events in its replies go nowhere. owned_ keeps the port
  // alive, and port_ is the raw pointer the engine functions take; the log names the port COM1.
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    ASSERT_TRUE(pty_.Ready());
    PortSettings settings = test::SettingsFor(pty_.SlavePath());
    owned_ = OpenModemPort(&settings, nullptr);
    port_ = owned_.get();
    ASSERT_NE(port_, nullptr) << LogText();
  }
  // The responder thread is stopped before the port closes, so nothing is written to the terminal
  // while it is being torn down.
  void TearDown() override {
    pty_.StopResponder();
    owned_.reset();
  }
  test::TempHome home_;
  test::PseudoTerminal pty_;
  std::unique_ptr<ModemPort> owned_;
  ModemPort* port_ = nullptr;
};

// {vbs} becomes the codec's bit count (4 for Rockwell4) and {vsr} the sample rate (7200). The log
// shows the reply after the echo, with its line ends turned into a blank.
TEST_F(CommandEngineTest, PlaceholdersExpandWithThePortsCodecAndRate) {
  port_->codec_name = "Rockwell4";
  port_->sample_rate = 7200;
  pty_.StartResponder([](const std::string& line) { return line + "\r\r\nOK\r\n"; });
  EXPECT_EQ(RunCommandLine(port_, "AT+VSM={vbs},{vsr} = OK"), 1) << LogText();
  EXPECT_EQ(pty_.Received(), "AT+VSM=4,7200\r");
  EXPECT_TRUE(LogHas("COM1: \"AT+VSM=4,7200\" ==> \"OK \"")) << LogText();
}

// Only the last equals sign separates the expected reply, and blanks inside the command are
// dropped, so "AT S0 = 0" is sent as "ATS0=0".
TEST_F(CommandEngineTest, EqualsSignsStayInTheCommand) {
  pty_.StartResponder([](const std::string&) { return std::string("\r\nOK\r\n"); });
  EXPECT_EQ(RunCommandLine(port_, "AT S0 = 0 = OK"), 1);
  EXPECT_EQ(pty_.Received(), "ATS0=0\r");
}

// <16><33> is sent as the bytes 0x10 0x21. A command holding such bytes is logged with "-->" and
// its expected reply, not with "==>" and the received text.
TEST_F(CommandEngineTest, DleCommandsAreLoggedWithTheExpectedReply) {
  pty_.StartResponder([](const std::string&) { return std::string("\r\nOK\r\n"); });
  EXPECT_EQ(RunCommandLine(port_, "<16><33> = OK"), 1);
  EXPECT_EQ(pty_.Received(), std::string("\x10\x21\r"));
  EXPECT_TRUE(LogHas("COM1: \"<16><33>\" --> \"OK\"")) << LogText();
}

// SendCommand returns the byte count of the reply after the echo: "ERROR\r\n" is 7 bytes, which is
// nonzero even though the command failed. RunCommandLine turns the same reply into 0 and logs the
// mismatch.
TEST_F(CommandEngineTest, ErrorAfterTheEchoFailsTheCommand) {
  pty_.StartResponder([](const std::string& line) { return line + "\r\r\nERROR\r\n"; });
  std::string reply;
  EXPECT_EQ(SendCommand(port_, "AT+FOO", "OK", &reply), 7u);
  EXPECT_EQ(reply, "ERROR\r\n");
  EXPECT_EQ(RunCommandLine(port_, "AT+FOO = OK"), 0);
  EXPECT_TRUE(LogHas("COM1: \"AT+FOO\" ==> \"ERROR \"")) << LogText();
  EXPECT_TRUE(LogHas("COM1: AT+FOO answered \"ERROR\" where \"OK\" was expected")) << LogText();
}

// Voice data that follows CONNECT at once, in the same read or in later ones, ends the
// reply at the result line and reaches the next voice read whole.
TEST_F(CommandEngineTest, VoiceDataBehindConnectGoesToTheVoiceRead) {
  std::string voice;
  // The voice bytes run from 0x20 to 0x79, so none of them is a line end or a DLE that could be
  // taken for a result or a stream code.
  for (int i = 0; i < 6000; ++i) voice += static_cast<char>(0x20 + i % 90);
  const std::string later(2000, 'z');
  // The echo, CONNECT and 6000 voice bytes go out in one write, and 2000 more bytes follow 100 ms
  // later. Voice data therefore arrives both with the result and in a later read.
  pty_.StartResponder([&](const std::string& line) {
    pty_.Send(line + "\r\r\nCONNECT\r\n" + voice);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return later;
  });
  std::string reply;
  EXPECT_GT(SendCommand(port_, "AT+VRX", "CONNECT", &reply), 0u) << LogText();
  // The reply ends at the CONNECT line; the bytes behind it must not appear in it.
  EXPECT_EQ(reply, "CONNECT\r\n");
  std::vector<uint8_t> read(voice.size() + later.size());
  // ReadVoice must return all 8000 bytes within 5000 ms and in order: the bytes held back from the
  // reply first, then the later write.
  ASSERT_EQ(ReadVoice(port_, read.data(), read.size(), 5000), read.size());
  EXPECT_EQ(std::string(read.begin(), read.end()), voice + later);
}

TEST_F(CommandEngineTest, LeftOverVoiceDataIsDroppedBeforeTheNextCommand) {
  int calls = 0;
  pty_.StartResponder([&](const std::string&) {
    return ++calls == 1 ? std::string("\r\nCONNECT\r\nvoicevoice") : std::string("\r\nOK\r\n");
  });
  // The 10 voice bytes after CONNECT are never read, so the next command must discard them before
  // it matches its own OK.
  EXPECT_GT(SendCommand(port_, "AT+VRX", "CONNECT", nullptr), 0u);
  EXPECT_EQ(RunCommandLine(port_, "AT = OK"), 1);
  EXPECT_TRUE(port_->voice_ahead.empty());
}

// FinalResultEnd returns the offset just past the first complete final result line and sets line
// to its text. For "AT+VRX\r\r\nCONNECT\r\nabc": 6 echo bytes plus 3 line-end bytes is 9, CONNECT
// ends at 16, and its \r\n ends at 18. A lone \r also ends a line ("\r\nVCON\r" gives 7). An
// unfinished line or a bare number such as 56000 gives npos. For "+VCID: 1" followed by OK, the
// info line is skipped and OK ends at 16.
TEST(FinalResultEndTest, FindsTheEndOfTheFirstCompleteResultLine) {
  struct Case {
    std::string text;
    size_t end;
    const char* line;
  } cases[] = {
      {"AT+VRX\r\r\nCONNECT\r\nabc", 18, "CONNECT"},
      {"\r\nVCON\rxyz", 7, "VCON"},
      {"\r\nCONNECT 33600\n", 16, "CONNECT 33600"},
      {"\r\nCONNECT", std::string::npos, ""},  // not complete yet
      {"ATI0\r\r\n56000\r\n", std::string::npos, ""},
      {"\r\n+VCID: 1\r\nOK\r\nRING", 16, "OK"},
  };
  for (const Case& c : cases) {
    std::string_view line;
    EXPECT_EQ(FinalResultEnd(c.text.data(), c.text.size(), &line), c.end) << c.text;
    if (c.end != std::string::npos) {
      EXPECT_EQ(line, c.line) << c.text;
    }
  }
  // CONNECT, with or without a rate, and VCON open a voice stream; OK and NO CARRIER do not.
  EXPECT_TRUE(OpensVoiceStream("CONNECT"));
  EXPECT_TRUE(OpensVoiceStream("VCON"));
  EXPECT_TRUE(OpensVoiceStream("CONNECT 9600"));
  EXPECT_FALSE(OpensVoiceStream("OK"));
  EXPECT_FALSE(OpensVoiceStream("NO CARRIER"));
}

TEST_F(CommandEngineTest, ReplyInPiecesIsJoined) {
  // The result arrives in two writes 100 ms apart, so the engine must keep reading until "CONNECT"
  // is complete.
  pty_.StartResponder([this](const std::string&) {
    pty_.Send("\r\nCONN");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::string("ECT\r\n");
  });
  EXPECT_EQ(RunCommandLine(port_, "AT+VTX = CONNECT"), 1) << LogText();
}

TEST_F(CommandEngineTest, SectionsRunInOrderAndStopAtTheFirstFailure) {
  pty_.StartResponder([](const std::string& line) {
    return line == "ATBAD" ? std::string("\r\nERROR\r\n") : std::string("\r\nOK\r\n");
  });
  std::vector<std::string> lines = {"ATA = OK", "ATBAD = OK", "ATC = OK"};
  // The section stops at ATBAD, so ATC is never written and the result is 0.
  EXPECT_EQ(RunCommandSection(port_, &lines), 0);
  EXPECT_EQ(pty_.Received(), "ATA\rATBAD\r");
  std::vector<std::string> good = {"ATA = OK", "ATC = OK"};
  EXPECT_EQ(RunCommandSection(port_, &good), 1);
}

TEST_F(CommandEngineTest, EmptySectionSucceedsWithoutWriting) {
  std::vector<std::string> empty;
  // An empty section succeeds with nothing sent, while a null section or a null port gives 0.
  // Receive(50) confirms that no byte reached the terminal within 50 ms.
  EXPECT_EQ(RunCommandSection(port_, &empty), 1);
  EXPECT_EQ(RunCommandSection(port_, nullptr), 0);
  EXPECT_EQ(RunCommandSection(nullptr, &empty), 0);
  EXPECT_EQ(pty_.Receive(50), "");
}

TEST_F(CommandEngineTest, BadCommandLinesAreReported) {
  // A line without " = reply", or with an empty reply, is rejected and logged before anything is
  // written.
  EXPECT_EQ(RunCommandLine(port_, "ATZ"), 0);
  EXPECT_EQ(RunCommandLine(port_, "ATZ = "), 0);
  EXPECT_TRUE(LogHas("COM1: Wrong command format: \"ATZ\"")) << LogText();
  EXPECT_EQ(pty_.Receive(50), "");
}

// Two command sets with the same score: the one found first (in name order) wins.
TEST_F(CommandEngineTest, EqualScoresKeepTheFirstFound) {
  const std::string data = GetDataDirectory();
  const std::string identifier = "[Options]\r\nCodec=ULAW\r\n[Identifier]\r\n10 = ATQ9 = OK\r\n";
  ASSERT_TRUE(WriteWholeFile(data + "Beta.mdm", identifier));
  ASSERT_TRUE(WriteWholeFile(data + "Alpha.mdm", identifier));
  // Gamma's maximum is 5 + 7 = 12 points. ATNO is answered ERROR, so Gamma scores 5, and scoring
  // stops at that line.
  ASSERT_TRUE(WriteWholeFile(data + "Gamma.mdm", "[Identifier]\r\n5 = ATQ9 = OK\r\n7 = ATNO = OK\r\n"));
  pty_.StartResponder([](const std::string& line) {
    return line == "ATQ9" ? std::string("\r\nOK\r\n") : std::string("\r\nERROR\r\n");
  });
  // Verbose logging is what makes the "Modem rank" lines appear.
  SetProgramLogVerbose(true);  // the ranks are internal detail
  std::string type;
  // Alpha and Beta tie at 10. A later candidate needs a higher score to replace the best one, so
  // Alpha, which is read first, stays.
  EXPECT_EQ(DetectModemType(port_, &type), 10);
  EXPECT_EQ(type, "Alpha");
  // In words: what fits, what fits in part and why, and what was found.
  EXPECT_TRUE(LogHas("COM1: the Alpha command set fits, 10 of 10 points")) << LogText();
  EXPECT_TRUE(LogHas("COM1: the Gamma command set fits in part, 5 of 12 points (ATNO answered \"ERROR\" where \"OK\" was expected)")) << LogText();
  // The Codec=ULAW option from [Options] is reported as mu-law.
  EXPECT_TRUE(LogHas("COM1: Alpha voice modem found: mu-law (command set \"Alpha\")")) << LogText();
  EXPECT_TRUE(LogHas("Modem rank: 10 \"Alpha\""));
  EXPECT_TRUE(LogHas("Modem rank: 10 \"Beta\""));
  EXPECT_TRUE(LogHas("Modem rank: 5 \"Gamma\"")) << LogText();  // scoring stops at the failing line
  // A candidate's options are applied only while it is being tried; afterwards the port is back to
  // an empty codec and a rate of 0.
  EXPECT_EQ(port_->codec_name, "");                               // restored after each candidate
  EXPECT_EQ(port_->sample_rate, 0);
}

// Heavy identifier lines must not wrap the score around: the best set still wins.
TEST_F(CommandEngineTest, LargeScoresDoNotOverflow) {
  const std::string data = GetDataDirectory();
  std::string heavy = "[Identifier]\r\n";
  // 2200 lines of 1000000 points add up to 2.2 billion, more than INT_MAX (2147483647). The score
  // stops at INT_MAX instead of wrapping negative, so Heavy still beats Light's 10.
  for (int i = 0; i < 2200; ++i) heavy += "1000000 = ATQ9 = OK\r\n";
  ASSERT_TRUE(WriteWholeFile(data + "Heavy.mdm", heavy));
  ASSERT_TRUE(WriteWholeFile(data + "Light.mdm", "[Identifier]\r\n10 = ATQ9 = OK\r\n"));
  pty_.StartResponder([](const std::string&) { return std::string("\r\nOK\r\n"); });
  std::string type;
  EXPECT_EQ(DetectModemType(port_, &type), INT_MAX);
  EXPECT_EQ(type, "Heavy");
}

}  // namespace
}  // namespace tarvolin

namespace tarvolin {
namespace {

// A line on a pseudo-terminal whose events the test collects.
class LineTest : public ::testing::Test, public test::RecordingLineSink {
 protected:
  // The line is named COM1 and matches RING as event 9 and NMBR as event 5. The port is opened
  // with the line, so events in replies reach this fixture, which records them as a
  // RecordingLineSink.
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    ASSERT_TRUE(pty_.Ready());
    settings_ = test::SettingsFor(pty_.SlavePath());
    line_.SetName("COM1");
    line_.SetCommands(kCmdModem, {"RING=9", "NMBR=5"});
    line_.AttachPort(OpenModemPort(&settings_, &line_));
    ASSERT_NE(line_.Port(), nullptr) << LogText();
  }
  // The responder is stopped before the port is detached from the line.
  void TearDown() override {
    pty_.StopResponder();
    line_.DetachPort();
  }

  test::TempHome home_;
  test::PseudoTerminal pty_;
  PortSettings settings_;
  ModemLine line_{this};
};

// Replies where the expected text comes before the final result code: the rest of the reply
// belongs to the same command and must not answer the next one.
TEST_F(LineTest, EveryCommandGetsItsOwnReply) {
  struct Case {
    const char* name;
    std::string first_reply;  // to the first command, whose expected reply is "8"
  } cases[] = {
      {"info then OK in one write", "\r\n0,1,2,8\r\n\r\nOK\r\n"},
      {"result in a late write", "\r\n0,1,2,8\r\n|\r\nOK\r\n"},
      {"numeric result", "0,1,2,8\r\n|0\r"},
  };
  for (const Case& c : cases) {
    pty_.StartResponder([this, &c](const std::string& command) -> std::string {
      if (command != "AT+FCLASS=?") return "\r\nERROR\r\n";
      std::string reply = c.first_reply;
      // A '|' in a case splits the reply: the part before it is sent at once, and the rest 300 ms
      // later as the command's return value.
      size_t late = reply.find('|');
      if (late == std::string::npos) return reply;
      pty_.Send(reply.substr(0, late));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return reply.substr(late + 1);
    });
    // "8" fits early, yet the engine must still read up to the final result (OK or numeric 0), so
    // that result is not left over for the next command.
    EXPECT_EQ(RunCommandLine(line_.Port(), "AT+FCLASS=? = 8"), 1) << c.name;
    // The second command is answered ERROR: the first command's OK must not pass for it.
    EXPECT_EQ(RunCommandLine(line_.Port(), "AT+VSM=1 = OK"), 0) << c.name << "\n" << LogText();
    pty_.StopResponder();
  }
}

// Input left over from before a command is dropped, but the events in it are reported.
TEST_F(LineTest, LeftOverInputIsDroppedButItsEventsAreKept) {
  // A stale OK, a RING and a caller number wait in the input before ATH. The 100 ms pause lets
  // them arrive first.
  pty_.Send("\r\nOK\r\n\r\nRING\r\n\r\nNMBR = 5551234\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pty_.StartResponder([](const std::string&) { return std::string("\r\nERROR\r\n"); });
  // ATH fails on ERROR, which shows the stale OK was dropped rather than taken as the answer.
  EXPECT_EQ(RunCommandLine(line_.Port(), "ATH = OK"), 0) << LogText();
  EXPECT_EQ(Count(LineEventType::kRing), 1u);
  ASSERT_EQ(Count(LineEventType::kCallerNumber), 1u);
  EXPECT_EQ(events_.back().value, "5551234");
}

// A recording ended by the host, answered with DLE ETX and no result code.
TEST_F(LineTest, StreamEndWithoutResultCodeEndsTheStopCommand) {
  // Two voice bytes and then DLE ETX (0x10 0x03), with no result code, count as success for the
  // stop command <16><33>.
  pty_.StartResponder([](const std::string&) { return std::string("\x80\x80\x10\x03"); });
  EXPECT_EQ(RunCommandLine(line_.Port(), "<16><33> = OK"), 1) << LogText();
  EXPECT_TRUE(LogHas("end of voice data (DLE ETX)")) << LogText();
  // A stream end followed by its result code is read as before.
  pty_.StopResponder();
  // Here the stream end is followed by VCON, and the command still matches that result line.
  pty_.StartResponder([](const std::string&) { return std::string("\x10\x03\r\nVCON\r\n"); });
  EXPECT_EQ(RunCommandLine(line_.Port(), "<16><3> = VCON"), 1) << LogText();
}

// Many events in one burst: none may be lost where a read of the buffer's size ends.
TEST_F(LineTest, EventsCutByAFullBufferAreReadWhole) {
  constexpr int kRings = 1500;
  std::string burst;
  // 1500 rings of 8 bytes each make a 12000-byte burst, sent from another thread so the line can
  // read it while it arrives.
  for (int i = 0; i < kRings; ++i) burst += "\r\nRING\r\n";
  std::thread sender([&] { pty_.Send(burst); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int quiet = 0;
  // The wait ends when every ring has been counted, or after three 300 ms waits in a row report a
  // quiet line.
  while (quiet < 3 && Count(LineEventType::kRing) < kRings)
    quiet = line_.WaitEvents(300) == LineWait::kQuiet ? quiet + 1 : 0;
  sender.join();
  EXPECT_EQ(Count(LineEventType::kRing), static_cast<size_t>(kRings));
  // A RING cut at a read boundary would show up as an unknown event, so none may be logged.
  EXPECT_FALSE(LogHas("unknown event")) << LogText();
}

// HoldsFinalResult accepts known result words on a line of their own, ignoring case ("no answer"),
// and the numeric result "0\r". It rejects "2\r", info lines, RING, caller-ID lines, lookalikes
// such as OKAY, and empty text.
TEST(FinalResultTest, ResultCodesEndAReply) {
  struct Case {
    const char* text;
    bool final_result;
  } cases[] = {
      {"\r\nOK\r\n", true},        {"0,1,2,8\r\n", false},       {"\r\nCONNECT 33600\r\n", true},
      {"\r\nVCON\r\n", true},      {"\r\nNO DIAL TONE\r\n", true}, {"\r\nRING\r\n", false},
      {"0\r", true},               {"2\r", false},               {"\r\nno answer\r\n", true},
      {"\r\nOKAY\r\n", false},     {"NMBR = 4\r\n", false},      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HoldsFinalResult(c.text, std::strlen(c.text)), c.final_result) << c.text;
}

}  // namespace
}  // namespace tarvolin
