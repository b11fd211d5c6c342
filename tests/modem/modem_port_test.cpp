/*
 * Tests of the modem port layer, first as plain functions and then on an open port over a
 * pseudo-terminal. RemoveDleShielding works on a byte buffer in place and carries a pending-DLE
 * flag from one call to the next; ReplyComplete decides from the tail of a text whether a reply
 * has ended. The fixture opens a port with an optional owning line: with a line, DLE codes read
 * from the port reach that line as keys or logged events, and with nullptr they reach no line. The
 * later tests cover reply reads, whole writes, voice reads and breaks, stop requests, the lock
 * file and the voice options of a command set.
 */
#include "modem/modem_port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modem_test_support.h"
#include "platform/paths.h"
#include "platform/serial_port.h"
#include "platform/threads.h"

namespace tarvolin {
namespace {

using test::LogHas;
using test::LogText;

// Each int is narrowed to one char, so DLE (0x10) and other control bytes can be listed by value.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Traced cases: DLE DLE keeps one 0x10; DLE '5' removes both and yields code "5"; a trailing DLE
// is removed and leaves pending set; a pending DLE followed by 0x10 keeps that 0x10; an empty
// buffer leaves pending unchanged; two shielded codes in a row give "b\x03".
TEST(DleRemovalTest, ShieldedCodesAreTakenOut) {
  struct Case {
    std::string in;
    bool pending_before;
    std::string out;
    std::string codes;
    bool pending_after;
  } cases[] = {
      {Bytes({0x41, 0x10, 0x10, 0x42}), false, Bytes({0x41, 0x10, 0x42}), "", false},
      {Bytes({0x10, 0x35, 0x41}), false, "A", "5", false},
      {Bytes({0x41, 0x10}), false, "A", "", true},
      {Bytes({0x35, 0x41}), true, "A", "5", false},
      {Bytes({0x10, 0x41}), true, Bytes({0x10, 0x41}), "", false},
      {Bytes({0x10, 0x10, 0x10}), false, Bytes({0x10}), "", true},
      {"", true, "", "", true},
      {Bytes({0x10, 0x62, 0x10, 0x03, 0x7f}), false, Bytes({0x7f}), "b\x03", false},
  };
  for (const Case& c : cases) {
    std::string data = c.in;
    bool pending = c.pending_before;
    std::string codes;
    // The kept bytes are moved to the front of the same buffer and the return value is their
    // count, so only data.substr(0, kept) is compared.
    size_t kept = RemoveDleShielding(reinterpret_cast<uint8_t*>(data.data()), data.size(), &pending, &codes);
    EXPECT_EQ(data.substr(0, kept), c.out);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(pending, c.pending_after);
  }
}

// As the cases show: after trailing spaces or tabs are skipped, a CR or LF at the end means
// complete; a text shorter than two characters counts as complete; any other text does not.
TEST(ReplyCompleteTest, LineEndOrShortText) {
  struct Case {
    const char* text;
    bool complete;
  } cases[] = {
      {"OK\r\n", true}, {"\r\nOK", false}, {"OK", false}, {"O", true}, {"", true},
      {"OK  \t", false}, {"CONNECT\n ", true}, {"\r\n", true}, {"A \r", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyComplete(c.text, std::strlen(c.text)), c.complete) << c.text;
}

// The lock name is "LCK.." plus the last component of the device path, whether or not the
// directory exists.
TEST(SerialLockNameTest, NamesBelowDev) {
  EXPECT_EQ(SerialLockName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(SerialLockName("/nonexistent/dir/ttyACM0"), "LCK..ttyACM0");
}

class ModemPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    ASSERT_TRUE(pty_.Ready());
    device_.SetName("COM1");
    // The [DLE] section maps code 0x62, which a later test sees logged as busy.
    device_.SetSection(kCmdDle, {"0x62=10"});
    settings_ = test::SettingsFor(pty_.SlavePath());
  }
  // Closing the port releases its lock file before the pseudo-terminal and the temporary home go
  // away.
  void TearDown() override { owned_.reset(); }
  ModemPort* Open(ModemLine* owner) {
    // The old port is still open while the new one opens, and a second open of the same port
    // fails, so tests reset owned_ before opening again.
    owned_ = OpenModemPort(&settings_, owner);
    port_ = owned_.get();
    return port_;
  }
  // Reads what the test sent (waiting for it to arrive).
  std::string ReadAll(size_t expected, int tries = 100) {
    std::string got;
    uint8_t buf[8192];
    for (int i = 0; i < tries && got.size() < expected; ++i) {
      size_t n = ReadPort(port_, buf, sizeof buf);
      got.append(reinterpret_cast<char*>(buf), n);
      if (n == 0) port_->serial.WaitReadable(20);
    }
    return got;
  }
  test::TempHome home_;
  test::PseudoTerminal pty_;
  test::TestModemDevice device_;
  PortSettings settings_;
  std::unique_ptr<ModemPort> owned_;
  ModemPort* port_ = nullptr;
};

TEST_F(ModemPortTest, ReadsRemoveShieldingAndFeedTheDevice) {
  ASSERT_NE(Open(&device_.Line()), nullptr) << LogText();
  pty_.Send(Bytes({0x41, 0x10, 0x10, 0x42}));
  EXPECT_EQ(ReadAll(3), Bytes({0x41, 0x10, 0x42}));
  EXPECT_EQ(device_.GetAllKeys(), "");
  pty_.Send(Bytes({0x10, 0x35, 0x41}));
  EXPECT_EQ(ReadAll(1), "A");
  EXPECT_EQ(device_.GetKeyEntry(), "*5");
}

// A DLE at the end of one read is held in dle_pending and joined with the first byte of the next
// read: '7' becomes a key, and DLE then 'b' give no data but a busy event.
TEST_F(ModemPortTest, DleAtTheEndOfAReadIsJoinedWithTheNext) {
  ASSERT_NE(Open(&device_.Line()), nullptr) << LogText();
  pty_.Send(Bytes({0x41, 0x10}));
  EXPECT_EQ(ReadAll(1), "A");
  EXPECT_TRUE(port_->dle_pending);
  pty_.Send(Bytes({0x37, 0x42}));
  EXPECT_EQ(ReadAll(1), "B");
  EXPECT_EQ(device_.GetKeyEntry(), "*7");
  pty_.Send(Bytes({0x10}));
  EXPECT_EQ(ReadAll(1, 5), "");
  pty_.Send(Bytes({0x62}));
  EXPECT_EQ(ReadAll(1, 5), "");
  EXPECT_TRUE(LogHas("COM1: busy - \"\"")) << LogText();
}

TEST_F(ModemPortTest, RepliesCompleteAtTheLineEndOrWhenQuiet) {
  ASSERT_NE(Open(nullptr), nullptr);
  char buffer[kReplyBufferSize];
  pty_.Send("\r\nOK\r\n");
  size_t n = ReadReply(port_, 2000, 0, buffer);
  EXPECT_EQ(std::string(buffer, n), "\r\nOK\r\n");
  // ReadReply writes a 0 after the n bytes it returns.
  EXPECT_EQ(buffer[n], 0);

  pty_.Send("VCO");
  // "VCO" is neither short nor ends a line, so ReadReply keeps reading; the 'N' sent 150 ms later
  // joins it.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pty_.Send("N");
  });
  n = ReadReply(port_, 2000, 0, buffer);
  later.join();
  EXPECT_EQ(std::string(buffer, n), "VCON");  // no line end: complete once quiet

  // Appends after the bytes already held.
  std::memcpy(buffer, "AB", 2);
  pty_.Send("C\r");
  // The third argument counts the bytes already in the buffer, and new bytes are appended after
  // them.
  n = ReadReply(port_, 2000, 2, buffer);
  EXPECT_EQ(std::string(buffer, n), "ABC\r");

  // Nothing comes: the time-out ends the wait with nothing read.
  EXPECT_EQ(ReadReply(port_, 50, 0, buffer), 0u);
}

TEST_F(ModemPortTest, LongRepliesStopAtTheBufferLimit) {
  ASSERT_NE(Open(nullptr), nullptr);
  std::thread sender([this] { pty_.Send(std::string(10000, 'x')); });
  char buffer[kReplyBufferSize];
  // The 'y' fill makes the terminator at buffer[n] visible; the buffer has to hold at least
  // kReplyReadLimit + 1 bytes for that.
  std::memset(buffer, 'y', sizeof buffer);
  size_t n = ReadReply(port_, 2000, 0, buffer);
  sender.join();
  EXPECT_EQ(n, kReplyReadLimit);
  EXPECT_EQ(buffer[n], 0);
  EXPECT_EQ(std::string(buffer, n), std::string(n, 'x'));
}

TEST_F(ModemPortTest, WritesArriveWhole) {
  ASSERT_NE(Open(nullptr), nullptr);
  std::string data;
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  std::string got;
  // The reader drains the pseudo-terminal at the same time so its buffer does not fill during the
  // 20000-byte write; it stops after 2 s without data.
  std::thread reader([&] {
    while (got.size() < data.size()) {
      std::string part = pty_.Receive(2000);
      if (part.empty()) break;
      got += part;
    }
  });
  EXPECT_EQ(WritePort(port_, reinterpret_cast<const uint8_t*>(data.data()), data.size()), data.size());
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(WritePort(port_, reinterpret_cast<const uint8_t*>(data.data()), 0), 0u);
}

TEST_F(ModemPortTest, VoiceReadsStopAtABreakOrWhenFull) {
  ASSERT_NE(Open(&device_.Line()), nullptr) << LogText();
  uint8_t buf[64];
  pty_.Send(std::string(64, 'v'));
  EXPECT_EQ(ReadVoice(port_, buf, sizeof buf, 2000), sizeof buf);
  pty_.Send("abc");
  BreakVoiceStream(port_);
  // After BreakVoiceStream, ReadVoice returns 0 even though "abc" is waiting; once voice_break is
  // cleared, those bytes are read.
  EXPECT_EQ(ReadVoice(port_, buf, sizeof buf, 2000), 0u);
  port_->voice_break = 0;
  EXPECT_EQ(ReadVoice(port_, buf, 3, 2000), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
}

TEST_F(ModemPortTest, AStopRequestEndsAWait) {
  ASSERT_NE(Open(nullptr), nullptr);
  WorkerThread worker;
  // result starts at 99, so a 0 afterwards shows the 60 s wait really ended early because of the
  // stop message.
  std::atomic<size_t> result{99};
  ASSERT_TRUE(worker.Start([&] {
    char buffer[kReplyBufferSize];
    result = ReadReply(port_, 60000, 0, buffer);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PostStopThreadMessage(worker.Id());
  ASSERT_TRUE(worker.WaitForEnd(5000));
  EXPECT_EQ(result.load(), 0u);
}

TEST_F(ModemPortTest, ASecondOpenOfThePortFails) {
  ASSERT_NE(Open(nullptr), nullptr);
  std::unique_ptr<ModemPort> second = OpenModemPort(&settings_, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(LogHas("COM1: cannot open \"" + pty_.SlavePath() + "\": in use by process " +
                     std::to_string(getpid())))
      << LogText();
  // Closed, the port can be opened again.
  owned_.reset();
  port_ = nullptr;
  EXPECT_NE(Open(nullptr), nullptr) << LogText();
}

TEST_F(ModemPortTest, AStaleLockIsTakenOver) {
  const std::string lock = SerialLockDirectory() + SerialLockName(pty_.SlavePath());
  MakeDirectories(SerialLockDirectory());
  // The lock names a pid that no process has, so opening takes the lock over, writes this
  // process's pid into it and deletes the file when the port closes.
  ASSERT_TRUE(WriteWholeFile(lock, "  99999999\n"));  // no such process
  ASSERT_NE(Open(nullptr), nullptr) << LogText();
  std::string content;
  ASSERT_TRUE(ReadWholeFile(lock, &content));
  EXPECT_EQ(std::stoi(content), getpid());
  owned_.reset();
  port_ = nullptr;
  EXPECT_FALSE(FileExists(lock));
}

TEST_F(ModemPortTest, AMissingDeviceFileFailsWithItsReason) {
  settings_.device = home_.Dir() + "/no-such-tty";
  EXPECT_EQ(Open(nullptr), nullptr);
  // The reason is the system error text for the failed open.
  EXPECT_TRUE(LogHas("COM1: cannot open \"" + settings_.device + "\": No such file or directory")) << LogText();
}

TEST_F(ModemPortTest, VoiceOptionsOfTheCommandSetAreChecked) {
  const std::string data = GetDataDirectory();
  // With Sample_Rate=0 the rate falls back to 8000; an unknown codec is logged but its rate of
  // 9600 is kept; an unknown modem type is logged and the port still opens.
  ASSERT_TRUE(WriteWholeFile(data + "NoCodec.mdm", "[Options]\r\nSample_Rate=0\r\n"));
  ASSERT_TRUE(WriteWholeFile(data + "OddCodec.mdm", "[Options]\r\nCodec=Speex\r\nSample_Rate=9600\r\n"));
  settings_.modem_type = "NoCodec";
  ASSERT_NE(Open(&device_.Line()), nullptr) << LogText();
  EXPECT_TRUE(LogHas("COM1: codec is not specified"));
  EXPECT_TRUE(LogHas("COM1: using default sampe rate: 8000"));
  EXPECT_EQ(port_->sample_rate, 8000);
  owned_.reset();

  settings_.modem_type = "OddCodec";
  ASSERT_NE(Open(&device_.Line()), nullptr) << LogText();
  EXPECT_TRUE(LogHas("COM1: unknown codec \"Speex\""));
  EXPECT_EQ(port_->sample_rate, 9600);
  owned_.reset();

  settings_.modem_type = "Missing";
  ASSERT_NE(Open(&device_.Line()), nullptr) << LogText();
  EXPECT_TRUE(LogHas("COM1: unknown modem type \"Missing\"")) << LogText();
}

}  // namespace
}  // namespace tarvolin
