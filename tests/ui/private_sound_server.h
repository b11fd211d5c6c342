// A PulseAudio server for one test process: its own runtime folder, a null sink as the
// default output, stopped with the test. Start it before anything asks Qt for audio devices.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "integration/program_harness.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin::testing {

class PrivateSoundServer {
 public:
  // dir is a folder of the test's own; the server's files go below it.
  explicit PrivateSoundServer(const std::string& dir) : dir_(dir + "/pulse"), out_(dir + "/pulse.out") {}
  ~PrivateSoundServer() {
    int status = 0;
    if (process_.pid() > 0 && process_.Signal(SIGTERM)) process_.Wait(10000, &status);
  }

  // False (with the reason in Output()) when the server is not installed or does not come up.
  bool Start() {
    std::filesystem::create_directories(dir_ + "/runtime");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir_ + "/runtime").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/runtime/native").c_str(), 1);
    const std::string program = SystemProgram("pulseaudio");
    if (program.empty()) {
      WriteTestFile(out_, "pulseaudio is not installed (scripts/install-deps installs it)\n");
      return false;
    }
    if (!process_.Start({program, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--disable-shm=yes", "-L", "module-null-sink",
                         "-L", "module-native-protocol-unix auth-anonymous=1", "--log-target=stderr"},
                        out_))
      return false;
    return integration::WaitUntil([&] { return std::filesystem::exists(dir_ + "/runtime/native"); }, 10000);
  }
  std::string Output() const { return ReadText(out_); }

 private:
  std::string dir_, out_;
  ChildProcess process_;
};

}  // namespace tarvolin::testing
