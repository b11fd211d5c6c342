// tarvolin-vmodem: a virtual voice modem on a pseudo-terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/termination_signals.h"
#include "vmodem_personality.h"
#include "vmodem_runner.h"
#include "vmodem_timeline.h"

namespace {

// Prints the synopsis with the names PersonalityNames() returns spliced into the --personality
// slot. It goes to stdout for --help and to stderr when an option is wrong.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: tarvolin-vmodem --personality %s [--link PATH] [--timeline FILE]\n"
               "                       [--log FILE] [--stdin] [--speed N] [--chip NAME] [--no-ident]\n"
               "                       [--late-results MS] [--split-writes SEED] [--xonxoff-default]\n"
               "                       [--record-end-without-result] [--autobaud-mutes-dle]\n"
               "                       [--cid after|before|none] [--give-up-after N]\n"
               "                       [--caller-hangup busy|dialtone|silence] [--no-line-reports]\n"
               "                       [--deadman MS] [--busy-every MS]\n"
               "\n"
               "Simulates a voice modem of the given family on a pseudo-terminal and prints the\n"
               "terminal's path as the first line of standard output.\n"
               "  --link PATH      also make PATH a symbolic link to the terminal\n"
               "  --timeline FILE  play the telephone line scripted in FILE (see README.md)\n"
               "  --log FILE       write a transcript of both directions to FILE\n"
               "  --stdin          read further timeline lines from standard input\n"
               "  --speed N        run the line's clock N times faster (timeline, voice data)\n"
               "  --chip NAME      v253 only: the +VSM list of a chip (rc56, md566x)\n"
               "  --no-ident       identification commands (ATIn, +GMI, +FMI, ...) answer ERROR\n"
               "  --late-results MS  final result codes come MS later, in a write of their own\n"
               "  --split-writes SEED  replies leave in pieces of random size\n"
               "  --xonxoff-default  XON/XOFF flow control until the host selects RTS/CTS\n"
               "  --record-end-without-result  a recording ends with DLE ETX only\n"
               "  --autobaud-mutes-dle  rockwell: no DLE events off-hook while #BDR is 0\n"
               "  --deadman MS     rockwell: the S30 timer, MS of host silence in command mode\n"
               "                   before #BDR=0 and #CLS=0 (default 60000; 0: off)\n"
               "  --busy-every MS  busy tone after a hang-up is reported every MS (default 4000)\n"
               "The line of a \"call\" action, unless the call says otherwise:\n"
               "  --cid after|before|none  caller ID 3 s after the first RING (default), 1 s\n"
               "                   before it, or none\n"
               "  --give-up-after N  an unanswered caller gives up after N rings (default 10)\n"
               "  --caller-hangup busy|dialtone|silence  what the line carries once the caller\n"
               "                   has hung up (default busy)\n"
               "  --no-line-reports  the modem reports no busy, dial tone, silence or quiet\n"
               "                   (DLE b, d, s, q): only the audio tells\n"
               "Ends on SIGINT, SIGTERM or SIGHUP.\n",
               tarvolin::vmodem::PersonalityNames().c_str());
}

}  // namespace

// Reads the options in order into RunnerOptions, where a repeated option overwrites the earlier
// value. Any bad or unknown option, or a missing --personality, ends with status 2 before anything
// is opened. A failure to set up signal handling gives 1; otherwise the result of RunVirtualModem
// is returned.
int main(int argc, char** argv) {
  using namespace tarvolin::vmodem;
  RunnerOptions options;
  std::string timelinePath;
  bool readStdin = false;
  std::string chip;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument by advancing i, so the loop does not read it again as an
    // option. It fails when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tarvolin-vmodem: %s needs a value\n", arg.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    // Scratch text for options that are checked before they are stored.
    std::string v;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--personality") {
      if (!value(&v)) return 2;
      // A null result means the name is unknown, which is reported below together with the valid
      // names.
      options.personality = FindPersonality(v);
      if (!options.personality) {
        std::fprintf(stderr, "tarvolin-vmodem: unknown personality \"%s\" (%s)\n", v.c_str(),
                     PersonalityNames().c_str());
        return 2;
      }
    } else if (arg == "--link") {
      if (!value(&options.link_path)) return 2;
    } else if (arg == "--timeline") {
      if (!value(&timelinePath)) return 2;
    } else if (arg == "--log") {
      if (!value(&options.log_path)) return 2;
    } else if (arg == "--speed") {
      if (!value(&v)) return 2;
      char* end = nullptr;
      const double speed = std::strtod(v.c_str(), &end);
      // All three checks are needed: an empty value, trailing characters ("2x" leaves end at 'x'),
      // and a value out of range. Written as !(a && b), the range test also rejects NaN, because
      // every comparison with NaN is false. For example, 0.05 and 101 both fail.
      if (v.empty() || *end != 0 || !(speed >= 0.1 && speed <= 100)) {
        std::fprintf(stderr, "tarvolin-vmodem: --speed takes a factor from 0.1 to 100\n");
        return 2;
      }
      options.speed = speed;
    } else if (arg == "--stdin") {
      readStdin = true;
    } else if (arg == "--chip") {
      if (!value(&chip)) return 2;
    } else if (arg == "--no-ident") {
      options.engine.no_ident = true;
    } else if (arg == "--xonxoff-default") {
      options.engine.xonxoff_default = true;
    } else if (arg == "--record-end-without-result") {
      options.engine.record_end_without_result = true;
    } else if (arg == "--autobaud-mutes-dle") {
      options.engine.autobaud_mutes_dle = true;
    } else if (arg == "--no-line-reports") {
      options.engine.line_reports = false;
    } else if (arg == "--cid") {
      if (!value(&v)) return 2;
      if (!ParseCidTiming(v, &options.calls.cid)) {
        std::fprintf(stderr, "tarvolin-vmodem: --cid takes after, before or none\n");
        return 2;
      }
    } else if (arg == "--caller-hangup") {
      if (!value(&v)) return 2;
      if (!ParseLineSignal(v, &options.calls.caller_hangup)) {
        std::fprintf(stderr, "tarvolin-vmodem: --caller-hangup takes busy, dialtone or silence\n");
        return 2;
      }
    } else if (arg == "--give-up-after") {
      if (!value(&v)) return 2;
      char* end = nullptr;
      // strtoul accepts a leading minus sign and wraps it, so "-1" becomes ULONG_MAX. The upper
      // bound of 1000 then rejects it.
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != 0 || n < 1 || n > 1000) {
        std::fprintf(stderr, "tarvolin-vmodem: --give-up-after takes a number of rings (1-1000)\n");
        return 2;
      }
      options.calls.rings = static_cast<uint32_t>(n);
    } else if (arg == "--deadman" || arg == "--busy-every") {
      if (!value(&v)) return 2;
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      // Only the dead-man timer may be 0, which the usage text describes as off. A busy report
      // period must be at least 500 ms.
      const unsigned long least = arg == "--deadman" ? 0 : 500;
      if (v.empty() || *end != 0 || n < least || n > 3600000) {
        std::fprintf(stderr, "tarvolin-vmodem: %s takes milliseconds (%lu-3600000)\n", arg.c_str(), least);
        return 2;
      }
      // The 3600000 upper bound fits both targets, the int64_t dead-man time and the uint32_t
      // report period.
      if (arg == "--deadman") options.engine.deadman_ms = static_cast<int64_t>(n);
      else options.engine.busy_report_ms = static_cast<uint32_t>(n);
    } else if (arg == "--late-results" || arg == "--split-writes") {
      if (!value(&v)) return 2;
      char* end = nullptr;
      // Both options share the range 0 to 60000. A split seed of 0 and a delay of 0 are accepted.
      unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != 0 || n > 60000) {
        std::fprintf(stderr, "tarvolin-vmodem: %s needs a number (0-60000)\n", arg.c_str());
        return 2;
      }
      if (arg == "--late-results") options.engine.late_results_ms = static_cast<uint32_t>(n);
      else options.split_seed = static_cast<uint32_t>(n);
    } else {
      std::fprintf(stderr, "tarvolin-vmodem: unknown option \"%s\"\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (!options.personality) {
    std::fprintf(stderr, "tarvolin-vmodem: --personality is required\n");
    Usage(stderr);
    return 2;
  }
  // A local copy lets ApplyChip change the chip list without touching the personality that
  // FindPersonality pointed to. It is declared here so that it lives until main returns, which
  // keeps the pointer stored in options valid during RunVirtualModem.
  Personality chipped;
  if (!chip.empty()) {
    chipped = *options.personality;
    if (!ApplyChip(chipped, chip)) {
      std::fprintf(stderr, "tarvolin-vmodem: unknown chip \"%s\" for %s (rc56, md566x on v253)\n", chip.c_str(),
                   options.personality->name);
      return 2;
    }
    options.personality = &chipped;
  }
  if (!timelinePath.empty()) {
    // Reads the whole file as bytes into one string, which ParseTimeline then parses in a single
    // pass.
    std::ifstream in(timelinePath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tarvolin-vmodem: cannot read %s\n", timelinePath.c_str());
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // Parse errors are fatal. The notes the parser leaves in the timeline are only printed as
    // warnings, and the run goes on.
    if (!ParseTimeline(text.str(), options.timeline, &error)) {
      std::fprintf(stderr, "tarvolin-vmodem: %s: %s\n", timelinePath.c_str(), error.c_str());
      return 2;
    }
    for (const std::string& note : options.timeline.notes)
      std::fprintf(stderr, "tarvolin-vmodem: %s: %s\n", timelinePath.c_str(), note.c_str());
  }
  // With --stdin, standard input (fd 0) becomes a further source of timeline lines while the modem
  // runs.
  if (readStdin) options.command_fd = 0;

  // Signal handling is set up before the terminal exists, so a SIGINT, SIGTERM or SIGHUP that
  // arrives during the run makes the descriptor handed to the runner readable. A negative value is
  // failure.
  const int stopFd = tarvolin::OpenTerminationSignals();
  if (stopFd < 0) {
    std::fprintf(stderr, "tarvolin-vmodem: cannot set up signal handling\n");
    return 1;
  }
  // The terminal's path is the first line of stdout. It is flushed at once because stdout is fully
  // buffered when it is a pipe, and a reader waiting for the path would otherwise stall.
  options.on_ready = [](const std::string& slave) {
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
  };
  std::string error;
  const int rc = RunVirtualModem(options, stopFd, &error);
  // The error text is printed only for a nonzero result.
  if (rc != 0) std::fprintf(stderr, "tarvolin-vmodem: %s\n", error.c_str());
  return rc;
}
