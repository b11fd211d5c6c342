// Runs one of the project's programs as a child process for a test, with its standard
// error (and output) in a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvolin::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child still running
  // Starts the program with the arguments; its stdout and stderr go to outputFile.
  bool Start(const std::vector<std::string>& argv, const std::string& outputFile);
  // The same with standard input read from inputFile (a FIFO is opened for reading and
  // writing, so the open does not wait for a writer and the child never sees its end).
  bool Start(const std::vector<std::string>& argv, const std::string& outputFile, const std::string& inputFile);
  bool Signal(int sig);
  // Waits up to ms for the end; true with *status the exit code (or 128+signal).
  bool Wait(int ms, int* status);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Path of a program built by the project.
std::string ProgramBinary(const std::string& name);
// Path of a program installed with the system's packages (/usr/bin, /bin, /usr/local/bin),
// or "" when it is not installed.
std::string SystemProgram(const std::string& name);
// Reads a whole file ("" when missing).
std::string ReadText(const std::string& path);
// Waits up to ms until the file contains text.
bool WaitForText(const std::string& path, const std::string& text, int ms);

}  // namespace tarvolin::testing
