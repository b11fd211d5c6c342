// Runs the tarvolin program against virtual modems for a test: the modems with their
// transcripts, the program with its log in a file, and small text helpers. Every wait ends
// as soon as its condition holds.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace tarvolin::testing {

// Generous bounds for a loaded machine.
inline constexpr int kHarnessUpMs = 60000;     // a port detected and initialised
inline constexpr int kHarnessEventMs = 30000;  // a ring or a log line that follows from one
inline constexpr int kHarnessStopMs = 60000;   // the program's end after SIGTERM

inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  for (int waited = 0;; waited += 50) {
    if (done()) return true;
    if (waited >= ms) return false;
    usleep(50000);
  }
}

inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// One tarvolin-vmodem on a link, with its own transcript, timeline and output files.
class HarnessModem {
 public:
  // name: a file name for the transcript and timeline, unique per modem started.
  HarnessModem(const TempHome& home, std::string link, const std::string& name)
      : link_(std::move(link)),
        transcript_(home.File(name + ".transcript")),
        timeline_(home.File(name + ".timeline")),
        out_(home.File(name + ".out")) {}

  bool Start(const std::string& personality, const std::string& timeline,
             const std::vector<std::string>& extra = {}) {
    WriteTestFile(timeline_, timeline);
    std::vector<std::string> argv = {ProgramBinary("tarvolin-vmodem"), "--personality", personality, "--link",
                                     link_, "--timeline", timeline_, "--log", transcript_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!process_.Start(argv, out_)) return false;
    return WaitUntil([&] { return ReadText(out_).find('\n') != std::string::npos && std::filesystem::is_symlink(link_); },
                     10000);
  }
  // Ends the modem as a user would (its terminal closes, its link goes away).
  bool Stop() {
    int status = -1;
    return process_.Signal(SIGTERM) && process_.Wait(10000, &status) && status == 0;
  }
  bool Signal(int sig) { return process_.Signal(sig); }

  const std::string& link() const { return link_; }
  std::string Transcript() const { return ReadText(transcript_); }
  int Readies() const { return CountOf(Transcript(), "note  moment: ready"); }
  int Pickups() const { return CountOf(Transcript(), "note  moment: pickup"); }

 private:
  std::string link_, transcript_, timeline_, out_;
  ChildProcess process_;
};

// The tarvolin program in service mode with its log in a file.
class HarnessProgram {
 public:
  explicit HarnessProgram(const TempHome& home) : log_(home.File("tarvolin.log")) {}
  bool Start() {
    UseAFreeWebPortUnlessChosen();
    return process_.Start({ProgramBinary("tarvolin"), "/srv"}, log_);
  }
  std::string Log() const { return ReadText(log_); }
  bool WaitForLog(const std::string& text, int ms = kHarnessEventMs) const {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }
  bool WaitForLogCount(const std::string& text, int count, int ms = kHarnessEventMs) const {
    return WaitUntil([&] { return CountOf(Log(), text) >= count; }, ms);
  }
  bool Running() const { return process_.pid() > 0 && kill(process_.pid(), 0) == 0; }
  // SIGTERM and the exit status, or -1 when the program did not end in time.
  int Stop() {
    int status = -1;
    if (!process_.Signal(SIGTERM) || !process_.Wait(kHarnessStopMs, &status)) return -1;
    return status;
  }
  pid_t pid() const { return process_.pid(); }

 private:
  std::string log_;
  ChildProcess process_;
};

// Rings with caller ID each time the program has set the modem up.
inline std::string RingingCallerTimeline(const std::string& number, const std::string& name) {
  return "after ready 500 ring\n"
         "after ready 500 cid DATE=0321 TIME=1405 NMBR=" + number + " NAME=\"" + name + "\"\n";
}

}  // namespace tarvolin::testing
