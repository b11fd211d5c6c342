// The notifications' module (and with it libcurl, libmosquitto and their TLS, Kerberos and
// LDAP libraries) is loaded only when something is to be sent: a broker set up or a spooled
// mail waiting. What the process maps is read from /proc/<pid>/maps while it runs.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/settings_store.h"
#include "integration/program_harness.h"

namespace tarvolin {
namespace {

using namespace integration;

// The mapped files whose paths contain one of the names, one per line ("" for none).
std::string SendingMappings(pid_t pid) {
  std::string found;
  for (const std::string& line : Lines(ReadText("/proc/" + std::to_string(pid) + "/maps")))
    for (const char* name : {"/tarvolin-notify.so", "/libcurl", "/libmosquitto"})
      if (line.find(name) != std::string::npos) found += line + "\n";
  return found;
}

bool MapsAll(pid_t pid) {
  const std::string maps = SendingMappings(pid);
  return maps.find("/tarvolin-notify.so") != std::string::npos && maps.find("/libcurl") != std::string::npos &&
         maps.find("/libmosquitto") != std::string::npos;
}

class NotifyModule : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
    WriteTestFile(home_.File("data/quick-answer.bhv"),
                  "[incoming_*]\r\nset_var={only_once}=1\r\npickup={}=\r\nhangup={}=\r\n");
  }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  // Nothing to send: no broker, no mail server.
  void NothingSetUp() {
    for (const char* name : {"Notify_Mqtt_Host", "Notify_Mail_Url", "Notify_Mail_From", "Notify_Mail_To"})
      SetString(name, "");
    std::filesystem::remove_all(home_.File("data/mail-spool"));
  }
  // A mail server that is not there (nothing listens on port 1) and a mail waiting for it.
  void MailWaiting() {
    SetString("Notify_Mail_Url", "smtp://127.0.0.1:1");
    SetString("Notify_Mail_From", "tarvolin@example.org");
    SetString("Notify_Mail_To", "owner@example.org");
    WriteTestFile(home_.File("data/mail-spool/1700000000-1-0/mail.json"),
                  "{\"subject\":\"New message\",\"body\":\"b\",\"attachments\":[],\"created\":1700000000,"
                  "\"tries\":0,\"next_try\":0,\"last_error\":\"\"}");
  }

  TempHome home_;
};

TEST_F(NotifyModule, TheServiceLoadsItOnlyWhenSomethingIsToBeSent) {
  struct Case {
    const char* what;
    bool broker;  // a broker set up (nothing listens there)
    bool mail;    // a spooled mail waiting for a server
  } cases[] = {
      {"nothing set up", false, false},
      {"a broker set up", true, false},
      {"a mail in the spool", false, true},
  };
  const std::string link = home_.File("ttyV1");
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", link);
  SetString("COM1_behaviour", "quick-answer");
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NothingSetUp();
    if (c.broker) {
      SetString("Notify_Mqtt_Host", "127.0.0.1");
      SetDword("Notify_Mqtt_Port", 1);
    }
    if (c.mail) MailWaiting();
    const std::string number = "555017" + std::to_string(++call);
    VirtualModem modem(home_, link, "modem" + std::to_string(call));
    ASSERT_TRUE(modem.Start("v253", CallerTimeline(number, "LAZY")));
    Program program(home_);
    ASSERT_TRUE(program.Start());
    // A call answered and logged: every library the call needs is in by now.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(home_.File("data/caller.log")).find(number) != std::string::npos; },
                          kUpMs))
        << program.Log();
    if (c.broker || c.mail) {
      EXPECT_TRUE(WaitUntil([&] { return MapsAll(program.pid()); }, kUpMs)) << SendingMappings(program.pid());
    } else {
      EXPECT_EQ(SendingMappings(program.pid()), "");
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
  }
}

TEST_F(NotifyModule, WithoutItTheMailStaysInTheSpoolAndTheLogSaysWhyOnce) {
  // Both the mail sender and the MQTT publisher ask for the module.
  MailWaiting();
  SetString("Notify_Mqtt_Host", "127.0.0.1");
  SetDword("Notify_Mqtt_Port", 1);
  // A copy of the program in a folder of its own, without the module beside it.
  const std::string copy = ProgramWithoutModules(home_);
  const std::string folder = copy.substr(0, copy.rfind('/'));
  ChildProcess program;
  const std::string out = home_.File("missing.out");
  ASSERT_TRUE(program.Start({copy, "/srv"}, out));
  const std::string why = "Notifications: the notifications' module " + folder + "/tarvolin-notify.so is not installed";
  ASSERT_TRUE(testing::WaitForText(out, "it stays in", kUpMs)) << ReadText(out);
  ASSERT_TRUE(testing::WaitForText(out, "MQTT: publishing to 127.0.0.1:1", kUpMs)) << ReadText(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the publisher's first try follows its settings at once
  int status = -1;
  ASSERT_TRUE(program.Signal(SIGTERM) && program.Wait(kStopMs, &status));
  EXPECT_EQ(status, 0) << ReadText(out);
  const std::string log = ReadText(out);
  const size_t first = log.find(why);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(why, first + 1), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(home_.File("data/mail-spool/1700000000-1-0/mail.json")));
}

}  // namespace
}  // namespace tarvolin
