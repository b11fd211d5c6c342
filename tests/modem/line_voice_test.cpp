// The end of a recording on a port: the voice data up to the modem's end-of-data code is
// read past, whatever text it holds, and only what follows it is the reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modem/line_voice.h"
#include "modem/modem_port.h"
#include "modem_test_support.h"

namespace tarvolin {
namespace {

class DrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.Ready());
    ASSERT_TRUE(pty_.Ready());
    PortSettings settings = test::SettingsFor(pty_.SlavePath());
    port_ = OpenModemPort(&settings, nullptr);
    ASSERT_NE(port_, nullptr);
  }
  test::TempHome home_;
  test::PseudoTerminal pty_;
  std::unique_ptr<ModemPort> port_;
};

TEST_F(DrainTest, VoiceDataUpToTheEndIsSkippedAndTheReplyKept) {
  // Voice bytes that spell result words, a doubled DLE, a key code, the end, the reply; the
  // end's DLE arrives in one write and its code in the next.
  pty_.Send(std::string("\x80\x81\r\nERROR\r\nOK\r\n\x10\x10\x10" "5data\x10", 24));
  pty_.Send(std::string("\x03\r\nVCON\r\n", 9));
  std::string rest;
  EXPECT_TRUE(DrainVoiceToEnd(port_.get(), 1000, &rest));
  // The reply may come with the end or after it; what came with it is kept.
  std::string reply = rest;
  char buffer[kReplyBufferSize];
  std::memcpy(buffer, reply.data(), reply.size());
  const size_t n = ReadReply(port_.get(), 500, reply.size(), buffer);
  EXPECT_EQ(std::string(buffer, n), "\r\nVCON\r\n");
}

TEST_F(DrainTest, AModemWithoutAnEndIsGivenUpOn) {
  pty_.Send("\x80\x80\x80");
  std::string rest = "old";
  EXPECT_FALSE(DrainVoiceToEnd(port_.get(), 200, &rest));
  EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace tarvolin
