// Whole calls through the tarvolin program and a virtual modem, with the notifications going to
// real servers started here: a Mosquitto broker (watched by mosquitto_sub), an aiosmtpd mail
// sink and a hook program.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "notifications/call_event.h"
#include "notifications/notify_servers.h"
#include "records/caller_log.h"
#include "support/child_process.h"
#include "support/sound_files.h"
#include "support/temp_home.h"
#include "support/voice_signal.h"

namespace tarvolin {
namespace {

using namespace integration;
using namespace notify_test;
namespace fs = std::filesystem;
using test::OpenSound;
using test::SoundInfo;

constexpr int kCallMs = 120000;

// The payloads of one topic in mosquitto_sub -v output, in order.
std::vector<std::string> Payloads(const std::string& output, const std::string& topic) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(output))
    if (line.rfind(topic + " ", 0) == 0) out.push_back(line.substr(topic.size() + 1));
  return out;
}

class NotifyCall : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }

  // A caller with caller ID (named by the phone book) leaves seconds of speech.
  void StartCall(double seconds) {
    ASSERT_TRUE(test::WriteSpeechWave(home_.File("caller.wav"), seconds));
    WriteTestFile(home_.File("data/pbook.csv"), "Anna Example,5551234,,,,,,,,\r\n");
    modem_ = std::make_unique<VirtualModem>(home_, home_.File("ttyV1"), "modem");
    ASSERT_TRUE(modem_->Start("v253",
                              "start ready\n"
                              "at 500 ring\n"
                              "at 500 cid DATE=0321 TIME=1405 NMBR=5551234\n"
                              "after record 0 audio " + home_.File("caller.wav") + "\n"
                              "after record " + std::to_string(static_cast<int>(seconds * 1000) + 500) + " sound busy\n"));
    SetDword("COM1_enabled", 1);
    SetDword("COM1_rings", 1);  // picked up at the first ring
    SetString("COM1_device", modem_->link());
    SetString("COM1_behaviour", "");
    StartProgram();
  }
  void StartProgram() {
    program_ = std::make_unique<Program>(home_);
    ASSERT_TRUE(program_->Start());
  }
  std::vector<CallerLogEntry> WaitForEntries(size_t count) {
    const std::string path = home_.File("data/caller.log");
    std::vector<CallerLogEntry> entries;
    WaitUntil([&] { return (entries = LoadCallerLog(path, {})).size() >= count; }, kCallMs);
    return entries;
  }
  std::string Diagnosis() const {
    return "\n--- program log\n" + (program_ ? program_->Log() : "") + "\n--- transcript\n" +
           (modem_ ? modem_->Transcript() : "") + "\n--- caller log\n" + ReadText(home_.File("data/caller.log"));
  }
  void UseBroker(int port) {
    SetString("Notify_Mqtt_Host", "127.0.0.1");
    SetDword("Notify_Mqtt_Port", static_cast<uint32_t>(port));
    SetString("Notify_Mqtt_Prefix", "tarvolin/box1");
  }
  void UseMail(int port) {
    SetString("Notify_Mail_Url", "smtp://127.0.0.1:" + std::to_string(port));
    SetString("Notify_Mail_From", "tarvolin@example.org");
    SetString("Notify_Mail_To", "owner@example.org, office@example.org");
    SetString("Notify_Mail_Password", "s3cret-not-for-logs");
  }

  TempHome home_;
  std::unique_ptr<VirtualModem> modem_;
  std::unique_ptr<Program> program_;
};

// One call: the subscriber sees each state of the line (retained), the call's event, the
// discovery messages of the line; the hook gets the call's environment.
TEST_F(NotifyCall, MqttStatesEventDiscoveryAndTheHookOfAWholeCall) {
  const int port = FreePort();
  Broker broker(home_.File("broker"), port);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(home_.File("sub.txt"), port);
  ASSERT_TRUE(sub.Start({"tarvolin/#", "homeassistant/#"}));
  UseBroker(port);
  WriteTestFile(home_.File("hook.sh"),
                "#!/bin/sh\n"
                "env > \"$TARVOLIN_HOME/hook-env.txt\"\n"
                "pwd > \"$TARVOLIN_HOME/hook-pwd.txt\"\n"
                "echo \"hook saw $1 from $TARVOLIN_NUMBER\"\n");
  fs::permissions(home_.File("hook.sh"), fs::perms::owner_all);
  SetString("Notify_Hook_Program", home_.File("hook.sh"));
  ASSERT_NO_FATAL_FAILURE(StartCall(3.0));

  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  const std::string event_topic = "tarvolin/box1/COM1/event";
  ASSERT_TRUE(WaitUntil([&] { return !Payloads(sub.Output(), event_topic).empty(); }, kEventMs)) << Diagnosis()
                                                                                              << sub.Output();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = Payloads(sub.Output(), "tarvolin/box1/COM1/state");
    return !s.empty() && s.back() == "idle";
  }, kEventMs)) << sub.Output();
  const std::string out = sub.Output();
  std::printf("--- mosquitto_sub -v -t 'tarvolin/#' -t 'homeassistant/#'\n%s---\n", out.c_str());

  // Every state of the call, in order.
  std::vector<std::string> states = Payloads(out, "tarvolin/box1/COM1/state");
  std::vector<std::string> wanted = {"ringing", "off_hook", "playing", "recording", "idle"};
  size_t at = 0;
  for (const std::string& s : states)
    if (at < wanted.size() && s == wanted[at]) ++at;
  EXPECT_EQ(at, wanted.size()) << out;
  EXPECT_NE(out.find("tarvolin/box1/status online"), std::string::npos) << out;

  // The event: one JSON object with the call's facts.
  std::vector<std::string> events = Payloads(out, event_topic);
  ASSERT_EQ(events.size(), 1u) << out;
  nlohmann::json e = nlohmann::json::parse(events[0]);
  EXPECT_EQ(e["event_type"], "message");
  EXPECT_EQ(e["port"], "COM1");
  EXPECT_EQ(e["number"], "5551234");
  EXPECT_EQ(e["name"], "Anna Example");
  EXPECT_EQ(e["answered"], true);
  EXPECT_EQ(e["keys"], entries[0].keys);
  EXPECT_GE(e["length"].get<int>(), 3);
  EXPECT_EQ(e["recording"], entries[0].recordings.substr(entries[0].recordings.find('|') + 1));
  EXPECT_EQ(nlohmann::json::parse(Payloads(out, "tarvolin/box1/COM1/last_caller").back())["number"], "5551234");

  // Home Assistant discovery: a state sensor, a last-caller sensor and a call event.
  for (const char* topic : {"homeassistant/sensor/tarvolin_box1/COM1_state/config",
                            "homeassistant/sensor/tarvolin_box1/COM1_last_caller/config",
                            "homeassistant/event/tarvolin_box1/COM1_call/config"}) {
    std::vector<std::string> config = Payloads(out, topic);
    ASSERT_FALSE(config.empty()) << topic << "\n" << out;
    nlohmann::json c = nlohmann::json::parse(config.back());
    EXPECT_EQ(c["device"]["identifiers"][0], "tarvolin_box1_COM1") << topic;
    EXPECT_EQ(c["state_topic"].get<std::string>().rfind("tarvolin/box1/COM1/", 0), 0u) << topic;
  }

  // The hook: its environment and folder, its output in the program log.
  ASSERT_TRUE(program_->WaitForLog("Hook: hook saw message from 5551234")) << Diagnosis();
  const std::string env = "\n" + ReadText(home_.File("hook-env.txt"));
  for (const std::string& line : {std::string("TARVOLIN_EVENT=message"), std::string("TARVOLIN_PORT=COM1"),
                                  std::string("TARVOLIN_NUMBER=5551234"), std::string("TARVOLIN_NAME=Anna Example"),
                                  std::string("TARVOLIN_ANSWERED=1"), std::string("TARVOLIN_KEYS=") + entries[0].keys,
                                  std::string("TARVOLIN_DATE=") + entries[0].date,
                                  std::string("TARVOLIN_TIME=") + entries[0].time,
                                  std::string("TARVOLIN_RECORDING_COUNT=1")})
    EXPECT_NE(env.find("\n" + line + "\n"), std::string::npos) << line << "\n" << env;
  const size_t rec = env.find("\nTARVOLIN_RECORDING=");
  ASSERT_NE(rec, std::string::npos) << env;
  const std::string path = env.substr(rec + 20, env.find('\n', rec + 1) - rec - 20);
  EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(ReadText(home_.File("hook-pwd.txt")), fs::canonical(home_.File("data/hook")).string() + "\n");
  EXPECT_EQ(program_->Stop(), 0);
  sub.Stop();
  broker.Stop();
}

// The broker goes away during a call and comes back: the call is answered and logged as
// always, and its event reaches the subscriber after the reconnect.
TEST_F(NotifyCall, ABrokerDownDuringTheCallGetsTheEventAfterItReturns) {
  const int port = FreePort();
  Broker broker(home_.File("broker"), port);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(home_.File("sub.txt"), port);
  ASSERT_TRUE(sub.Start({"tarvolin/#"}));
  UseBroker(port);
  ASSERT_NO_FATAL_FAILURE(StartCall(3.0));
  ASSERT_TRUE(program_->WaitForLog("MQTT: connected", kUpMs)) << Diagnosis();
  ASSERT_TRUE(WaitUntil([&] { return modem_->Pickups() >= 1; }, kCallMs)) << Diagnosis();
  ASSERT_TRUE(broker.Stop());

  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  EXPECT_EQ(entries[0].number, "5551234");
  EXPECT_EQ(modem_->Pickups(), 1);
  ASSERT_TRUE(program_->WaitForLog("MQTT: connection to 127.0.0.1")) << Diagnosis();
  EXPECT_TRUE(Payloads(sub.Output(), "tarvolin/box1/COM1/event").empty());

  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitUntil([&] { return !Payloads(sub.Output(), "tarvolin/box1/COM1/event").empty(); }, 90000))
      << Diagnosis() << sub.Output();
  std::vector<std::string> events = Payloads(sub.Output(), "tarvolin/box1/COM1/event");
  EXPECT_EQ(nlohmann::json::parse(events[0])["number"], "5551234");
  EXPECT_NE(program_->Log().find("MQTT: connected to 127.0.0.1:" + std::to_string(port) + "; 1 call events waiting"),
            std::string::npos)
      << Diagnosis();
  EXPECT_EQ(program_->Stop(), 0);
  sub.Stop();
  broker.Stop();
}

// What the broker holds for a topic now (its retained payload), "" when it holds nothing.
std::string Retained(const TempHome& home, int port, const std::string& topic) {
  const std::string out = home.File("retained.txt");
  std::remove(out.c_str());
  ChildProcess sub;
  int status = -1;
  if (!sub.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-C", "1",
                  "-W", "2"},
                 out) ||
      !sub.Wait(10000, &status) || status != 0)
    return "";
  std::string text = ReadText(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The line's retained state stays true while its modem is missing (offline at every port scan,
// never idle again until the port works) and across a broker restart; after the restart the
// retained last caller is the last call, here one without caller ID.
TEST_F(NotifyCall, RetainedStatesStayTrueWithTheModemMissingAndAfterABrokerRestart) {
  const int port = FreePort();
  Broker broker(home_.File("broker"), port);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(home_.File("sub.txt"), port);
  ASSERT_TRUE(sub.Start({"tarvolin/#"}));
  UseBroker(port);
  const std::string state = "tarvolin/box1/COM1/state", last = "tarvolin/box1/COM1/last_caller";
  ASSERT_NO_FATAL_FAILURE(StartCall(1.0));  // the first call: caller ID 5551234
  ASSERT_EQ(WaitForEntries(1).size(), 1u) << Diagnosis();
  ASSERT_TRUE(WaitUntil([&] { return Retained(home_, port, state) == "idle"; }, kEventMs)) << sub.Output();

  // The modem goes away. Its device file stays, but does not open (a folder here), so each
  // port scan (every second in this test) tries it again.
  const size_t states_before = Payloads(sub.Output(), state).size();
  ASSERT_TRUE(modem_->Stop());
  ASSERT_TRUE(fs::create_directory(modem_->link()));
  const std::string failed = "Could not activate device \"COM1\"";
  ASSERT_TRUE(WaitUntil([&] { return Count(program_->Log(), failed) >= 3; }, kUpMs)) << Diagnosis();
  EXPECT_EQ(Retained(home_, port, state), "offline") << sub.Output();

  // The broker restarts meanwhile; the scans go on.
  ASSERT_TRUE(broker.Stop());
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitUntil([&] { return Count(program_->Log(), "MQTT: connected") >= 2; }, kUpMs)) << Diagnosis();
  const int scans = Count(program_->Log(), failed);
  ASSERT_TRUE(WaitUntil([&] { return Count(program_->Log(), failed) >= scans + 2; }, kUpMs)) << Diagnosis();
  EXPECT_EQ(Retained(home_, port, state), "offline") << sub.Output();
  std::vector<std::string> states = Payloads(sub.Output(), state);
  states.erase(states.begin(), states.begin() + static_cast<long>(states_before));
  EXPECT_NE(std::find(states.begin(), states.end(), "offline"), states.end()) << sub.Output();
  EXPECT_EQ(std::find(states.begin(), states.end(), "idle"), states.end()) << "idle while the modem was missing\n"
                                                                              << sub.Output();
  EXPECT_EQ(nlohmann::json::parse(Retained(home_, port, last))["number"], "5551234");

  // The modem is back, and a second call comes, without caller ID.
  ASSERT_TRUE(fs::remove(modem_->link()));
  modem_ = std::make_unique<VirtualModem>(home_, modem_->link(), "modem2");
  ASSERT_TRUE(modem_->Start("v253",
                            "start ready\n"
                            "at 500 ring\n"
                            "after record 0 audio " + home_.File("caller.wav") + "\n"
                            "after record 1500 sound busy\n"));
  std::vector<CallerLogEntry> entries = WaitForEntries(2);
  ASSERT_EQ(entries.size(), 2u) << Diagnosis();
  ASSERT_EQ(entries[1].number, "");
  const std::string time = entries[1].date + "T" + entries[1].time;
  nlohmann::json caller;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string payload = Retained(home_, port, last);
    if (payload.empty()) return false;
    caller = nlohmann::json::parse(payload);
    return caller["time"].get<std::string>().rfind(time, 0) == 0;
  }, kEventMs)) << caller.dump() << "\n" << Diagnosis();
  EXPECT_TRUE(caller["number"].is_null());
  EXPECT_EQ(caller["outcome"], CallOutcomeId(entries[1].outcome));
  EXPECT_TRUE(WaitUntil([&] { return Retained(home_, port, state) == "idle"; }, kEventMs)) << sub.Output();
  std::printf("--- mosquitto_sub -v -t 'tarvolin/#'\n%s---\n", sub.Output().c_str());
  EXPECT_EQ(program_->Stop(), 0);
  sub.Stop();
  broker.Stop();
}

// A fax machine calls: MQTT and the hook say "fax", and no mail is sent although mail is set
// up (with missed-call mails on).
TEST_F(NotifyCall, AFaxCallReachesMqttAndTheHookAsAFaxAndSendsNoMail) {
  const int broker_port = FreePort();
  Broker broker(home_.File("broker"), broker_port);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(home_.File("sub.txt"), broker_port);
  ASSERT_TRUE(sub.Start({"tarvolin/#"}));
  UseBroker(broker_port);
  const int mail_port = FreePort();
  MailSink sink(home_.File("mail"), mail_port);
  ASSERT_TRUE(sink.Start());
  UseMail(mail_port);
  SetDword("Notify_Mail_Missed", 1);
  WriteTestFile(home_.File("hook.sh"),
                "#!/bin/sh\n"
                "echo \"hook saw $1 with outcome $TARVOLIN_OUTCOME from $TARVOLIN_NUMBER\"\n");
  fs::permissions(home_.File("hook.sh"), fs::perms::owner_all);
  SetString("Notify_Hook_Program", home_.File("hook.sh"));
  modem_ = std::make_unique<VirtualModem>(home_, home_.File("ttyV1"), "modem");
  ASSERT_TRUE(modem_->Start("v253", "start ready\nat 500 call number=5551234\nafter pickup 200 calling-tone fax\n",
                            {"--speed", "2"}));
  SetDword("COM1_enabled", 1);
  SetDword("COM1_rings", 2);
  SetString("COM1_device", modem_->link());
  SetString("COM1_behaviour", "answering-machine");
  ASSERT_NO_FATAL_FAILURE(StartProgram());

  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  ASSERT_EQ(entries[0].outcome, CallOutcome::kFax) << Diagnosis();
  ASSERT_TRUE(program_->WaitForLog("Hook: hook saw call with outcome fax from 5551234")) << Diagnosis();
  const std::string event_topic = "tarvolin/box1/COM1/event";
  ASSERT_TRUE(WaitUntil([&] { return !Payloads(sub.Output(), event_topic).empty(); }, kEventMs)) << sub.Output();
  const nlohmann::json e = nlohmann::json::parse(Payloads(sub.Output(), event_topic)[0]);
  EXPECT_EQ(e["outcome"], "fax");
  EXPECT_EQ(e["event_type"], "call");
  EXPECT_EQ(e["length"], 0);
  // Stopping the program spools whatever mail was still queued: there is none.
  EXPECT_EQ(program_->Stop(), 0);
  EXPECT_TRUE(!fs::exists(home_.File("data/mail-spool")) || fs::is_empty(home_.File("data/mail-spool")));
  EXPECT_FALSE(fs::exists(sink.File(1, ".eml")));
  EXPECT_EQ(program_->Log().find("Mail: "), std::string::npos) << Diagnosis();
  sub.Stop();
  sink.Stop();
  broker.Stop();
}

// The mail of a message: subject, body, recipients, and the converted recording attached.
TEST_F(NotifyCall, AMessageIsMailedWithItsConvertedRecording) {
  const int port = FreePort();
  MailSink sink(home_.File("mail"), port);
  ASSERT_TRUE(sink.Start());
  UseMail(port);
  ASSERT_NO_FATAL_FAILURE(StartCall(3.0));
  std::vector<CallerLogEntry> entries = WaitForEntries(1);
  ASSERT_EQ(entries.size(), 1u) << Diagnosis();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(sink.File(1, ".eml")); }, kCallMs)) << Diagnosis();
  const int seconds = std::atoi(entries[0].recordings.c_str());
  const std::string headers = ReadText(sink.File(1, ".headers"));
  std::printf("--- received mail headers\n%s---\n", headers.c_str());
  EXPECT_NE(headers.find("Subject: New message from Anna Example on COM1 (" + notify::FormatLength(seconds) + ")\n"),
            std::string::npos)
      << headers;
  EXPECT_NE(headers.find("X-Envelope-To: owner@example.org, office@example.org"), std::string::npos) << headers;
  EXPECT_NE(headers.find("From: tarvolin@example.org"), std::string::npos) << headers;
  const std::string body = ReadText(sink.File(1, ".body"));
  EXPECT_NE(body.find("Number:  5551234"), std::string::npos) << body;
  EXPECT_NE(body.find("Date:    " + entries[0].date), std::string::npos) << body;

  const std::string recording = entries[0].recordings.substr(entries[0].recordings.find('|') + 1);
  const std::string attachment = sink.File(1, "-" + fs::path(recording).filename().string());
  ASSERT_TRUE(fs::exists(attachment)) << ReadText(sink.File(1, ".eml")).substr(0, 2000);
  const SoundInfo sound = OpenSound(attachment);
  EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, SF_FORMAT_GSM610) << "the converted file is attached";
  // The log holds the recording's whole seconds as the call ended; the conversion's frames
  // may round up past them.
  EXPECT_GE(sound.seconds, seconds);
  EXPECT_LT(sound.seconds, seconds + 2);
  EXPECT_NEAR(sound.seconds, OpenSound(recording).seconds, 0.05);
  std::printf("attachment: %s\n", attachment.c_str());
  EXPECT_NE(program_->Log().find("Mail: sent \"New message from Anna Example"), std::string::npos) << Diagnosis();
  EXPECT_EQ(program_->Log().find("s3cret-not-for-logs"), std::string::npos);
  EXPECT_EQ(program_->Stop(), 0);
  sink.Stop();
}

// A server that refuses the mail: the mail stays in the spool with the reason logged, and the
// next start sends it.
TEST_F(NotifyCall, ARefusedMailStaysInTheSpoolAndTheNextStartSendsIt) {
  const int port = FreePort();
  auto sink = std::make_unique<MailSink>(home_.File("mail-refused"), port);
  ASSERT_TRUE(sink->Start(/*reject=*/true));
  UseMail(port);
  ASSERT_NO_FATAL_FAILURE(StartCall(3.0));
  ASSERT_EQ(WaitForEntries(1).size(), 1u) << Diagnosis();
  ASSERT_TRUE(program_->WaitForLog("Mail: could not send \"New message from Anna Example", kCallMs)) << Diagnosis();
  EXPECT_NE(program_->Log().find("550"), std::string::npos) << Diagnosis();
  EXPECT_EQ(program_->Log().find("s3cret-not-for-logs"), std::string::npos);
  EXPECT_EQ(program_->Stop(), 0);
  sink->Stop();
  std::vector<std::string> spooled;
  for (const auto& e : fs::directory_iterator(home_.File("data/mail-spool"))) spooled.push_back(e.path().string());
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_TRUE(fs::exists(spooled[0] + "/mail.json"));
  EXPECT_NE(ReadText(spooled[0] + "/mail.json").find("550"), std::string::npos);

  MailSink accepting(home_.File("mail"), port);
  ASSERT_TRUE(accepting.Start());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(accepting.File(1, ".eml")); }, kCallMs)) << Diagnosis();
  EXPECT_NE(ReadText(accepting.File(1, ".headers")).find("Subject: New message from Anna Example on COM1"),
            std::string::npos);
  ASSERT_TRUE(program_->WaitForLog("after 1 failed tries")) << Diagnosis();
  // The sent mail leaves the spool just after that line is logged.
  EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(home_.File("data/mail-spool")); }, kCallMs)) << Diagnosis();
  EXPECT_EQ(program_->Stop(), 0);
  accepting.Stop();
}


// A mail server (or a man in the middle) that offers no STARTTLS gets no login: the mail is
// refused with a reason that says so, and the server never sees AUTH, unless the setting
// allows a plain login.
TEST(MailLogin, NoStartTlsNoLogin) {
  TempHome home;
  const int port = FreePort();
  MailSink sink(home.File("mail"), port);
  ASSERT_TRUE(sink.Start(false, true));
  SetString("Notify_Mail_Url", "smtp://127.0.0.1:" + std::to_string(port));
  SetString("Notify_Mail_From", "tarvolin@example.org");
  SetString("Notify_Mail_To", "owner@example.org");
  SetString("Notify_Mail_User", "box@example.org");
  SetString("Notify_Mail_Password", "s3cret-not-for-logs");
  struct Case {
    const char* what;
    uint32_t allow_plain;
    int status;
    bool auth_seen;
  } cases[] = {
      {"smtp:// without STARTTLS, a login to send", 0, 1, false},
      {"the same with Notify_Mail_Allow_Plain_Login=1", 1, 0, true},
  };
  for (const Case& c : cases) {
    SetDword("Notify_Mail_Allow_Plain_Login", c.allow_plain);
    std::remove(home.File("mail/auth.log").c_str());
    const std::string out = home.File("ctl.out");
    std::remove(out.c_str());
    testing::ChildProcess ctl;
    int status = -1;
    ASSERT_TRUE(ctl.Start({testing::ProgramBinary("tarvolinctl"), "notify-test-mail"}, out));
    ASSERT_TRUE(ctl.Wait(60000, &status));
    const std::string said = ReadText(out);
    EXPECT_EQ(status, c.status) << c.what << ": " << said;
    EXPECT_EQ(fs::exists(home.File("mail/auth.log")), c.auth_seen) << c.what << ": " << said;
    EXPECT_EQ(said.find("s3cret-not-for-logs"), std::string::npos);
    if (c.status != 0) {
      EXPECT_NE(said.find("offers no STARTTLS"), std::string::npos) << said;
      EXPECT_FALSE(fs::exists(sink.File(1, ".eml")));
    } else {
      EXPECT_NE(said.find("test mail sent"), std::string::npos) << said;
    }
    std::printf("security | %s | exit %d, AUTH %s; %s", c.what, status, c.auth_seen ? "seen" : "not seen",
                said.c_str());
  }
  sink.Stop();
}

}  // namespace
}  // namespace tarvolin
