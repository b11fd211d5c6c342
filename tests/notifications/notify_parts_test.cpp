// The parts of the notifications one by one: call events, mail text and headers, JSON
// payloads, secrets, the spool, sending to a server that is not there, and the hook's limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "notifications/call_event.h"
#include "notifications/channels.h"
#include "notifications/event_json.h"
#include "notifications/mail.h"
#include "notifications/notify_servers.h"
#include "notifications/notify_settings.h"
#include "platform/limited_process.h"
#include "platform/threads.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin::notify {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempHome;
using testing::WriteTestFile;

// Builds a call record whose time fields become the mail's Date and Time lines checked in
// MailText; the third and last CallTime fields show up in none of the texts checked here.
CallRecord Record(const std::string& number, const std::string& name, const std::string& recordings) {
  CallRecord r;
  r.time = CallTime{2026, 3, 6, 21, 14, 5, 9, 0};
  r.device_name = "COM2";
  r.caller_number = number;
  r.caller_name = name;
  r.recordings = recordings;
  r.keys = "1#";
  return r;
}

// One table row: the recordings string and whether the line was taken go in, and the kind,
// answered flag and total message seconds are expected out.
struct KindCase {
  const char* recordings;
  bool taken;
  CallEventKind kind;
  bool answered;
  int seconds;
};
class CallKinds : public ::testing::TestWithParam<KindCase> {};
TEST_P(CallKinds, ComeFromRecordingsAndTheTakenLine) {
  const KindCase& c = GetParam();
  CallEvent e = MakeCallEvent(Record("5551234", "", c.recordings), c.taken);
  EXPECT_EQ(e.kind, c.kind);
  EXPECT_EQ(e.answered, c.answered);
  EXPECT_EQ(e.MessageSeconds(), c.seconds);
  EXPECT_EQ(e.port, "COM2");
  EXPECT_FALSE(e.blocked);
}
// Recordings are "seconds|path" pairs joined by '?', so two pairs give 17 + 5 = 22 seconds. Any
// recording makes the call answered even when the line was not taken, and unparsable text falls
// back to a plain answered call of 0 seconds.
INSTANTIATE_TEST_SUITE_P(Table, CallKinds,
                         ::testing::Values(KindCase{"", false, CallEventKind::kMissed, false, 0},
                                           KindCase{"", true, CallEventKind::kCall, true, 0},
                                           KindCase{"17|/r/a.wav", true, CallEventKind::kMessage, true, 17},
                                           KindCase{"17|/r/a.wav?5|/r/b.wav", false, CallEventKind::kMessage, true, 22},
                                           KindCase{"garbage", true, CallEventKind::kCall, true, 0}));

// Pins the mapping from each device flag word to a line state; the flag values are taken as given.
TEST(LineStates, FollowTheDeviceFlags) {
  EXPECT_EQ(LineStateFromFlags(0x0001), LineState::kIdle);
  EXPECT_EQ(LineStateFromFlags(0x0061), LineState::kRinging);
  EXPECT_EQ(LineStateFromFlags(0x0065), LineState::kOffHook);
  EXPECT_EQ(LineStateFromFlags(0x0003), LineState::kOffHook);
  EXPECT_EQ(LineStateFromFlags(0x000D), LineState::kPlaying);
  EXPECT_EQ(LineStateFromFlags(0x0015), LineState::kRecording);
  EXPECT_EQ(LineStateFromFlags(0x0200), LineState::kOffline);
}

TEST(MailText, SubjectBodyAndTheAttachmentLimit) {
  TempHome home;
  WriteTestFile(home.File("small.wav"), std::string(1000, 'x'));
  WriteTestFile(home.File("big.wav"), std::string(5000, 'x'));
  CallEvent e = MakeCallEvent(
      Record("5551234", "Anna", "17|" + home.File("small.wav") + "?65|" + home.File("big.wav")), true);
  // With a limit of 4000, the 1000-byte file is attached, while the 5000-byte file stays out and
  // is named in the body with its path. The length 1:22 is 17 + 65 = 82 seconds.
  MailContent m = ComposeMail(e, 4000);
  EXPECT_EQ(m.subject, "New message from Anna on COM2 (1:22)");
  ASSERT_EQ(m.attach.size(), 1u);
  EXPECT_EQ(m.attach[0], home.File("small.wav"));
  EXPECT_NE(m.body.find("Date:    2026-03-21\r\nTime:    14:05:09\r\nNumber:  5551234\r\nName:    Anna\r\nLength:  1:22"),
            std::string::npos)
      << m.body;
  EXPECT_NE(m.body.find("big.wav (0.0 MB) is larger than the limit for attachments"), std::string::npos) << m.body;
  EXPECT_NE(m.body.find(home.File("big.wav")), std::string::npos);

  CallEvent missed = MakeCallEvent(Record("5559876", "", ""), false);
  EXPECT_EQ(ComposeMail(missed, 4000).subject, "Missed call from 5559876 on COM2");
  // Caller text cannot add header lines.
  CallEvent evil = MakeCallEvent(Record("1", "X\r\nBcc: a@b", "3|/nowhere.wav"), true);
  // A CR LF in the caller's name must not survive into the subject, or it would start a header
  // line of its own.
  EXPECT_EQ(ComposeMail(evil, 4000).subject.find('\n'), std::string::npos);
}

// A blocked caller costs the owner nothing: no mail, even with missed-call mails on; the
// event that MQTT and the hook get says "blocked".
// An alert is no call: every channel says what happened in words, and a line break in the
// text cannot start a header or a variable of its own.
TEST(Alerts, EveryChannelCarriesTheTextAndNothingOfACall) {
  // The CR LF in the alert text comes out as two spaces in the mail body, the JSON and the hook
  // variable, as the expected strings show.
  const CallEvent e = MakeAlertEvent("", "The web view cannot start: port 8465 is taken\r\nBcc: eve@example.org");
  EXPECT_EQ(std::string(CallEventKindName(e.kind)), "alert");
  EXPECT_TRUE(MailChannel::Wants(e));
  const MailContent m = ComposeMail(e, 4000);
  EXPECT_EQ(m.subject, "Tarvolin needs attention");
  EXPECT_EQ(m.body.find("The web view cannot start: port 8465 is taken  Bcc: eve@example.org\r\n"), 0u) << m.body;
  EXPECT_TRUE(m.attach.empty());
  // An empty port leaves the subject without " on ..." and makes the JSON port null; a named port
  // is appended to the subject.
  EXPECT_EQ(ComposeMail(MakeAlertEvent("COM2", "x"), 4000).subject, "Tarvolin needs attention on COM2");
  const nlohmann::json j = nlohmann::json::parse(CallEventJson(e));
  EXPECT_EQ(j["event_type"], "alert");
  EXPECT_TRUE(j["port"].is_null());
  EXPECT_EQ(j["text"], e.alert);
  EXPECT_FALSE(j.contains("recordings"));
  const std::vector<std::string> env = HookEnvironment(e);
  EXPECT_NE(std::find(env.begin(), env.end(), "TARVOLIN_EVENT=alert"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(),
                      "TARVOLIN_ALERT=The web view cannot start: port 8465 is taken  Bcc: eve@example.org"),
            env.end());
}

TEST(MailText, ABlockedCallSendsNoMail) {
  TempHome home;
  // With missed-call mails switched on, the same unanswered call is wanted until its record
  // carries the blocked flag, so only the flag changes the answer.
  SetDword("Notify_Mail_Missed", 1);
  CallRecord call = Record("5559876", "", "");
  EXPECT_TRUE(MailChannel::Wants(MakeCallEvent(call, false)));
  call.blocked = true;
  const CallEvent blocked = MakeCallEvent(call, false);
  EXPECT_TRUE(blocked.blocked);
  EXPECT_FALSE(MailChannel::Wants(blocked));
}

TEST(MailText, HeaderTextOutsideAsciiIsAnEncodedWord) {
  // Pure ASCII passes through unchanged, while text with other bytes becomes a whole base64
  // encoded word in the MIME header form.
  EXPECT_EQ(EncodeHeaderText("New message"), "New message");
  EXPECT_EQ(EncodeHeaderText("J\xc3\xbcrgen"), "=?UTF-8?B?SsO8cmdlbg==?=");
  // A Latin-1 byte from the line is read as Latin-1.
  EXPECT_EQ(CleanText("J\xfcrgen\x01"), "J\xc3\xbcrgen ");
}

TEST(Secrets, EveryPasswordSettingIsSecret) {
  // Matching ignores case, and "_Password_Hash" still counts as secret, but a bare "password" does
  // not, so the rule is not a plain suffix test.
  EXPECT_TRUE(IsSecretSetting("Notify_Mail_Password"));
  EXPECT_TRUE(IsSecretSetting("notify_mqtt_password"));
  EXPECT_TRUE(IsSecretSetting("Web_Password"));
  EXPECT_TRUE(IsSecretSetting("Web_Password_Hash"));
  EXPECT_FALSE(IsSecretSetting("Notify_Mail_User"));
  EXPECT_FALSE(IsSecretSetting("password"));
  // Keeps the settings table's own secret flag in step with the name rule, so a new password
  // setting cannot be listed in clear.
  for (const NotifySettingDefinition& d : NotifySettingsTable())
    EXPECT_EQ(d.secret, IsSecretSetting(d.name)) << d.name;
}

TEST(EventJson, CallerTextIsEscaped) {
  CallEvent e = MakeCallEvent(Record("555\"1", "A \"quoted\" \\name\n\xff", "3|/r/a\"b.wav"), true);
  nlohmann::json j = nlohmann::json::parse(CallEventJson(e));
  EXPECT_EQ(j["number"], "555\"1");
  // Quotes, backslashes and newlines survive a round trip through the JSON, and the invalid byte
  // comes back as the UTF-8 replacement character EF BF BD.
  EXPECT_EQ(j["name"].get<std::string>(), "A \"quoted\" \\name\n\xEF\xBF\xBD");
  EXPECT_EQ(j["recording"], "/r/a\"b.wav");
  EXPECT_EQ(j["event_type"], "message");
  EXPECT_EQ(j["blocked"], false);
}

TEST(EventJson, DiscoveryGivesEachLineItsOwnDevice) {
  // The '/' and '+' of the prefix both become '_' in the node id of the discovery topics.
  auto com1 = DiscoveryMessages("homeassistant", "tarvolin/box+1", "COM1");
  auto com2 = DiscoveryMessages("homeassistant", "tarvolin/box+1", "COM2");
  ASSERT_EQ(com1.size(), 3u);
  EXPECT_EQ(com1[0].topic, "homeassistant/sensor/tarvolin_box_1/COM1_state/config");
  EXPECT_EQ(com1[2].topic, "homeassistant/event/tarvolin_box_1/COM1_call/config");
  auto id = [](const MqttMessage& m) { return nlohmann::json::parse(m.payload)["device"]["identifiers"][0]; };
  // Identifiers differ between lines but agree within one line, so each line is its own device
  // with its sensors grouped under it.
  EXPECT_NE(id(com1[0]), id(com2[0]));
  EXPECT_EQ(id(com1[0]), id(com1[1]));
  EXPECT_TRUE(com1[0].retain);
}

TEST(MailSpool, KeepsAMailWithItsAttachmentUntilItIsRemoved) {
  TempHome home;
  WriteTestFile(home.File("rec.wav"), "RIFF....");
  MailContent content{"Subject \xc3\xa4", "Body", {home.File("rec.wav")}};
  SpooledMail mail;
  std::string error;
  // The trailing slash matters: an attachment is read back as folder + relative name.
  ASSERT_TRUE(SpoolMail(home.File("spool/"), content, &mail, &error)) << error;
  mail.tries = 2;
  mail.last_error = "421 busy";
  ASSERT_TRUE(SaveSpoolState(mail));
  std::vector<SpooledMail> spool = LoadSpool(home.File("spool/"));
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool[0].subject, content.subject);
  EXPECT_EQ(spool[0].tries, 2);
  EXPECT_EQ(spool[0].last_error, "421 busy");
  ASSERT_EQ(spool[0].attachments.size(), 1u);
  EXPECT_EQ(ReadText(spool[0].folder + spool[0].attachments[0]), "RIFF....");
  // Neither the spool folder nor its mail may be read by other users.
  EXPECT_EQ(fs::status(home.File("spool")).permissions() & fs::perms::others_all, fs::perms::none);
  EXPECT_TRUE(RemoveSpoolEntry(spool[0]));
  EXPECT_TRUE(LoadSpool(home.File("spool/")).empty());
}

TEST(MailSpool, RetriesBackOffToAnHour) {
  // The delay doubles from 30 seconds per failed try (30, 60, 120, 240, 480) and is capped at
  // 3600, which try 40 reaches.
  EXPECT_EQ(RetryDelaySeconds(1), 30);
  EXPECT_EQ(RetryDelaySeconds(2), 60);
  EXPECT_EQ(RetryDelaySeconds(5), 480);
  EXPECT_EQ(RetryDelaySeconds(40), 3600);
}

TEST(MailSend, AServerThatIsNotThereGivesTheReasonWithoutThePassword) {
  TempHome home;
  // The mail's folder must exist for SendMail.
  WriteTestFile(home.File("spool/1/mail.json"), "{}");
  SpooledMail mail;
  mail.id = "1";
  mail.folder = home.File("spool/1/");
  mail.subject = "s";
  mail.body = "b";
  MailServer server;
  server.url = "smtp://127.0.0.1:" + std::to_string(notify_test::FreePort());
  server.user = "me";
  server.password = "pw-secret";
  server.from = "a@example.org";
  server.to = {"b@example.org"};
  std::string error;
  EXPECT_FALSE(SendMail(server, mail, &error));
  // "onnect" matches both "Connect" and "connect" in the reason.
  EXPECT_NE(error.find("onnect"), std::string::npos) << error;
  EXPECT_EQ(error.find("pw-secret"), std::string::npos);
  server.url = "http://127.0.0.1:1";
  EXPECT_FALSE(SendMail(server, mail, &error));
  EXPECT_NE(error.find("smtp://"), std::string::npos) << error;
}

TEST(Hook, AHangingHookAndWhatItStartedAreEndedAtTheLimit) {
  TempHome home;
  // The script starts a background sleep, writes that child's pid to the file given as $1, prints
  // one line and then waits. The hook itself and the sleep it started both outlive the limit
  // unless they are ended.
  WriteTestFile(home.File("hang.sh"),
                "#!/bin/sh\n"
                "sleep 60 &\n"
                "echo $! > \"$1\"\n"
                "echo started\n"
                "wait\n");
  fs::permissions(home.File("hang.sh"), fs::perms::owner_all);
  LimitedRun run;
  run.argv = {home.File("hang.sh"), home.File("child.pid")};
  // Only PATH is passed, enough for sh to find sleep.
  run.environment = {"PATH=/usr/bin:/bin"};
  run.time_limit_ms = 1000;
  std::vector<std::string> lines;
  const uint32_t start = TickCount();
  LimitedRunResult r = RunLimited(run, [&](const std::string& l) { lines.push_back(l); });
  // Unsigned subtraction still gives the elapsed time if the tick counter wraps during the run.
  const uint32_t took = TickCount() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_GE(took, 1000u);
  EXPECT_LT(took, 10000u) << "the hook was not ended at its limit";
  EXPECT_EQ(lines, std::vector<std::string>{"started"});
  const pid_t child = std::atoi(ReadText(home.File("child.pid")).c_str());
  ASSERT_GT(child, 0);
  // kill with signal 0 only tests for the process; a nonzero result means the background sleep has
  // gone too.
  EXPECT_TRUE(notify_test::WaitUntil([&] { return kill(child, 0) != 0; }, 5000)) << "the hook's own child still runs";
}

TEST(Hook, RunsWithTheCallsEnvironmentOnlyAndItsOutputInTheLog) {
  TempHome home;
  // The program log is opened so that ProgramLogLines can return the hook's output.
  OpenProgramLog(false);
  // The script echoes its first argument, the caller name and a variable set only in this test
  // process, so an empty field between the pipes shows that the process environment was not passed
  // on.
  WriteTestFile(home.File("hook.sh"), "#!/bin/sh\necho \"$1 $TARVOLIN_NAME|$SECRET_OF_THE_SERVICE|\"\nexit 3\n");
  fs::permissions(home.File("hook.sh"), fs::perms::owner_all);
  setenv("SECRET_OF_THE_SERVICE", "x", 1);
  // The shell metacharacters in the name must reach the hook as plain text, not run as commands.
  CallEvent e = MakeCallEvent(Record("5551234", "O'Hara; rm -rf /", ""), false);
  EXPECT_EQ(RunHook(home.File("hook.sh"), e, 5), 3);
  unsetenv("SECRET_OF_THE_SERVICE");
  std::string all;
  for (const std::string& l : ProgramLogLines()) all += l + "\n";
  EXPECT_NE(all.find("Hook: missed O'Hara; rm -rf /||"), std::string::npos) << all;
  EXPECT_NE(all.find("failed with status 3"), std::string::npos) << all;
  // A hook program that does not exist gives -1 instead of an exit status.
  EXPECT_EQ(RunHook(home.File("missing.sh"), e, 5), -1);
  CloseProgramLog();
}

}  // namespace
}  // namespace tarvolin::notify

namespace tarvolin::notify {
namespace {

// tarvolinctl: a password is stored from standard input and never printed.
TEST(Tarvolinctl, PasswordsAreStoredButNeverShown) {
  TempHome home;
  const std::string out = home.File("ctl.out");
  // Runs tarvolinctl in the temporary home with stdout and stderr in one file, and returns the
  // shell's status.
  auto run = [&](const std::string& command) {
    return std::system(("cd " + home.path() + " && " + testing::ProgramBinary("tarvolinctl") + " " + command +
                        " > " + out + " 2>&1").c_str());
  };
  // The first set-secret reads an empty stdin and its status is ignored. The command list's status
  // is that of the piped second run, whose stored value must drop echo's trailing newline.
  ASSERT_EQ(run("set-secret Notify_Mqtt_Password < /dev/null; echo 'pa55 word' | " +
                testing::ProgramBinary("tarvolinctl") + " set-secret Notify_Mqtt_Password"), 0) << ReadText(out);
  std::string stored;
  ASSERT_TRUE(GetString("Notify_Mqtt_Password", &stored, 256));
  EXPECT_EQ(stored, "pa55 word");
  ASSERT_EQ(run("list"), 0);
  EXPECT_NE(ReadText(out).find("Notify_Mqtt_Password\tstring\t********"), std::string::npos) << ReadText(out);
  EXPECT_EQ(ReadText(out).find("pa55"), std::string::npos);
  // The lower-case name finds the same setting, and its value is still masked.
  ASSERT_EQ(run("get notify_mqtt_password"), 0);
  EXPECT_EQ(ReadText(out), "********\n");
  ASSERT_EQ(run("get Notify_Mail_Attach_Limit_KB"), 0);
  // The attachment limit is read without having been set in this test, so its default is what is
  // shown.
  EXPECT_NE(ReadText(out).find("10240\n"), std::string::npos) << ReadText(out);
}

}  // namespace
}  // namespace tarvolin::notify
