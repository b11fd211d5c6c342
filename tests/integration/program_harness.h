// Running the real programs against virtual modems: the tarvolin program in service mode and
// tarvolin-vmodem on a link inside a throwaway installation, observed from outside.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin::integration {

using testing::ChildProcess;
using testing::ProgramBinary;
using testing::ReadText;
using testing::TempHome;
using testing::UseAFreeWebPortUnlessChosen;
using testing::WriteTestFile;

// Generous bounds for a loaded machine; every wait ends as soon as its condition holds.
constexpr int kUpMs = 60000;    // a port detected and initialised
constexpr int kEventMs = 30000;  // a ring or a log line that follows from one
constexpr int kStopMs = 60000;   // the program's end after SIGTERM

inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  for (int waited = 0;; waited += 50) {
    if (done()) return true;
    if (waited >= ms) return false;
    usleep(50000);
  }
}

inline int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// The comma-separated fields of a caller-log line (its fields hold no commas here).
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t end; (end = line.find(',', from)) != std::string::npos; from = end + 1)
    fields.push_back(line.substr(from, end - from));
  fields.push_back(line.substr(from));
  return fields;
}

inline std::string Port(int n) { return "COM" + std::to_string(n); }

// One tarvolin-vmodem on a link inside the installation, with its own transcript.
class VirtualModem {
 public:
  // name: a file name for the transcript and timeline, unique per modem started.
  VirtualModem(const TempHome& home, std::string link, const std::string& name)
      : link_(std::move(link)),
        transcript_(home.File(name + ".transcript")),
        timeline_(home.File(name + ".timeline")),
        out_(home.File(name + ".out")) {}

  // extra: more switches of the modem (the line it models).
  bool Start(const std::string& personality, const std::string& timeline,
             const std::vector<std::string>& extra = {}) {
    WriteTestFile(timeline_, timeline);
    std::vector<std::string> args = {ProgramBinary("tarvolin-vmodem"), "--personality", personality, "--link", link_,
                                     "--timeline", timeline_, "--log", transcript_};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!input_.empty()) args.push_back("--stdin");
    if (!process_.Start(args, out_, input_)) return false;
    return WaitUntil([&] { return ReadText(out_).find('\n') != std::string::npos && std::filesystem::is_symlink(link_); },
                     10000);
  }

  // Before Start: the modem also reads timeline lines that Send gives it while it runs.
  bool TakeInput() {
    input_ = transcript_ + ".in";
    std::filesystem::remove(input_);
    return ::mkfifo(input_.c_str(), 0600) == 0;
  }
  // One timeline line for the running modem ("keys 3": at once); false when it cannot be sent.
  bool Send(const std::string& line) const {
    const int fd = ::open(input_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }

  // Ends the modem as a user would (its terminal closes, its link goes away).
  bool Stop() {
    int status = -1;
    return process_.Signal(SIGTERM) && process_.Wait(10000, &status) && status == 0;
  }

  // The terminal's path, the first line the modem printed.
  std::string Terminal() const {
    std::string out = ReadText(out_);
    return out.substr(0, out.find('\n'));
  }
  const std::string& link() const { return link_; }
  std::string Transcript() const { return ReadText(transcript_); }
  // How often the program set the modem up and went quiet waiting for calls.
  int Readies() const { return Count(Transcript(), "note  moment: ready"); }
  int Pickups() const { return Count(Transcript(), "note  moment: pickup"); }

 private:
  std::string link_, transcript_, timeline_, out_, input_;
  ChildProcess process_;
};

// A copy of the program in a folder of its own inside the installation, with none of its
// modules beside it; returns the copy's path.
inline std::string ProgramWithoutModules(const TempHome& home) {
  const std::string folder = home.File("program");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ProgramBinary("tarvolin"), folder + "/tarvolin",
                             std::filesystem::copy_options::overwrite_existing);
  return folder + "/tarvolin";
}

// The tarvolin program in service mode with its log in a file.
class Program {
 public:
  explicit Program(const TempHome& home) : log_(home.File("tarvolin.log")) {}
  bool Start() {
    UseAFreeWebPortUnlessChosen();
    return process_.Start({ProgramBinary("tarvolin"), "/srv"}, log_);
  }
  // The desktop run ("/run"): windows when the environment names a display.
  bool StartDesktop() {
    UseAFreeWebPortUnlessChosen();
    return process_.Start({ProgramBinary("tarvolin"), "/run"}, log_);
  }
  std::string Log() const { return ReadText(log_); }
  bool WaitForLog(const std::string& text, int ms = kEventMs) const {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }
  bool WaitForLogCount(const std::string& text, int count, int ms = kEventMs) const {
    return WaitUntil([&] { return Count(Log(), text) >= count; }, ms);
  }
  // SIGTERM and the exit status, or -1 when the program did not end in time.
  int Stop() {
    int status = -1;
    if (!process_.Signal(SIGTERM) || !process_.Wait(kStopMs, &status)) return -1;
    return status;
  }
  pid_t pid() const { return process_.pid(); }

 private:
  std::string log_;
  ChildProcess process_;
};

// What a failed check of a call shows: the program's log, the modem's transcript (as the test
// took it), and the caller log when its path is given.
inline std::string CallDiagnosis(const Program& program, const std::string& transcript,
                                 const std::string& caller_log = "") {
  std::string out = "\n--- program log\n" + program.Log() + "\n--- transcript\n" + transcript;
  if (!caller_log.empty()) out += "\n--- caller log\n" + ReadText(caller_log);
  return out;
}

// A timeline that rings with caller ID each time the program has set the modem up; the ring
// and the caller-ID block arrive together, so both are read before the call is picked up.
inline std::string CallerTimeline(const std::string& number, const std::string& name) {
  return "after ready 500 ring\n"
         "after ready 500 cid DATE=0321 TIME=1405 NMBR=" + number + " NAME=\"" + name + "\"\n";
}

}  // namespace tarvolin::integration
