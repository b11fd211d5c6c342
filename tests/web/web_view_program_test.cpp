// The web view in the running program: the engine listens itself and loads the module
// tarvolin-web.so (cpp-httplib and OpenSSL) only when a browser first connects, with the
// lines' states it kept meanwhile; with the web view off nothing of it is loaded. What the
// process maps is read from /proc/<pid>/maps.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/settings_store.h"
#include "integration/program_harness.h"
#include "web/web_password.h"

namespace tarvolin {
namespace {

using namespace integration;

constexpr const char* kPassword = "correct horse battery";

// The mapped files whose paths contain one of the names, one per line ("" for none).
std::string WebMappings(pid_t pid) {
  std::string found;
  for (const std::string& line : Lines(ReadText("/proc/" + std::to_string(pid) + "/maps")))
    for (const char* name : {"/tarvolin-web.so", "/libcpp-httplib", "/libssl", "/libcrypto"})
      if (line.find(name) != std::string::npos) found += line + "\n";
  return found;
}

// The port of "The web view listens on http://ADDRESS:PORT/" in the log, 0 before it.
int ListeningPort(const std::string& log) {
  const std::string mark = "The web view listens on http://";
  const size_t at = log.find(mark);
  if (at == std::string::npos) return 0;
  const size_t colon = log.find(':', at + mark.size());
  return colon == std::string::npos ? 0 : std::atoi(log.c_str() + colon + 1);
}

class WebViewProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARVOLIN_SCAN_SECONDS", "1", 1);
    SetDword("Web_Port", 0);  // another instance may hold the usual port
  }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
  TempHome home_;
};

TEST_F(WebViewProgram, TheModuleComesWithTheFirstBrowserAndKnowsTheLinesAsTheyStand) {
  std::string error;
  ASSERT_TRUE(SetWebPassword(kPassword, &error)) << error;
  SetString("Web_Address", "127.0.0.1");
  const std::string link = home_.File("ttyV1");
  SetDword("COM1_enabled", 1);
  SetString("COM1_device", link);
  VirtualModem modem(home_, link, "modem");
  ASSERT_TRUE(modem.Start("v253", ""));
  Program program(home_);
  ASSERT_TRUE(program.Start());
  // The line is open and set up before anyone looks.
  ASSERT_TRUE(WaitUntil([&] { return modem.Readies() >= 1; }, kUpMs)) << program.Log();
  const int port = ListeningPort(program.Log());
  ASSERT_GT(port, 0) << program.Log();
  EXPECT_EQ(WebMappings(program.pid()), "");

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20, 0);
  auto login = client.Post("/api/login", "password=correct+horse+battery", "application/x-www-form-urlencoded");
  ASSERT_TRUE(login) << program.Log();
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string cookie = login->get_header_value("Set-Cookie");
  const httplib::Headers headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  auto lines = client.Get("/api/lines", headers);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->status, 200);
  EXPECT_NE(lines->body.find("\"COM1\""), std::string::npos) << lines->body;
  const std::string maps = WebMappings(program.pid());
  EXPECT_NE(maps.find("/tarvolin-web.so"), std::string::npos) << maps;
  EXPECT_NE(maps.find("/libcpp-httplib"), std::string::npos) << maps;
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(WebViewProgram, OffItIsNeitherListeningNorLoaded) {
  SetDword("Web_Enabled", 0);
  Program program(home_);
  ASSERT_TRUE(program.Start());
  // The parts start before the first port scan.
  ASSERT_TRUE(WaitUntil([&] { return program.Log().find("Port scan:") != std::string::npos; }, kUpMs))
      << program.Log();
  EXPECT_EQ(program.Log().find("web view"), std::string::npos) << program.Log();
  EXPECT_EQ(WebMappings(program.pid()), "");
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(WebViewProgram, WithoutTheModuleTheLogSaysWhyAndTheEngineRunsOn) {
  // A copy of the program in a folder of its own, without the module beside it.
  const std::string copy = ProgramWithoutModules(home_);
  const std::string folder = copy.substr(0, copy.rfind('/'));
  ChildProcess program;
  const std::string out = home_.File("missing.out");
  ASSERT_TRUE(program.Start({copy, "/srv"}, out));
  ASSERT_TRUE(WaitUntil([&] { return ListeningPort(ReadText(out)) > 0; }, kUpMs)) << ReadText(out);
  httplib::Client client("127.0.0.1", ListeningPort(ReadText(out)));
  client.set_read_timeout(10, 0);
  EXPECT_FALSE(client.Get("/"));  // the connection is closed unanswered
  const std::string why =
      "The web view cannot start: the web view module " + folder + "/tarvolin-web.so is not installed.";
  ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find(why) != std::string::npos; }, kEventMs)) << ReadText(out);
  int status = -1;
  ASSERT_TRUE(program.Signal(SIGTERM) && program.Wait(kStopMs, &status));
  EXPECT_EQ(status, 0) << ReadText(out);
}

}  // namespace
}  // namespace tarvolin
