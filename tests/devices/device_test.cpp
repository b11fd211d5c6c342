#include "devices/device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/settings_store.h"
#include "devices/test_device.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::Recorder;
using testing::TempHome;
using testing::TestDevice;

class DeviceTest : public ::testing::Test {
 protected:
  TempHome home;
  Recorder recorder;
  TestDevice device;
  void SetUp() override { device.Open("COM1"); }
};

TEST_F(DeviceTest, RingsEveryFiveSecondsKeepRingingAndItDrops12SecondsAfterTheLast) {
  for (int i = 0; i < 3; ++i) {
    device.ChangeState(kStateHasRung, 0);
    device.OnRing();
    EXPECT_TRUE(device.GetState() & kStateRinging);
    AdvanceTickCountForTesting(5000);
    device.RunStateTimers(TickCount());
    EXPECT_TRUE(device.GetState() & kStateRinging) << "ring " << i;
  }
  EXPECT_EQ(device.GetRingCount(), 3);
  EXPECT_EQ(device.GetState(), kStateReady | kStateRinging | kStateHasRung);
  EXPECT_TRUE(device.IsIncomingCall());
  // Real time moves on too, so the checks keep a margin of 50 ms before the deadline.
  AdvanceTickCountForTesting(6950);  // 11950 ms after the last ring
  device.RunStateTimers(TickCount());
  EXPECT_TRUE(device.GetState() & kStateRinging);
  recorder.Clear();
  AdvanceTickCountForTesting(50);
  device.RunStateTimers(TickCount());
  EXPECT_FALSE(device.GetState() & kStateRinging);
  EXPECT_TRUE(device.GetState() & kStateHasRung);
  EXPECT_FALSE(device.IsIncomingCall());
  auto changes = recorder.Notices(kNoticeStateChanged);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().state, kStateReady | kStateHasRung);
}

TEST_F(DeviceTest, SchedulesWithTheSameMasksShareOneTimerAndTheLastDeadlineCounts) {
  device.ScheduleStateChange(kStateBreak, 0, 1000);
  device.ScheduleStateChange(kStateBreak, 0, 3000);
  EXPECT_NEAR(device.RunStateTimers(TickCount()), 3000u, 50);
  AdvanceTickCountForTesting(1000);
  device.RunStateTimers(TickCount());
  EXPECT_FALSE(device.GetState() & kStateBreak);
  AdvanceTickCountForTesting(2000);
  EXPECT_EQ(device.RunStateTimers(TickCount()), 0u);
  EXPECT_TRUE(device.GetState() & kStateBreak);
}

TEST_F(DeviceTest, AFullTimerTableDropsFurtherChanges) {
  for (int i = 0; i < kStateTimerCount; ++i)
    device.ScheduleStateChange(static_cast<uint16_t>(i + 1) << 8, 0, 100000);
  device.ScheduleStateChange(kStateLocalOffHook, 0, 10);
  AdvanceTickCountForTesting(20);
  device.RunStateTimers(TickCount());
  EXPECT_FALSE(device.GetState() & kStateLocalOffHook);
}

TEST_F(DeviceTest, KeyEntry) {
  struct Case {
    const char* keys;
    const char* entry;
  } cases[] = {
      {"12#3", "*13"}, {"#", "*"}, {"12*4", "*4"}, {"1##", "*"}, {"9#", "*"}, {"**5", "*5"},
  };
  for (const auto& c : cases) {
    device.ResetCall();
    for (const char* k = c.keys; *k; ++k) device.OnKey(*k);
    EXPECT_EQ(device.GetKeyEntry(), c.entry) << c.keys;
    EXPECT_EQ(device.GetAllKeys(), c.keys);
  }
}

TEST_F(DeviceTest, KeyTextsAreBounded) {
  for (int i = 0; i < 300; ++i) device.OnKey('7');
  EXPECT_EQ(device.GetKeyEntry().size(), 30u);
  EXPECT_EQ(device.GetAllKeys().size(), 254u);
}

TEST_F(DeviceTest, TouchToneStopsVoiceOnlyWhenAsked) {
  device.OnKey('1');
  int before = device.voice_stops;
  device.SetTouchToneStopsVoice(true);
  device.OnKey('2');
  EXPECT_EQ(device.voice_stops, before + 1);
}

TEST_F(DeviceTest, CallerDigitsCompleteAfter10sForShortAnd3333msForLongNumbers) {
  struct Case {
    const char* digits;
    uint32_t complete_after;
    const char* number;
  } cases[] = {{"12345", 10000, "12345"}, {"1234567", 3333, "1234567"}, {"55#12", 10000, "55"}};
  for (const auto& c : cases) {
    device.ResetCall();
    device.AppendCallerDigits(c.digits);
    std::string number;
    device.GetCallerId(&number, nullptr);
    EXPECT_EQ(number, c.number);
    AdvanceTickCountForTesting(c.complete_after - 50);
    device.RunStateTimers(TickCount());
    EXPECT_FALSE(device.GetState() & kStateCallerDigitsComplete) << c.digits;
    AdvanceTickCountForTesting(50);
    device.RunStateTimers(TickCount());
    EXPECT_TRUE(device.GetState() & kStateCallerDigitsComplete) << c.digits;
  }
}

TEST_F(DeviceTest, CallerNumberIsCappedAt31Digits) {
  device.AppendCallerDigits(std::string(40, '4').c_str());
  std::string number;
  device.GetCallerId(&number, nullptr);
  EXPECT_EQ(number.size(), 31u);
}

TEST_F(DeviceTest, CallerIdFromTheLineIsMadePrintable) {
  device.SetCallerId("555\x1b[2J1234", "\x9b" "31mEVIL\r\nNAME");
  std::string number, name;
  device.GetCallerId(&number, &name);
  EXPECT_EQ(number, "555?[2J1234");
  EXPECT_EQ(name, "?31mEVIL??NAME");
}

TEST_F(DeviceTest, PhoneBookNameIsLookedUpWhenDigitsCompleteAndOnTheSecondRing) {
  recorder.book_number = "5551234";
  recorder.book_name = "Smith";
  device.AppendCallerDigits("5551234");
  AdvanceTickCountForTesting(3333);
  device.RunStateTimers(TickCount());
  std::string name;
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "Smith");

  // A number that came as digits is looked up on the second ring before it is complete.
  device.ResetCall();
  device.AppendCallerDigits("5551234");
  device.OnRing();
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "");
  device.OnRing();
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "Smith");
  auto callers = recorder.Notices(kNoticeCaller);
  ASSERT_FALSE(callers.empty());
  EXPECT_EQ(callers.back().text, "555 12 34/Smith");
}

// Caller ID from the modem is looked up as it arrives, before any second ring: a call taken
// on its first ring is named from the book, also over a name sent with the number.
TEST_F(DeviceTest, PhoneBookNameIsLookedUpWhenCallerIdArrives) {
  recorder.book_number = "5551234";
  recorder.book_name = "Smith";
  std::string name;
  device.SetCallerId("5551234", nullptr);
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "Smith");
  device.SetCallerId(nullptr, "SMITH JOHN");
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "Smith");

  device.ResetCall();
  device.SetCallerId("5550000", "OTHER");  // not in the book: the sent name stays
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "OTHER");
}

// While a call rings, the line-state hook hears the caller's name settle once: the number
// comes with the phone book's name already, and a caller-ID name after it (or a ring that
// looks the number up again) does not flip it. Without a book entry the caller ID's name is
// the one told.
TEST_F(DeviceTest, TheLineStateHookHearsTheCallersNameSettleOnce) {
  recorder.book_number = "5551234";
  recorder.book_name = "Smith";
  struct Case {
    const char* number;
    const char* sent_name;
    std::vector<std::string> names;  // the names told with the number, in order, each once
  } cases[] = {
      {"5551234", "SMITH JOHN", {"Smith"}},
      {"5550000", "OTHER", {"", "OTHER"}},
  };
  for (const Case& c : cases) {
    testing::LineStateRecorder lines;
    device.ChangeState(kStateHasRung, 0);
    device.OnRing();
    device.SetCallerId(c.number, nullptr);
    device.SetCallerId(nullptr, c.sent_name);
    device.ChangeState(kStateHasRung, 0);
    device.OnRing();  // the second ring looks the number up again
    device.SetCallerId(nullptr, c.sent_name);
    std::vector<std::string> names;
    for (const auto& h : lines.All())
      if (h.number == c.number && (names.empty() || names.back() != h.name)) names.push_back(h.name);
    EXPECT_EQ(names, c.names) << c.number;
    device.ResetCall();
  }
}

TEST_F(DeviceTest, NoticesFollowChangesOnly) {
  recorder.Clear();
  device.ChangeState(kStateReady, 0);  // no change
  EXPECT_EQ(recorder.Count(kNoticeStateChanged), 0);
  device.ChangeState(kStateLineTaken, 0);
  EXPECT_EQ(recorder.Count(kNoticeStateChanged), 1);
  device.SetName("COM3");
  auto names = recorder.Notices(kNoticeDeviceName);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].text, "COM3");
  EXPECT_EQ(names[0].device_id, device.Id());
}

TEST_F(DeviceTest, NameIsCappedAndEmptyNameAnswersAsUnknown) {
  TestDevice unnamed;
  EXPECT_EQ(unnamed.GetName(), "<?>");
  device.SetName(std::string(40, 'N'));
  EXPECT_EQ(device.GetName().size(), 31u);
}

void WriteWave(const std::string& path, uint32_t dataBytes) {
  std::ofstream f(path, std::ios::binary);
  auto le32 = [&](uint32_t v) { f.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
  auto le16 = [&](uint16_t v) { f.put(char(v)).put(char(v >> 8)); };
  f.write("RIFF", 4);
  le32(36 + dataBytes);
  f.write("WAVEfmt ", 8);
  le32(16);
  le16(1);
  le16(1);
  le32(8000);
  le32(16000);
  le16(2);
  le16(16);
  f.write("data", 4);
  le32(dataBytes);
  std::string zeros(dataBytes, '\0');
  f.write(zeros.data(), zeros.size());
}

TEST_F(DeviceTest, RecordingsShorterThanTheMinimumAreNotListed) {
  std::string r24 = home.File("r24.wav"), r25 = home.File("r25.wav"), r40 = home.File("r40.wav");
  WriteWave(r24, 24 * 16000);
  WriteWave(r25, 25 * 16000 + 100);
  WriteWave(r40, 40 * 16000);
  SetDword("MinRecTime", 20);  // a value already in the store is kept
  EXPECT_EQ(device.AddRecording(r24.c_str()), 0);
  EXPECT_EQ(device.AddRecording(home.File("missing.wav").c_str()), 0);
  EXPECT_EQ(device.AddRecording(r25.c_str()), 1);
  EXPECT_EQ(device.AddRecording(r40.c_str()), 1);
  EXPECT_EQ(device.GetRecordings(), "25|" + r25 + "?40|" + r40);
  EXPECT_EQ(GetDword("MinRecTime", 0), 20u);
  SetDword("MinRecTime", 0);  // m = 2: anything above 2 s counts
  device.ResetCall();
  WriteWave(r24, 3 * 16000);
  EXPECT_EQ(device.AddRecording(r24.c_str()), 1);
}

TEST_F(DeviceTest, NewInstallationsListEveryRealMessage) {
  // Without a stored value the minimum is 0, written back: a 10-second message is listed,
  // only empty and click-length recordings (up to 2 s) are not.
  std::string r2 = home.File("r2.wav"), r3 = home.File("r3.wav"), r10 = home.File("r10.wav");
  WriteWave(r2, 2 * 16000 + 500);
  WriteWave(r3, 3 * 16000);
  WriteWave(r10, 10 * 16000);
  EXPECT_EQ(device.AddRecording(r2.c_str()), 0);
  EXPECT_EQ(GetDword("MinRecTime", 12345), 0u) << "written back";
  EXPECT_EQ(device.AddRecording(r3.c_str()), 1);
  EXPECT_EQ(device.AddRecording(r10.c_str()), 1);
  EXPECT_EQ(device.GetRecordings(), "3|" + r3 + "?10|" + r10);
}

struct LogCase {
  const char* what;
  std::function<void(Device&)> call;
  bool logged;
};

TEST(DeviceCallLog, WhichCallsAreHandedToTheCallerLog) {
  TempHome home;
  const LogCase cases[] = {
      {"caller id number", [](Device& d) { d.SetCallerId("5551234", "JOHN"); }, true},
      {"name but no number", [](Device& d) { d.SetCallerId(nullptr, "JOHN"); }, true},
      {"rings only", [](Device& d) { d.OnRing(); d.OnRing(); }, true},
      {"digits not yet complete", [](Device& d) { d.AppendCallerDigits("123"); }, false},
      {"digits complete",
       [](Device& d) {
         d.AppendCallerDigits("1234567");
         AdvanceTickCountForTesting(3333);
         d.RunStateTimers(TickCount());
       },
       true},
      {"line taken, no number", [](Device& d) { d.ChangeState(kStateLineTaken, 0); }, true},
      {"nothing but a key", [](Device&) {}, false},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    TestDevice device;
    device.Open("COM1");
    c.call(device);
    device.OnKey('4');
    device.ResetCall();
    EXPECT_EQ(recorder.calls.size(), c.logged ? 1u : 0u) << c.what;
    if (c.logged && !recorder.calls.empty()) {
      EXPECT_EQ(recorder.calls[0].device_name, "COM1");
      EXPECT_EQ(recorder.calls[0].keys, "4");
      EXPECT_NE(recorder.calls[0].time.year, 0);
    }
    // The call data are gone and a second reset logs nothing.
    EXPECT_EQ(device.GetState(), kStateReady);
    EXPECT_EQ(device.GetKeyEntry(), "*");
    device.ResetCall();
    EXPECT_EQ(recorder.calls.size(), c.logged ? 1u : 0u) << c.what;
  }
}

TEST(DeviceCallLog, ACallWithARecordingIsLoggedWithoutACallerNumber) {
  TempHome home;
  Recorder recorder;
  TestDevice device;
  device.Open("COM4");
  device.ChangeState(kStateLineTaken, 0);
  std::string wave = home.File("message.wav");
  WriteWave(wave, 40 * 16000);
  ASSERT_EQ(device.AddRecording(wave.c_str()), 1);
  device.ResetCall();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].caller_number, "");
  EXPECT_EQ(recorder.calls[0].recordings, "40|" + wave);
  EXPECT_EQ(recorder.calls[0].device_name, "COM4");
  // The next call, answered but silent and without a number, is logged too: every call is.
  device.ChangeState(kStateLineTaken, 0);
  device.ResetCall();
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[1].caller_number, "");
  EXPECT_EQ(recorder.calls[1].recordings, "");
}

TEST(DeviceCallLog, APendingCallIsLoggedWhenTheDeviceGoesAway) {
  TempHome home;
  Recorder recorder;
  {
    TestDevice device;
    device.Open("COM2");
    device.SetCallerId("0123456789", "JANE");
  }
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].caller_number, "0123456789");
  EXPECT_EQ(recorder.calls[0].caller_name, "JANE");
  EXPECT_EQ(recorder.Count(kNoticeDeviceRemoved), 1);
}

// Every logged call says how it ended: from what the line told (a mark) or from the call
// state. A person's or a machine's call keeps no recording: its file is removed too.
TEST(DeviceCallLog, EveryCallIsLoggedWithItsOutcome) {
  struct Case {
    const char* what;
    bool rang, taken, caller_id, recording;
    CallOutcome mark;
    CallOutcome logged;
    bool recording_kept;
  };
  using O = CallOutcome;
  const Case cases[] = {
      {"message", true, true, true, true, O::kUnknown, O::kMessage, true},
      {"rang out", true, false, true, false, O::kUnknown, O::kMissed, false},
      {"hung up at the greeting", true, true, true, false, O::kUnknown, O::kHungUpBeforeMessage, false},
      {"caller id without a ring", false, false, true, false, O::kUnknown, O::kCallWaiting, false},
      {"person during the recording", true, true, true, true, O::kAnsweredByPerson, O::kAnsweredByPerson, false},
      {"person while it rang", true, false, true, false, O::kAnsweredByPerson, O::kAnsweredByPerson, false},
      {"fax", true, true, false, true, O::kFax, O::kFax, false},
  };
  for (const Case& c : cases) {
    TempHome home;
    Recorder recorder;
    TestDevice device;
    device.Open("COM1");
    if (c.rang) device.OnRing();
    if (c.caller_id) device.SetCallerId("5551234", nullptr);
    if (c.taken) device.ChangeState(kStateLineTaken, 0);
    const std::string wave = home.File("message.wav");
    if (c.recording) {
      WriteWave(wave, 40 * 16000);
      ASSERT_EQ(device.AddRecording(wave.c_str()), 1) << c.what;
    }
    if (c.mark != O::kUnknown) {
      device.MarkCallOutcome(c.mark);
      device.MarkCallOutcome(O::kCallWaiting);  // a later mark never replaces the first
    }
    device.ResetCall();
    ASSERT_EQ(recorder.calls.size(), 1u) << c.what;
    EXPECT_EQ(recorder.calls[0].outcome, c.logged) << c.what;
    EXPECT_EQ(recorder.calls[0].recordings.empty(), !c.recording_kept) << c.what;
    if (c.recording) {
      EXPECT_EQ(FileExists(wave), c.recording_kept) << c.what;
    }
    EXPECT_EQ(device.MarkedOutcome(), O::kUnknown) << c.what;
  }
}

// A call has one caller: a caller-ID block later in the call (or a name with a line break
// and a number field in it) cannot change the number already given.
TEST_F(DeviceTest, ASecondCallerNumberInTheCallIsIgnored) {
  device.SetCallerId("5551234", "ANN");
  device.SetCallerId("6660000", nullptr);
  device.SetCallerId("6660000", "EVIL");
  std::string number, name;
  device.GetCallerId(&number, &name);
  EXPECT_EQ(number, "5551234");
  EXPECT_EQ(name, "EVIL");  // a name may still come or change
  device.ResetCall();
  device.SetCallerId("6660000", nullptr);  // the next call has its own
  device.GetCallerId(&number, nullptr);
  EXPECT_EQ(number, "6660000");
}

TEST(DeviceTimerThread, AppliesDueChangesOnItsOwnAndTicks) {
  TempHome home;
  Recorder recorder;
  TestDevice device;
  device.Open("COM1");
  ASSERT_TRUE(device.StartTimerThread());
  device.ScheduleStateChange(kStateLocalOffHook, 0, 50);
  for (int i = 0; i < 200 && !(device.GetState() & kStateLocalOffHook); ++i) usleep(5000);
  EXPECT_TRUE(device.GetState() & kStateLocalOffHook);
}


// A caller name longer than the call's text field is cut before a character that does not
// fit whole, never inside it (the log, the popup and the recording names take it as text).
TEST_F(DeviceTest, LongCallerNameIsCutAtACharacterBoundary) {
  device.SetCallerId("5551234", "K\xC3\xA4the M\xC3\xBCller-L\xC3\xBC" "denscheidt-B\xC3\xB6hm");
  std::string name;
  device.GetCallerId(nullptr, &name);
  EXPECT_EQ(name, "K\xC3\xA4the M\xC3\xBCller-L\xC3\xBC" "denscheidt-B");
}

}  // namespace
}  // namespace tarvolin
