/*
 * Tests the start-up decisions and the parts they drive: reading the command line into a
 * StartMode, writing and removing XDG autostart entries, the systemd unit with its install and
 * remove steps, the quit flag set by control events, and the single-instance lock with its command
 * socket. AutorunTest points the XDG variables into a temporary home for each test.
 * ScriptedServiceManager registers itself as the service-manager runner while it lives.
 * InstallService and RemoveService then reach it in place of systemctl; it logs each call and
 * fails the one verb it is told to.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/service.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;

TEST(ChooseMode, FirstSwitchOfTheListAnywhereWithoutCase) {
  struct Case {
    const char* line;
    StartMode mode;
  } cases[] = {
      {"/RUN", StartMode::kDesktop},
      {"-x/runy", StartMode::kDesktop},
      {"/run /install", StartMode::kInstall},
      {"/install /run", StartMode::kInstall},
      {"/UnInstall", StartMode::kUninstall},
      {"/srv", StartMode::kService},
      {"/srv /run", StartMode::kDesktop},
      {"/homeurl", StartMode::kHomePage},
      {"", StartMode::kHandOver},
      {"--verbose", StartMode::kHandOver},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseMode(c.line), c.mode) << c.line;
}

// Sets the XDG folders to ones inside the test installation.
class AutorunTest : public ::testing::Test {
 protected:
  // The variables are unset in TearDown so that later tests see the real XDG folders again.
  void SetUp() override {
    setenv("XDG_CONFIG_DIRS", home.File("etc-xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.File("user-config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_DIRS");
    unsetenv("XDG_CONFIG_HOME");
  }
  TempHome home;
};

TEST_F(AutorunTest, WritesTheSystemEntryWithTheQuotedProgram) {
  EXPECT_EQ(SystemAutostartPath(), home.File("etc-xdg/autostart/tarvolin.desktop"));
  EXPECT_EQ(SetAutorun(1), 1);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(SystemAutostartPath(), &text));
  EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos);
  // The program path is written in double quotes, and the home reaches the started program through
  // the entry's environment.
  EXPECT_NE(text.find("\"" + ProgramPath() + "\""), std::string::npos);
  EXPECT_NE(text.find("TARVOLIN_HOME=" + home.path()), std::string::npos);
  EXPECT_EQ(SetAutorun(0), 1);
  EXPECT_FALSE(FileExists(SystemAutostartPath()));
  EXPECT_EQ(SetAutorun(0), 1);  // nothing to delete is no failure
}

TEST_F(AutorunTest, FallsBackToTheUserEntry) {
  // A file where the system folder should be: the system entry cannot be written.
  testing::WriteTestFile(home.File("etc-xdg/autostart"), "not a folder");
  // SetAutorun still reports 1, having written the user entry instead.
  EXPECT_EQ(SetAutorun(1), 1);
  EXPECT_TRUE(FileExists(UserAutostartPath()));
  EXPECT_EQ(SetAutorun(0), 1);
  EXPECT_FALSE(FileExists(UserAutostartPath()));
}

// Plays systemd: records the systemctl calls and fails the ones it is told to.
class ScriptedServiceManager : public ServiceManagerRunner {
 public:
  // Registration lasts as long as this object, so it must outlive every service call in the test.
  ScriptedServiceManager() { SetServiceManagerRunner(this); }
  ~ScriptedServiceManager() override { SetServiceManagerRunner(nullptr); }
  bool Available() override { return available; }
  int Systemctl(const std::vector<std::string>& args) override {
    std::string call;
    for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
    calls.push_back(call);
    // Only the first argument, the verb, is compared with fail_verb; args must not be empty.
    return args[0] == fail_verb ? 1 : 0;
  }
  bool available = true;
  std::string fail_verb;
  std::vector<std::string> calls;
};

TEST(Service, UnitRunsTheProgramWithSrvAsANotifyService) {
  TempHome home;
  std::string unit = ServiceUnitText("/opt/tar volin/bin/tarvolin");
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=\"/opt/tar volin/bin/tarvolin\" /srv\n"), std::string::npos);
  EXPECT_NE(unit.find("Environment=\"TARVOLIN_HOME=" + home.path() + "\""), std::string::npos);
  // A path with a space is quoted on ExecStart, and a % is doubled, since systemd expands %
  // specifiers in unit files.
  EXPECT_NE(ServiceUnitText("/a%b").find("\"/a%%b\""), std::string::npos);
}

TEST(Service, InstallAndRemoveStagesAndCalls) {
  struct Case {
    const char* what;
    bool available;
    const char* fail_verb;
    bool unit_exists;
    int stage;
  } cases[] = {
      {"installs and starts", true, "", false, kStageNone},
      {"no service manager", false, "", false, kStageOpenManagerToCreate},
      {"service exists already", true, "", true, kStageCreate},
      {"enable fails", true, "enable", false, kStageCreate},
      {"start fails", true, "start", false, kStageStart},
  };
  for (const auto& c : cases) {
    TempHome home;
    ScriptedServiceManager manager;
    manager.available = c.available;
    manager.fail_verb = c.fail_verb;
    if (c.unit_exists) testing::WriteTestFile(ServiceUnitPath(), "[Unit]\n");
    int stage = -1;
    int rc = InstallService(&stage);
    EXPECT_EQ(stage, c.stage) << c.what;
    EXPECT_EQ(rc != 0, c.stage != kStageNone) << c.what;
    if (c.stage == kStageNone) {
      EXPECT_TRUE(FileExists(ServiceUnitPath()));
      // A full install makes at least four calls, first linking the unit file and last starting
      // the service.
      ASSERT_GE(manager.calls.size(), 4u);
      EXPECT_EQ(manager.calls.front(), "link " + ServiceUnitPath());
      EXPECT_EQ(manager.calls.back(), "start tarvolin.service");
    }
  }
}

TEST(Service, RemoveTreatsAMissingServiceAsSuccess) {
  TempHome home;
  ScriptedServiceManager manager;
  int stage = -1;
  // With no unit file, removal succeeds without a single systemctl call.
  EXPECT_EQ(RemoveService(&stage), 0);
  EXPECT_EQ(stage, kStageNone);
  EXPECT_TRUE(manager.calls.empty());

  testing::WriteTestFile(ServiceUnitPath(), "[Unit]\n");
  manager.fail_verb = "stop";
  // A failed stop halts removal with the unit file left in place.
  EXPECT_NE(RemoveService(&stage), 0);
  EXPECT_EQ(stage, kStageStop);
  EXPECT_TRUE(FileExists(ServiceUnitPath()));

  manager.fail_verb = "";
  manager.calls.clear();
  EXPECT_EQ(RemoveService(&stage), 0);
  EXPECT_EQ(stage, kStageNone);
  EXPECT_FALSE(FileExists(ServiceUnitPath()));
  // A full removal is exactly stop, disable and daemon-reload, with the unit file deleted.
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"stop tarvolin.service", "disable tarvolin.service",
                                                      "daemon-reload"}));
}

TEST(Service, ControlAndConsoleEventsSetTheQuitFlag) {
  struct Case {
    bool service;
    int control;  // -1: console event below
    int console;
    int quit;
  } cases[] = {
      {true, kControlStop, 0, 1},        {true, kControlShutdown, 0, 1},
      {true, kControlInterrogate, 0, 0}, {false, -1, kConsoleCtrlC, 1},
      {false, -1, kConsoleClose, 1},     {false, -1, kConsoleShutdown, 1},
      {false, -1, kConsoleLogoff, 0},
  };
  for (const auto& c : cases) {
    // The flags are globals, so each case resets them and they are cleared at the end for the
    // tests that follow.
    QuitRequested = 0;
    RunningAsService = c.service;
    if (c.control >= 0) {
      ServiceControlHandler(c.control);
    } else {
      // The console handler returns 0 whether or not it sets the flag.
      EXPECT_EQ(ConsoleControlHandler(c.console), 0);
    }
    EXPECT_EQ(QuitRequested.load(), c.quit) << c.control << "/" << c.console;
  }
  QuitRequested = 0;
  RunningAsService = 0;
}

TEST(Instance, SecondLockReportsAlreadyExistsAndTheChannelCarriesCommandsAndAnswers) {
  TempHome home;
  InstanceLock first, second;
  EXPECT_EQ(first.Acquire(), kInstanceFree);
  EXPECT_EQ(second.Acquire(), kInstanceAlreadyExists);
  std::string answer = "left over";
  EXPECT_FALSE(SendToRunningInstance({302, 1}, &answer));  // nobody listens yet
  // A failed send clears the answer rather than leaving the old text.
  EXPECT_EQ(answer, "");

  std::atomic<int> got_command{0}, got_argument{0};
  InstanceListener listener;
  // The callback stores into atomics, since the listener may call it from another thread than the
  // test's.
  ASSERT_TRUE(listener.Start(first, [&](const InstanceCommand& c) {
    got_argument = c.argument;
    got_command = c.command;
    return std::string(c.command == 302 ? "no windows" : "");
  }));
  EXPECT_TRUE(SendToRunningInstance({302, 1}, &answer));
  EXPECT_EQ(answer, "no windows");
  EXPECT_EQ(got_command, 302);
  EXPECT_EQ(got_argument, 1);
  EXPECT_TRUE(SendToRunningInstance({39, 0}, &answer));  // a command without an answer
  EXPECT_EQ(answer, "");
  EXPECT_EQ(got_command, 39);
  listener.Stop();
  // Stop removes the socket file, and releasing the first lock lets the second lock be taken.
  EXPECT_FALSE(FileExists(InstanceSocketPath()));
  first.Release();
  EXPECT_EQ(second.Acquire(), kInstanceFree);
}

TEST(Instance, OnlyTheLockHolderListensOrTouchesTheSocket) {
  TempHome home;
  InstanceLock holder, other;
  ASSERT_EQ(holder.Acquire(), kInstanceFree);
  ASSERT_EQ(other.Acquire(), kInstanceAlreadyExists);
  InstanceListener running;
  ASSERT_TRUE(running.Start(holder, [](const InstanceCommand&) { return std::string("here"); }));

  InstanceListener intruder;
  // A listener whose lock was not acquired refuses to start, and its Stop must not remove the
  // holder's socket.
  EXPECT_FALSE(intruder.Start(other, [](const InstanceCommand&) { return std::string("intruder"); }));
  EXPECT_FALSE(intruder.Listening());
  intruder.Stop();
  std::string answer;
  EXPECT_TRUE(SendToRunningInstance({302, 1}, &answer)) << "the running instance lost its socket";
  EXPECT_EQ(answer, "here");

  // A listener that never started has nothing to remove either.
  InstanceLock none;
  InstanceListener idle;
  // A lock never acquired is refused as well, and the socket still exists after the idle Stop.
  EXPECT_FALSE(idle.Start(none, [](const InstanceCommand&) { return std::string(); }));
  idle.Stop();
  EXPECT_EQ(access(InstanceSocketPath().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace tarvolin
