// tarvolinctl ports: virtual modems of two command-set families are found and named, a
// device another program holds open is left alone with its holder named, and a running
// ModemManager is pointed out with the fix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The output's sections: a device line, then its indented lines.
std::map<std::string, std::string> Sections(const std::string& output) {
  // A line that begins with a non-space starts a section keyed by its first word, the device path,
  // and indented lines join the current one; lines before any device line gather under the empty
  // key.
  std::map<std::string, std::string> sections;
  std::istringstream in(output);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') current = line.substr(0, line.find(' '));
    sections[current] += line + "\n";
  }
  return sections;
}

// A process that opens the device and takes it for exclusive use, as a terminal program
// does; killed and reaped by the destructor.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    // The pipe makes the parent wait until the child has opened the device and set TIOCEXCL, after
    // which other opens by non-root users fail with EBUSY; the test never probes before that.
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) _exit(1);
      [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
      // The child sleeps until the destructor's SIGKILL; pause keeps it, and so the open device,
      // alive.
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    // held_ stays false if fork failed or the child exited early, since read then finds end of
    // file with both write ends closed.
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // waitpid reaps the killed child so it leaves no zombie behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(TarvolinctlPorts, FindsTwoFamiliesAndLeavesAHeldDeviceAlone) {
  TempHome home;
  struct Modem {
    const char* personality;
    std::string link;
    ChildProcess process;
  };
  // Three virtual modems, each with its own link; the third is later held open by another process.
  Modem modems[] = {{"v253", home.File("v253"), {}}, {"rockwell", home.File("rockwell"), {}}, {"zyxel", home.File("held"), {}}};
  for (Modem& m : modems) {
    const std::string out = home.File(std::string(m.personality) + ".out");
    ASSERT_TRUE(m.process.Start({ProgramBinary("tarvolin-vmodem"), "--personality", m.personality, "--link", m.link}, out));
    // Each modem must print a "/" in its output before its link is used.
    ASSERT_TRUE(testing::WaitForText(out, "/", 10000)) << ReadText(out);
  }
  Holder holder(modems[2].link);
  ASSERT_TRUE(holder.held());

  // A stand-in for ModemManager: a program of that name.
  ChildProcess modem_manager;
  // When ModemManager is absent, a copy of sleep named ModemManager runs for 60 seconds, polled up
  // to 500 times at 10 ms until ModemManagerRunning sees it.
  const bool real_modem_manager = ModemManagerRunning();
  if (!real_modem_manager) {
    const std::string sleep = testing::SystemProgram("sleep");
    ASSERT_FALSE(sleep.empty());
    const std::string fake = home.File("ModemManager");
    std::filesystem::copy_file(sleep, fake);
    ASSERT_TRUE(modem_manager.Start({fake, "60"}, home.File("mm.out")));
    for (int i = 0; i < 500 && !ModemManagerRunning(); ++i) usleep(10000);
    ASSERT_TRUE(ModemManagerRunning());
  }

  ChildProcess ctl;
  const std::string out = home.File("ports.out");
  ASSERT_TRUE(ctl.Start({ProgramBinary("tarvolinctl"), "ports", modems[0].link, modems[1].link, modems[2].link}, out));
  int status = -1;
  ASSERT_TRUE(ctl.Wait(120000, &status));
  const std::string output = ReadText(out);
  // The whole output is printed so that a failing run shows it in the test log.
  std::printf("--- tarvolinctl ports\n%s---\n", output.c_str());
  EXPECT_EQ(status, 0) << output;
  std::map<std::string, std::string> sections = Sections(output);

  const std::string& v253 = sections[modems[0].link];
  EXPECT_TRUE(Has(v253, "V.253 voice modem found: ")) << output;
  EXPECT_TRUE(Has(v253, "8-bit PCM at 8000 Hz (command set \"V253\")")) << output;
  EXPECT_TRUE(Has(v253, "tarvolinctl set COM1_device --string " + modems[0].link + "\n")) << output;
  EXPECT_TRUE(Has(v253, "ModemManager runs and may open")) << output;

  const std::string& rockwell = sections[modems[1].link];
  EXPECT_TRUE(Has(rockwell, "Rockwell \"#\" voice modem found: 4-bit Rockwell ADPCM at 7200 Hz")) << output;
  EXPECT_TRUE(Has(rockwell, "tarvolinctl set COM2_device --string " + modems[1].link + "\n")) << output;

  const std::string& held = sections[modems[2].link];
  // The held device gets a busy line naming the holder's pid, and neither a probe result nor a set
  // command.
  EXPECT_TRUE(Has(held, "busy, not probed: held open by ")) << output;
  EXPECT_TRUE(Has(held, "(pid " + std::to_string(holder.pid()) + ")")) << output;
  EXPECT_FALSE(Has(held, "voice modem found")) << output;
  EXPECT_FALSE(Has(held, "tarvolinctl set")) << output;

  // Only the process started here is stopped; a real ModemManager is left alone.
  if (!real_modem_manager) {
    modem_manager.Signal(SIGTERM);
    modem_manager.Wait(10000, &status);
  }
}

}  // namespace
}  // namespace tarvolin
