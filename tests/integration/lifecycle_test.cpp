// The tarvolin program serving virtual modems, run as a user runs it: a modem that goes away
// and comes back, a port given to another program and given back, a mute modem beside a good
// one, four lines at once, a missing behaviour, a port locked by another program, and a stop
// in the middle of a call. Everything is observed from outside: the program log on standard
// error, the modems' transcripts and the caller log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;
using testing::WriteTestFile;
using namespace integration;

// These tests are about the line's life, not the call: a behaviour that picks up and hangs up
// at once keeps each call short (the shipped answering machine records for half a minute).
constexpr const char* kQuickAnswer = "quick-answer";
void WriteQuickAnswer(const TempHome& home) {
  WriteTestFile(home.File("data/quick-answer.bhv"), "[incoming_*]\r\nset_var={only_once}=1\r\npickup={}=\r\nhangup={}=\r\n");
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port scan every second (after the scan's own 3 s delay) instead of every minute.
    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
  }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }

  // Enables port n on the terminal behind link. behaviour: the "_behaviour" setting, or
  // nullptr to leave it unset.
  void EnablePort(int n, const std::string& link, const char* behaviour) {
    WriteQuickAnswer(home_);
    SetDword((Port(n) + "_enabled").c_str(), 1);
    SetString((Port(n) + "_device").c_str(), link);
    if (behaviour) SetString((Port(n) + "_behaviour").c_str(), behaviour);
  }
  std::string CallerLog() const { return ReadText(home_.File("data/caller.log")); }

  TempHome home_;
};

TEST_F(Lifecycle, AModemThatGoesAwayIsOpenedAgainWhenItIsBackAndAnswersTheNextRing) {
  const std::string link = home_.File("ttyV1");
  VirtualModem first(home_, link, "first");
  ASSERT_TRUE(first.Start("v253", "# no calls\n"));
  EnablePort(1, link, kQuickAnswer);
  Program program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(WaitUntil([&] { return first.Readies() >= 1; }, kUpMs)) << program.Log();

  // The terminal closes while the line is idle.
  ASSERT_TRUE(first.Stop());
  ASSERT_TRUE(program.WaitForLog("COM1: the modem has gone")) << program.Log();
  // The port scan tries the port while the modem is away.
  ASSERT_TRUE(program.WaitForLog("Could not activate device \"COM1\".")) << program.Log();

  VirtualModem second(home_, link, "second");
  ASSERT_TRUE(second.Start("rockwell", CallerTimeline("5550111", "BACK AGAIN")));
  const int failed_before = Count(program.Log(), "Could not activate device \"COM1\".");
  ASSERT_TRUE(WaitUntil([&] { return second.Readies() >= 1; }, kUpMs)) << program.Log();
  // A pass that had already looked at the port before the modem was back may fail once more;
  // the pass after it brings the device back.
  EXPECT_LE(Count(program.Log(), "Could not activate device \"COM1\"."), failed_before + 1) << program.Log();
  EXPECT_NE(program.Log().find("COM1: detected type: Rockwell"), std::string::npos) << program.Log();

  // The new modem rings and the device answers: ring and caller ID reach the log, the call is
  // picked up and, once the line is set up again, the call is in the caller log.
  EXPECT_TRUE(program.WaitForLog("COM1: cid-number - \"5550111\"")) << program.Log();
  EXPECT_TRUE(program.WaitForLog("COM1: ring - ")) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return second.Pickups() >= 1; }, kEventMs)) << second.Transcript();
  EXPECT_TRUE(WaitUntil([&] { return CallerLog().find(",COM1,5550111,BACK AGAIN,") != std::string::npos; },
                        kEventMs))
      << CallerLog() << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return second.Readies() >= 2; }, kEventMs)) << "not set up again after the call";

  EXPECT_EQ(program.Stop(), 0);
}

TEST_F(Lifecycle, APortGivenToAnotherProgramIsReopenedWhenThatProgramEnds) {
  const std::string link = home_.File("ttyV1");
  VirtualModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("v253", "# no calls\n"));
  // The other program is known by a fragment of its command line.
  const std::string title = "phone-tool-" + std::filesystem::path(home_.path()).filename().string();
  const std::string tool = home_.File(title);
  std::filesystem::create_symlink("/bin/sleep", tool);
  EnablePort(1, link, kQuickAnswer);
  SetString("COM1_wnd", title);
  Program program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(WaitUntil([&] { return modem.Readies() >= 1; }, kUpMs)) << program.Log();

  ChildProcess other;
  ASSERT_TRUE(other.Start({tool, "600"}, home_.File("tool.out")));
  ASSERT_TRUE(program.WaitForLog("COM1: Releasing device for: \"" + tool + " 600\"")) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return modem.Transcript().find("host closed the port") != std::string::npos; },
                        kEventMs))
      << modem.Transcript();
  // While the other program runs, the scan leaves the port to it.
  ASSERT_TRUE(program.WaitForLog("COM1: Other application is active: \"" + tool + " 600\"")) << program.Log();
  EXPECT_EQ(modem.Readies(), 1);

  ASSERT_TRUE(other.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(other.Wait(5000, &status));
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, kUpMs)) << program.Log();

  EXPECT_EQ(program.Stop(), 0);
}

// A mute modem on COM1 beside a good one on COM2. typed: COM1 names its modem type, so its
// device opens and then waits in vain for answers to its set-up; else the port scan tries to
// detect the mute modem's type first.
void MuteBesideGood(const TempHome& home, bool typed) {
  WriteQuickAnswer(home);
  VirtualModem mute(home, home.File("ttyV1"), "mute");
  ASSERT_TRUE(mute.Start("v253", "mute\n"));
  VirtualModem good(home, home.File("ttyV2"), "good");
  ASSERT_TRUE(good.Start("rockwell", CallerTimeline("5550222", "GOOD LINE")));
  for (int n : {1, 2}) {
    SetDword((Port(n) + "_enabled").c_str(), 1);
    SetString((Port(n) + "_device").c_str(), home.File("ttyV" + std::to_string(n)));
    SetString((Port(n) + "_behaviour").c_str(), kQuickAnswer);
  }
  if (typed) SetString("COM1_modem_type", "V253");
  const std::string caller_log = home.File("data/caller.log");
  Program program(home);
  ASSERT_TRUE(program.Start());

  ASSERT_TRUE(WaitUntil([&] { return good.Readies() >= 1; }, kUpMs)) << program.Log();
  EXPECT_TRUE(program.WaitForLog("COM2: cid-number - \"5550222\"")) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return good.Pickups() >= 1; }, kEventMs)) << good.Transcript();
  EXPECT_TRUE(WaitUntil([&] { return ReadText(caller_log).find(",COM2,5550222,GOOD LINE,") != std::string::npos; },
                        kEventMs))
      << ReadText(caller_log) << program.Log();

  if (typed) {
    // The mute modem failed its set-up, and its port is opened and set up again.
    EXPECT_TRUE(program.WaitForLog("COM1: initialisation of the modem failed")) << program.Log();
    EXPECT_TRUE(WaitUntil([&] { return Count(mute.Transcript(), "host> ATZ") >= 2; }, kEventMs))
        << mute.Transcript();
  } else {
    EXPECT_TRUE(program.WaitForLog("COM1: could not detect modem type")) << program.Log();
    EXPECT_NE(program.Log().find("Could not activate device \"COM1\"."), std::string::npos);
  }
  EXPECT_EQ(ReadText(caller_log).find(",COM1,"), std::string::npos);

  // The stop ends while COM1 waits for an answer from its mute modem.
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_NE(program.Log().find("Tarvolin stopped"), std::string::npos);
}

TEST_F(Lifecycle, AMuteModemThatFailsItsSetUpDoesNotHoldUpAGoodOne) { MuteBesideGood(home_, true); }

// Detection runs on the port-scan thread, port after port: COM2 comes up once the mute
// modem's detection has given up.
TEST_F(Lifecycle, AMuteModemWhoseTypeIsDetectedDoesNotKeepAGoodOneDown) { MuteBesideGood(home_, false); }

TEST_F(Lifecycle, FourLinesAtOnceKeepTheirOwnCalls) {
  const char* personalities[] = {"v253", "rockwell", "zyxel", "v253"};
  std::vector<std::unique_ptr<VirtualModem>> modems;
  for (int n = 1; n <= 4; ++n) {
    modems.push_back(std::make_unique<VirtualModem>(home_, home_.File("ttyV" + std::to_string(n)),
                                                    "modem" + std::to_string(n)));
    const std::string number = "555010" + std::to_string(n);
    ASSERT_TRUE(modems.back()->Start(personalities[n - 1],
                                     "start ready\n"
                                     "at 500 ring\n"
                                     "at 500 cid DATE=0321 TIME=140" + std::to_string(n) + " NMBR=" + number +
                                         " NAME=\"CALLER " + std::to_string(n) + "\"\n"));
    EnablePort(n, modems.back()->link(), kQuickAnswer);
  }
  Program program(home_);
  ASSERT_TRUE(program.Start());

  for (int n = 1; n <= 4; ++n) {
    const std::string p = Port(n), digit = std::to_string(n);
    EXPECT_TRUE(program.WaitForLog(p + ": cid-number - \"555010" + digit + "\"", kUpMs)) << program.Log();
    EXPECT_TRUE(program.WaitForLog(p + ": cid-name - \"CALLER " + digit + "\"")) << program.Log();
    EXPECT_TRUE(program.WaitForLog(p + ": ring - ")) << program.Log();
    EXPECT_TRUE(WaitUntil([&] { return modems[n - 1]->Pickups() >= 1; }, kEventMs)) << p;
  }
  ASSERT_TRUE(WaitUntil([&] { return Count(CallerLog(), "\n") >= 4; }, kEventMs)) << CallerLog();

  // Every caller-ID line and every caller-log entry belongs to the port whose modem sent it:
  // the last digit of the number and of the name is the port's number.
  int cid_lines = 0;
  for (const std::string& line : Lines(program.Log())) {
    for (const char* field : {": cid-number - \"", ": cid-name - \""}) {
      const size_t at = line.find(field);
      if (at == std::string::npos || at < 4) continue;
      ++cid_lines;
      const std::string port = line.substr(at - 4, 4);
      const std::string value = line.substr(at + std::strlen(field));
      ASSERT_GE(value.size(), 2u) << line;
      EXPECT_EQ(port, "COM" + value.substr(value.size() - 2, 1)) << line;
    }
  }
  EXPECT_EQ(cid_lines, 8) << program.Log();
  int entries = 0;
  for (const std::string& line : Lines(CallerLog())) {
    // 1,date,time,port,number,name,recordings,keys
    const std::vector<std::string> fields = Fields(line);
    ASSERT_GE(fields.size(), 6u) << line;
    ++entries;
    EXPECT_EQ(fields[3], "COM" + fields[4].substr(fields[4].size() - 1)) << line;
    EXPECT_EQ(fields[5], "CALLER " + fields[4].substr(fields[4].size() - 1)) << line;
  }
  EXPECT_EQ(entries, 4) << CallerLog();
  // Each modem heard only the commands meant for it: one pickup for its one call.
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(modems[n - 1]->Pickups(), 1) << Port(n);

  EXPECT_EQ(program.Stop(), 0);
}

TEST_F(Lifecycle, AMissingBehaviourIsLoggedAndLaterRingsAreStillAnswered) {
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  // Rings at the first set-up, and one ring each time the program has set the line up again.
  ASSERT_TRUE(modem.Start("v253",
                          "start ready\n"
                          "at 500 ring\n"
                          "at 500 cid NMBR=5550333 NAME=\"NOBODY HOME\"\n"
                          "at 3000 ring\n"
                          "after ready 1000 ring\n"));
  EnablePort(1, modem.link(), "no-such-behaviour");
  Program program(home_);
  ASSERT_TRUE(program.Start());

  const std::string unknown = "COM1: unknown behaviour! \"no-such-behaviour.bhv\" file not found.";
  ASSERT_TRUE(program.WaitForLog(unknown, kUpMs)) << program.Log();
  // The rings that follow are still read from the line.
  ASSERT_TRUE(program.WaitForLogCount("COM1: ring - ", 3)) << program.Log();
  EXPECT_EQ(modem.Pickups(), 0);

  // The user chooses an existing behaviour: when the ringing has stopped the line is set up
  // again, and the next ring is answered by it.
  SetString("COM1_behaviour", kQuickAnswer);
  EXPECT_TRUE(WaitUntil([&] { return modem.Readies() >= 2; }, kEventMs)) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return modem.Pickups() >= 1; }, kEventMs)) << program.Log();
  EXPECT_TRUE(program.WaitForLog("COM1: executing [Incoming_*]")) << program.Log();
  // The first call, whose caller was identified, is in the caller log.
  EXPECT_NE(CallerLog().find(",COM1,5550333,NOBODY HOME,"), std::string::npos) << CallerLog();

  EXPECT_EQ(program.Stop(), 0);
}

// The next caller rings at once after a hang-up, while the program waits before setting the
// line up again: the ring and its caller ID are read among the set-up commands' input and
// must start the next call, not be dropped with the set-up.
TEST_F(Lifecycle, ARingDuringTheSetUpAfterACallIsAnswered) {
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("v253",
                          "start ready\n"
                          "at 500 ring\n"
                          "at 500 cid NMBR=5550661 NAME=\"FIRST CALLER\"\n"
                          "after hangup 300 ring\n"
                          "after hangup 300 cid NMBR=5550662 NAME=\"RANG AT ONCE\"\n"));
  EnablePort(1, modem.link(), kQuickAnswer);
  Program program(home_);
  ASSERT_TRUE(program.Start());

  ASSERT_TRUE(WaitUntil([&] { return modem.Pickups() >= 1; }, kUpMs)) << program.Log();
  // The ring of the second caller reaches the program before its next set-up is done ...
  ASSERT_TRUE(program.WaitForLog("COM1: cid-number - \"5550662\"")) << program.Log();
  // ... and is answered: well before the ringing would have dropped, there is no other ring.
  EXPECT_TRUE(WaitUntil([&] { return modem.Pickups() >= 2; }, kEventMs)) << program.Log() << modem.Transcript();
  EXPECT_TRUE(program.WaitForLogCount("COM1: executing [Incoming_*]", 2)) << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return CallerLog().find(",COM1,5550662,RANG AT ONCE,") != std::string::npos; },
                        kEventMs))
      << CallerLog() << program.Log();
  EXPECT_NE(CallerLog().find(",COM1,5550661,FIRST CALLER,"), std::string::npos) << CallerLog();

  EXPECT_EQ(program.Stop(), 0);
}

TEST_F(Lifecycle, APortLockedByAnotherProgramComesUpOnceItIsFree) {
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("zyxel", "# no calls\n"));
  const std::string terminal = modem.Terminal();
  ASSERT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;

  // Another modem program holds the port's UUCP lock.
  ChildProcess holder;
  ASSERT_TRUE(holder.Start({"/bin/sleep", "600"}, home_.File("holder.out")));
  const std::string lock = home_.File("run/LCK..pts_" + terminal.substr(9));
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder.pid()));
  WriteTestFile(lock, text);

  EnablePort(1, modem.link(), kQuickAnswer);
  Program program(home_);
  ASSERT_TRUE(program.Start());
  const std::string in_use = "COM1: cannot open \"" + modem.link() + "\": in use by process " +
                             std::to_string(holder.pid());
  ASSERT_TRUE(program.WaitForLog(in_use, kUpMs)) << program.Log();
  ASSERT_TRUE(program.WaitForLog("Could not activate device \"COM1\".")) << program.Log();
  EXPECT_EQ(modem.Readies(), 0);
  EXPECT_EQ(ReadText(lock), text) << "the lock of a running program was touched";

  int status = -1;
  ASSERT_TRUE(holder.Signal(SIGTERM));
  ASSERT_TRUE(holder.Wait(5000, &status));
  ASSERT_TRUE(WaitUntil([&] { return modem.Readies() >= 1; }, kUpMs)) << program.Log();
  EXPECT_NE(program.Log().find("removed the stale lock file " + lock), std::string::npos) << program.Log();
  // The lock is the program's own now.
  char own[16];
  std::snprintf(own, sizeof own, "%10d\n", static_cast<int>(program.pid()));
  EXPECT_EQ(ReadText(lock), own);

  EXPECT_EQ(program.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock outlived the program";
}

TEST_F(Lifecycle, SigtermInTheMiddleOfACallEndsCleanlyAndLogsTheCall) {
  VirtualModem modem(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem.Start("v253", CallerTimeline("5550444", "LONG TALKER")));
  // A call that lasts: picked up, then minutes of waiting (a pause ends early when the
  // ringing flag drops, so there are two).
  WriteTestFile(home_.File("data/long-call.bhv"),
                "[incoming_*]\r\npickup={}=\r\npause={}=600\r\npause={}=600\r\nhangup={}=\r\n");
  EnablePort(1, modem.link(), "long-call");
  Program program(home_);
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(WaitUntil([&] { return modem.Pickups() >= 1; }, kUpMs)) << program.Log();
  ASSERT_TRUE(program.WaitForLog("COM1: Executing: pause")) << program.Log();
  EXPECT_EQ(CallerLog().find("5550444"), std::string::npos) << "logged before the call ended";

  EXPECT_EQ(program.Stop(), 0) << program.Log();
  EXPECT_NE(program.Log().find("Tarvolin stopped"), std::string::npos) << program.Log();
  EXPECT_NE(CallerLog().find(",COM1,5550444,LONG TALKER,"), std::string::npos) << CallerLog() << program.Log();
  EXPECT_TRUE(WaitUntil([&] { return modem.Transcript().find("host closed the port") != std::string::npos; },
                        kEventMs));
}

}  // namespace
}  // namespace tarvolin
