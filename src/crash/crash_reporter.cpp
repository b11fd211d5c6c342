// The reporter process: runs while the faulting process waits in its signal handler.
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "app/crash_dialog.h"
#include "crash/core_mail.h"
#include "crash/crash_handler.h"
#include "crash/crash_report.h"
#include "crash/crash_state.h"
#include "platform/fatal_signals.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tarvolin {

namespace {

// Frames shown per thread: enough for any real stack, short for a runaway recursion.
constexpr int kFramesPerThread = 64;
// Time given to gdb for the stacks and the core of a large process.
constexpr int kDebuggerLimitSeconds = 300;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory would make a core of many gigabytes.
constexpr bool kCanWriteCore = false;
#else
constexpr bool kCanWriteCore = true;
#endif
// A core holds the program's whole memory, the passwords of the notifications and the web
// view's sessions among it: written only when the user asked for one, and bounded.
constexpr const char* kCoreSetting = "Crash_Core_Dump";
constexpr const char* kCoreLimitSetting = "Crash_Core_Limit_MB";
constexpr uint32_t kCoreLimitDefaultMb = 256;
constexpr uint32_t kCoreLimitMaxMb = 65536;
constexpr const char* kStacksMarker = "-- Faulting thread --";

// The full path of a program found in PATH, "" when there is none.
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t end = dirs.find(':', from);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(from, end - from);
    from = end + 1;
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code error;
    const auto status = std::filesystem::status(candidate, error);
    constexpr auto kAnyExec = std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                              std::filesystem::perms::others_exec;
    if (!error && std::filesystem::is_regular_file(status) &&
        (status.permissions() & kAnyExec) != std::filesystem::perms::none)
      return candidate.string();
  }
  return "";
}

// Attaches gdb to the faulting process: the faulting thread's stack, every thread's stack,
// and a core file. Returns gdb's report from the first stack on.
std::string RunDebugger(const std::string& gdb, const FaultFacts& facts, const std::string& corePath) {
  const std::string frames = std::to_string(kFramesPerThread);
  std::vector<std::string> argv;
  // A debugger that hangs must not keep the faulting process waiting for good.
  const std::string limit = FindInPath("timeout");
  if (!limit.empty()) argv = {limit, "--kill-after=10", std::to_string(kDebuggerLimitSeconds)};
  argv.insert(argv.end(), {
      gdb, "-nx", "-batch", "-p", std::to_string(facts.pid),
      "-ex", "set pagination off",
      "-ex", "set width 0",
      // Select the thread that faulted, so its stack comes first and the core opens on it.
      "-ex", "python [t.switch() for t in gdb.selected_inferior().threads() if t.ptid[1] == " +
                 std::to_string(facts.tid) + "]",
      "-ex", std::string("echo \\n") + kStacksMarker + "\\n",
      "-ex", "bt " + frames,
      "-ex", "echo \\n-- All threads --\\n",
      "-ex", "thread apply all bt " + frames});
  if (!corePath.empty()) {
    argv.push_back("-ex");
    argv.push_back("generate-core-file " + corePath);
  }
  argv.push_back("-ex");
  argv.push_back("detach");
  std::string output;
  RunProgram(argv, &output);
  const size_t marker = output.find(kStacksMarker);
  return marker == std::string::npos ? output : output.substr(marker);
}

std::string JoinArguments(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

}  // namespace

int RunCrashReporter(int argc, char** argv) {
  OpenProgramLog(true);

  std::vector<std::string> words;
  std::vector<std::string> original;
  bool after_separator = false;
  for (int i = 2; i < argc; ++i) {
    if (!after_separator && std::strcmp(argv[i], "--") == 0) {
      after_separator = true;
    } else if (after_separator) {
      original.emplace_back(argv[i]);
    } else {
      words.emplace_back(argv[i]);
    }
  }
  FaultFacts facts;
  if (words.size() != kFaultFactCount || !ParseFaultFacts(words, &facts)) {
    Log("%s: %s needs the facts of a fault; it is not for use by hand.", kProductName, kCrashReportSwitch);
    CloseProgramLog();
    return 2;
  }

  const std::string folder = PrivateTempDirectory();
  CrashReportInfo info;
  info.facts = facts;
  info.application = ProcessExecutable(facts.pid);
  if (info.application.empty()) info.application = ProgramPath();
  const MachineFacts machine = ReadMachineFacts();
  info.machine = machine.machine;
  info.cpuFamily = machine.cpuFamily;
  info.processors = machine.processors;
  info.system = machine.system;
  info.release = machine.release;
  std::string maps;
  if (ReadWholeFile("/proc/" + std::to_string(facts.pid) + "/maps", &maps)) info.modules = ParseProcessMaps(maps);

  const bool core_wanted = GetDword(kCoreSetting, 0) != 0;
  uint32_t limit_mb = GetDword(kCoreLimitSetting, kCoreLimitDefaultMb);
  if (limit_mb == 0 || limit_mb > kCoreLimitMaxMb) limit_mb = kCoreLimitDefaultMb;
  const int64_t core_limit = static_cast<int64_t>(limit_mb) * 1024 * 1024;
  std::string report_path, core_path;
  if (!folder.empty()) {
    report_path = folder + kReportTextName;
    RemoveFile(folder + kReportCoreName);  // an old core must not pass for this crash's
    if (kCanWriteCore && core_wanted) core_path = folder + kReportCoreName;
  }
  if (!core_wanted) {
    info.coreNote = std::string(kCoreSetting) + " is 0 (a core file holds the program's memory, passwords "
                    "included; tarvolinctl set " + kCoreSetting + " 1 asks for one).";
  } else if (!kCanWriteCore) {
    info.coreNote = "a program built with AddressSanitizer writes none.";
  }
  const std::string gdb = FindInPath("gdb");
  info.debuggerFound = !gdb.empty();
  if (info.debuggerFound) {
    // gdb's writes of the core stop at the limit (a write beyond fails): a core that reached
    // it is cut short, and is removed below.
    FileSizeLimit bound(core_path.empty() ? -1 : core_limit);
    info.stacks = RunDebugger(gdb, facts, core_path);
  }
  if (!core_path.empty() && FileExists(core_path)) {
    const long long size = FileSize(core_path);
    if (size < 0 || size >= core_limit) {
      RemoveFile(core_path);
      info.coreNote = "the core would be larger than " + std::to_string(limit_mb) + " MB (" + kCoreLimitSetting + ").";
    } else {
      info.corePath = core_path;
      std::error_code error;  // the core holds the process's memory: for its owner only
      std::filesystem::permissions(core_path,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    }
  }

  const std::string text = FormatCrashReport(info);
  if (report_path.empty() || !WriteWholeFile(report_path, text, 0600)) {
    Log("%s crashed (signal %d, %s): the report could not be written to %s: %s", kProductName, facts.signal,
        SignalName(facts.signal).c_str(), folder.empty() ? "a private temporary folder" : report_path.c_str(),
        folder.empty() ? "there is none" : LastErrorText().c_str());
    report_path.clear();
  } else {
    Log("%s crashed (signal %d, %s): report written to %s%s%s", kProductName, facts.signal,
        SignalName(facts.signal).c_str(), report_path.c_str(), info.corePath.empty() ? "" : ", core file ",
        info.corePath.c_str());
  }

  CrashState state = folder.empty() ? CrashState{} : LoadCrashState(folder);
  ++state.crashCount;

  CrashDialogResult choice;  // without a dialog: "Ignore"
  CrashDialogPresenter* presenter = GetCrashDialogPresenter();
  // A display named but not reachable would end the dialog's toolkit at its start.
  if (presenter && HasDesktop()) {
    CrashDialogInfo dialog;
    dialog.title = CrashDialogTitle(state.crashCount);
    dialog.headline = CrashDialogHeadline();
    dialog.reportPath = report_path;
    dialog.corePath = info.corePath;
    dialog.reportText = report_path.empty() ? "" : text;
    dialog.crashCount = state.crashCount;
    if (presenter->ShowCrashDialog(dialog, &choice)) {
      if (!choice.saveCoreTo.empty() && !info.corePath.empty()) {
        std::error_code error;
        std::filesystem::copy_file(info.corePath, choice.saveCoreTo,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error)
          Log("%s: the core file could not be saved as %s: %s", kProductName, choice.saveCoreTo.c_str(),
              error.message().c_str());
      }
      if (choice.sendReport) {
        // The mail client reads the attachments after xdg-email has returned: they stay. The
        // memory goes along only when the user asked for it, compressed.
        const std::vector<std::string> files = PrepareCrashMail(folder, report_path, info.corePath, choice.sendCore,
                                                                static_cast<int64_t>(std::time(nullptr)));
        if (!StartDetached(CrashMailCommand(SupportMailAddress(), files)))
          Log("%s: xdg-email could not be started to mail the crash report.", kProductName);
      } else {
        if (!report_path.empty()) RemoveFile(report_path);
        if (!info.corePath.empty()) RemoveFile(info.corePath);
      }
    } else {
      choice = CrashDialogResult{};
    }
  }

  const StartMode mode = ChooseMode(JoinArguments(original));
  const bool desktop = mode == StartMode::kDesktop || mode == StartMode::kHandOver;
  if (mode == StartMode::kService) {
    Log("%s: the service ends; systemd starts it again.", kProductName);
  } else if (desktop && choice.verdict == CrashVerdict::kIgnore) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (RestartAllowed(state, now)) {
      RecordRestart(&state, now);
      std::vector<std::string> restart = {info.application};
      restart.insert(restart.end(), original.begin(), original.end());
      if (StartWhenProcessEnds(facts.pid, restart)) {
        Log("%s restarts (restart %d of at most %d within %d minutes).", kProductName, RecentRestarts(state, now),
            kRestartLimit, static_cast<int>(kRestartWindowSeconds / 60));
      } else {
        Log("%s: could not restart the program: %s", kProductName, LastErrorText().c_str());
      }
    } else {
      Log("%s crashed again after %d restarts within %d minutes; it gives up and is not restarted.",
          kProductName, kRestartLimit, static_cast<int>(kRestartWindowSeconds / 60));
    }
  }
  if (!folder.empty() && !SaveCrashState(folder, state))
    Log("%s: the crash count could not be kept in %s%s", kProductName, folder.c_str(), kCrashStateName);
  CloseProgramLog();
  return choice.verdict == CrashVerdict::kAbort ? 1 : 0;
}

}  // namespace tarvolin
