#include "voice/mf_number_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvolin {
namespace {

struct NumberSink : ToneReportSink {
  struct Number {
    uint32_t time;
    std::string number;
    std::string history;
  };
  std::vector<Number> numbers;
  int others = 0;
  void OnCadence(int, int, int, int) override { ++others; }
  void OnSilence() override { ++others; }
  void OnCallerDigits(uint32_t time, const char* number, const char* history) override {
    numbers.push_back({time, number, history});
  }
};

// Feeds the symbols in order of arrival, one every 100 ms.
void Send(MfNumberReceiver* receiver, NumberSink* sink, const std::string& symbols) {
  uint32_t t = 1000;
  for (char c : symbols) receiver->Symbol(t += 100, c, sink);
}

TEST(MfNumberReceiver, FramedNumbersReadNewestFirst) {
  struct Case {
    const char* arrival;
    const char* number;  // nullptr: no report
  } cases[] = {
      {"s12345678s", "87654321"},
      {"s1p345678s", "87654331"},   // p stands for the digit that arrived just after it
      {"94s12345678s", "87654321"},  // symbols before the frame do not matter
      {"sp1p3p5p7s", "77553311"},
      {"s1234567s", nullptr},        // seven digits
      {"s123456789s", nullptr},      // nine digits
      {"s1234567ps", nullptr},       // p first after the start symbol
      {"s1234p678s", "87664321"},
      {"s12345678", nullptr},        // no closing start symbol yet
      {"s1234s678s", nullptr},       // a start symbol among the digits
      {"s11345678s", nullptr},       // the same symbol twice counts once: seven digits
  };
  for (const Case& c : cases) {
    MfNumberReceiver receiver;
    NumberSink sink;
    Send(&receiver, &sink, c.arrival);
    if (c.number == nullptr) {
      EXPECT_TRUE(sink.numbers.empty()) << c.arrival << " gave " << sink.numbers[0].number;
    } else {
      ASSERT_EQ(sink.numbers.size(), 1u) << c.arrival;
      EXPECT_EQ(sink.numbers[0].number, c.number) << c.arrival;
      EXPECT_EQ(sink.numbers[0].time, 1000u + 100u * std::string(c.arrival).size()) << c.arrival;
    }
    EXPECT_EQ(sink.others, 0);
  }
}

TEST(MfNumberReceiver, HistoryIsPassedAndClearedAfterANumber) {
  MfNumberReceiver receiver;
  NumberSink sink;
  Send(&receiver, &sink, "s12345678s");
  ASSERT_EQ(sink.numbers.size(), 1u);
  EXPECT_EQ(sink.numbers[0].history, "s87654321s");
  EXPECT_STREQ(receiver.history(), "");
  // The closing start symbol still sounding opens the next frame; the same number again
  // is reported again.
  Send(&receiver, &sink, "s12345678s");
  EXPECT_EQ(sink.numbers.size(), 2u);
}

TEST(MfNumberReceiver, HistoryKeepsFifteenSymbols) {
  MfNumberReceiver receiver;
  NumberSink sink;
  Send(&receiver, &sink, "1212121212121212345");
  EXPECT_STREQ(receiver.history(), "543212121212121");
}

TEST(MfNumberReceiver, RepeatedSymbolCountsOnce) {
  MfNumberReceiver receiver;
  NumberSink sink;
  Send(&receiver, &sink, "s1122");
  EXPECT_STREQ(receiver.history(), "21s");
}

TEST(MfNumberReceiver, NearestSymbolWithinDistance) {
  struct Case {
    uint32_t f1, f2;
    char symbol;
  } cases[] = {
      {700, 900, '1'},  {900, 700, '1'},  {690, 910, '1'},  {1300, 1700, 'p'},
      {1100, 1700, 's'}, {1310, 1500, '0'}, {744, 944, '1'},  // 44^2 + 44^2 = 3872
      {745, 945, 0},                                         // 45^2 + 45^2 = 4050
      {425, 440, 0},    {2000, 2500, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestMfSymbol(c.f1, c.f2), c.symbol) << c.f1 << "+" << c.f2;
}

TEST(MfNumberReceiver, BlocksOfPeaksMakeSymbols) {
  MfNumberReceiver receiver;
  NumberSink sink;
  // Each symbol as several blocks of its peaks, in either order, and far-off peaks between.
  const std::pair<uint32_t, uint32_t> pairs[] = {{1100, 1700}, {700, 900},  {1100, 700},
                                                 {900, 1100},  {700, 1300}, {1300, 900},
                                                 {1100, 1300}, {700, 1500}, {1500, 900},
                                                 {1100, 1700}};
  uint32_t t = 0;
  for (auto [a, b] : pairs) {
    for (int i = 0; i < 3; ++i) receiver.Block(t += 16, i % 2 ? a : b, i % 2 ? b : a, &sink);
    receiver.Block(t += 16, 300, 2400, &sink);
  }
  ASSERT_EQ(sink.numbers.size(), 1u);
  EXPECT_EQ(sink.numbers[0].number, "87654321");
}

}  // namespace
}  // namespace tarvolin
