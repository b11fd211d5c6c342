/*
 * Starts project programs with posix_spawn, reading standard input from /dev/null or a given file
 * and appending both stdout and stderr to one file, and lets tests signal the child and poll for
 * its end. pid_ is -1 when no child is recorded, either because a start failed or because Wait has
 * already reaped the child, so Signal, Wait and the destructor then do nothing. Also holds helpers
 * that locate programs and poll a file for text.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tarvolin::testing {

// SIGKILL followed by waitpid, so the child is ended and no zombie is left behind.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile) {
  return Start(argv, outputFile, "");
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile,
                         const std::string& inputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFile.empty()) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Runs after the open of fd 1, so stderr shares that same appended file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child must not inherit signals blocked in the test's threads.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // A failed spawn leaves no pid recorded, so later calls do nothing.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool ChildProcess::Signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

bool ChildProcess::Wait(int ms, int* status) {
  if (pid_ <= 0) return false;
  // Polls every 10 ms, so the real wait is ms rounded up to a multiple of 10: for ms=25 it checks
  // at 0, 10, 20 and 30 ms.
  for (int waited = 0;; waited += 10) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    if (waited >= ms) return false;
    usleep(10000);
  }
}

std::string ProgramBinary(const std::string& name) { return std::string(TARVOLIN_BIN_DIR) + "/" + name; }

std::string SystemProgram(const std::string& name) {
  // Returns the first executable found, in this fixed order of folders.
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
  return "";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rereads the whole file every 20 ms until the text appears or ms has passed.
bool WaitForText(const std::string& path, const std::string& text, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    if (ReadText(path).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

}  // namespace tarvolin::testing
