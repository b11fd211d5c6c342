/*
 * Installs a handler for five fatal signals that launches a prepared reporter program with the
 * fault's numbers and then lets the process die by the signal's default action.
 * InstallFatalSignalHandler builds the reporter's argv and envp once, with fixed buffers for the
 * numbers, and publishes them through an atomic pointer. OnFatalSignal only formats numbers into
 * those buffers, forks, lets the child trace this process and waits for it, on the alternate stack
 * that ThreadSignalStack provides. The rest are helpers: waiting for another process to end,
 * machine facts and a process's executable path.
 */
#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace tarvolin {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// Large enough for the handler's own frames, fork and execve.
constexpr size_t kSignalStackBytes = 64 * 1024;

// The reporter's command, made once at install time; the handler only writes the numbers.
struct ReporterCommand {
  std::string program;
  std::vector<std::string> words;  // argv without the fact slots
  // Six fixed slots that the handler overwrites in place. argv points into them, so nothing is
  // allocated at fault time.
  char facts[kFaultFactCount][32] = {};
  // Pointers into words and facts. words must not change after argv is built, or these pointers
  // would dangle.
  std::vector<char*> argv;
  std::vector<std::string> environment;
  // Pointers into environment, ended by a null entry as execve requires.
  std::vector<char*> envp;
};

std::unique_ptr<ReporterCommand>& CommandStorage() {
  // Allocated and never freed, so the command outlives static destruction at exit, when a fault on
  // another thread could still reach the handler.
  static auto* storage = new std::unique_ptr<ReporterCommand>();
  return *storage;
}

// What the handler reads. It switches to a new command before the old one is retired, so it always
// names a living command.
std::atomic<ReporterCommand*> active_command{nullptr};
// Filled only on the first install, so a later install never records this handler as the action to
// restore.
struct sigaction previous_actions[kFatalSignalCount];
bool installed = false;
// Set once a report starts, for all threads; any later fatal signal ends the process without a
// second report.
volatile sig_atomic_t reporting = 0;
volatile sig_atomic_t fault_in_handler = 0;
volatile sig_atomic_t linger_ms = 0;

// Called first in the handler, so a fault inside the handler takes the default action instead of
// re-entering it.
void ResetToDefault() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
}

// Ends the process by the signal's default action.
[[noreturn]] void DieBy(int sig) {
  ResetToDefault();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // A blocked signal would stay pending when raised, so it is unblocked first. The _exit below
  // runs only if raise returns.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Writes value as decimal (or as "0x" hex) into out; async-signal-safe.
void FormatNumber(char* out, size_t capacity, unsigned long long value, bool negative, bool hex) {
  // Digits are collected least significant first and copied back reversed, stopping one short of
  // capacity so the terminator always fits. Example: 255 with hex gives "0xff".
  char digits[24];
  int n = 0;
  const unsigned base = hex ? 16 : 10;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && n < static_cast<int>(sizeof digits));
  size_t at = 0;
  if (negative && at + 1 < capacity) out[at++] = '-';
  if (hex && at + 2 < capacity) {
    out[at++] = '0';
    out[at++] = 'x';
  }
  while (n > 0 && at + 1 < capacity) out[at++] = digits[--n];
  out[at] = '\0';
}

void FormatSigned(char* out, size_t capacity, long long value) {
  const bool negative = value < 0;
  // Negating through unsigned arithmetic also covers the lowest long long, whose magnitude has no
  // signed form. Example: -42 gives magnitude 42 and then "-42".
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  FormatNumber(out, capacity, magnitude, negative, false);
}

// Whether the faulting access was a read, a write or an instruction fetch, where the
// processor says so.
int AccessKind(int sig, const siginfo_t* info, const void* context) {
  // Only processor faults (positive si_code) of SIGSEGV or SIGBUS carry the page-fault error code.
  if ((sig != SIGSEGV && sig != SIGBUS) || info->si_code <= 0 || !context) return kAccessUnknown;
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  // In the x86-64 page-fault error code, bit 0x2 marks a write and bit 0x10 an instruction fetch;
  // a read sets neither.
  const unsigned long long error = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_ERR]);
  if (error & 0x10) return kAccessExecute;  // instruction fetch
  return (error & 0x2) ? kAccessWrite : kAccessRead;
#else
  return kAccessUnknown;
#endif
}

// The test fault inside the handler: a write through a null pointer that no sanitizer
// intercepts first.
__attribute__((noinline, no_sanitize("address", "undefined"))) void FaultOnPurpose() {
  // The two volatiles keep the compiler from removing the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  ResetToDefault();
  // A fault while a report is under way (in this handler or on another thread) ends the
  // process at once.
  if (reporting) DieBy(sig);
  reporting = 1;
  // The test fault comes after reporting is set, so the check above ends the process at once.
  if (fault_in_handler) FaultOnPurpose();
  ReporterCommand* command = active_command.load();
  if (!command) DieBy(sig);

  // Only faults raised by the processor carry an address.
  const bool has_address = info && info->si_code > 0 && sig != SIGABRT;
  // The slots are filled in the argv order the header gives. getpid, gettid and the formatters
  // allocate nothing.
  FormatSigned(command->facts[0], sizeof command->facts[0], getpid());
  FormatSigned(command->facts[1], sizeof command->facts[1], syscall(SYS_gettid));
  FormatSigned(command->facts[2], sizeof command->facts[2], sig);
  FormatSigned(command->facts[3], sizeof command->facts[3], info ? info->si_code : 0);
  FormatNumber(command->facts[4], sizeof command->facts[4],
               has_address ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, false, true);
  FormatSigned(command->facts[5], sizeof command->facts[5], info ? AccessKind(sig, info, context) : kAccessUnknown);

  // The reporter waits on the pipe until it may trace this process.
  int gate[2] = {-1, -1};
  // Without the pipe, the reporter starts at once instead of waiting for the ptrace grant.
  if (pipe2(gate, O_CLOEXEC) != 0) gate[0] = gate[1] = -1;
  // _Fork runs no atfork handlers, which must not run inside a signal handler.
  const pid_t child = _Fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the handler's blocked mask; clearing it lets the reporter receive signals
    // normally.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (gate[0] >= 0) {
      close(gate[1]);
      char byte;
      // The read sees end of input once the parent closes its write end, which happens only after
      // PR_SET_PTRACER.
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    execve(command->program.c_str(), command->argv.data(), command->envp.data());
    _exit(127);
  }
  // Under Yama's restricted ptrace scope only an ancestor may trace a process; this grant lets the
  // reporter child attach.
  if (child > 0) prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  if (gate[0] >= 0) {
    close(gate[0]);
    close(gate[1]);
  }
  if (child > 0) {
    int status = 0;
    // The process stays stopped in the handler, and its memory stays intact, while the reporter
    // inspects it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (linger_ms > 0) {
    // Example: 1500 ms gives 1 second and 500000000 nanoseconds.
    timespec pause{linger_ms / 1000, (linger_ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {
    }
  }
  DieBy(sig);
}

// The installing thread's alternate stack, kept for the life of the process.
std::unique_ptr<ThreadSignalStack>& InstallingThreadStack() {
  static auto* stack = new std::unique_ptr<ThreadSignalStack>();
  return *stack;
}

}  // namespace

bool InstallFatalSignalHandler(const std::string& program, const std::vector<std::string>& leading,
                               const std::vector<std::string>& trailing) {
  auto command = std::make_unique<ReporterCommand>();
  command->program = program;
  command->words.push_back(program);
  command->words.insert(command->words.end(), leading.begin(), leading.end());
  // Index where the six fact pointers go: after the program and the leading words. With leading
  // {"-v"} and trailing {"x"}, argv becomes program, -v, the six facts, x, null.
  const size_t facts_at = command->words.size();
  command->words.insert(command->words.end(), trailing.begin(), trailing.end());
  for (size_t i = 0; i < command->words.size(); ++i) {
    if (i == facts_at) {
      for (auto& fact : command->facts) command->argv.push_back(fact);
    }
    command->argv.push_back(command->words[i].data());
  }
  // With no trailing words the loop never reaches facts_at, so the facts are appended here.
  if (facts_at == command->words.size()) {
    for (auto& fact : command->facts) command->argv.push_back(fact);
  }
  command->argv.push_back(nullptr);
  // The environment is copied now because the handler must not allocate or read environ.
  for (char** e = environ; e && *e; ++e) command->environment.emplace_back(*e);
  for (std::string& e : command->environment) command->envp.push_back(e.data());
  command->envp.push_back(nullptr);

  if (!InstallingThreadStack()) InstallingThreadStack() = std::make_unique<ThreadSignalStack>();

  // The reporter writes a core when the user asked for one; the kernel's own core of the
  // ending process would be a second, unbounded copy of its memory (passwords included).
  struct rlimit core {};
  if (getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }

  // Published before the old command moves to retired, so the pointer never names a freed command.
  active_command.store(command.get());
  // The previous command stays alive: a handler on another thread may be using it.
  static auto* retired = new std::vector<std::unique_ptr<ReporterCommand>>();
  if (CommandStorage()) retired->push_back(std::move(CommandStorage()));
  CommandStorage() = std::move(command);

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // The mask holds the other fatal signals on this thread while the handler runs.
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  bool ok = true;
  for (int i = 0; i < kFatalSignalCount; ++i) {
    struct sigaction* keep = installed ? nullptr : &previous_actions[i];
    if (sigaction(kFatalSignals[i], &action, keep) != 0) ok = false;
  }
  installed = true;
  return ok;
}

void RemoveFatalSignalHandler() {
  if (!installed) return;
  // Restores the actions saved at the first install; the command and the stacks stay allocated.
  for (int i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
  installed = false;
}

void SetFaultInFatalHandlerForTesting() { fault_in_handler = 1; }
void SetLingerInFatalHandlerForTesting(unsigned ms) { linger_ms = static_cast<sig_atomic_t>(ms); }

ThreadSignalStack::ThreadSignalStack() {
  size_ = kSignalStackBytes;
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  // On failure the object stays inactive and gives the thread no alternate stack.
  if (memory == MAP_FAILED) return;
  memory_ = memory;
  stack_t stack{};
  stack.ss_sp = memory_;
  stack.ss_size = size_;
  stack.ss_flags = 0;
  active_ = sigaltstack(&stack, nullptr) == 0;
}

ThreadSignalStack::~ThreadSignalStack() {
  if (!memory_) return;
  if (active_) {
    stack_t current{};
    // The stack is turned off only if it is still this one and not in use, so a stack installed
    // later, or a running handler, keeps its stack.
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_ && !(current.ss_flags & SS_ONSTACK)) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
  }
  munmap(memory_, size_);
}

namespace {

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // A missing stat file means the process is gone.
  if (!std::getline(stat, text)) return true;
  // The command name in parentheses may itself contain ')', so the last one is searched for. The
  // state letter follows it after one space.
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' ||
         text[paren + 2] == 'X';
}

void WaitForProcessEnd(pid_t pid) {
  // A pidfd polls readable once the process has ended. Without pidfd support, the /proc state is
  // checked every 100 ms.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    close(fd);
    return;
  }
  while (!ProcessEnded(pid)) usleep(100000);
}

}  // namespace

bool StartWhenProcessEnds(pid_t pid, const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // Built before fork, so the child only waits and execs.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t waiter = fork();
  if (waiter < 0) return false;
  if (waiter == 0) {
    // A new session detaches the waiter from the caller's terminal and process group.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    WaitForProcessEnd(pid);
    // execve does not search PATH, hence argv[0] must be a full path.
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  return true;
}

MachineFacts ReadMachineFacts() {
  MachineFacts facts;
  struct utsname name {};
  if (uname(&name) == 0) {
    facts.machine = name.machine;
    facts.system = name.sysname;
    facts.release = name.release;
    facts.version = name.version;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to 1 when sysconf cannot tell.
  facts.processors = online > 0 ? static_cast<int>(online) : 1;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Only the first "cpu family" line is read.
    if (line.rfind("cpu family", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) facts.cpuFamily = std::atoi(line.c_str() + colon + 1);
    break;
  }
  return facts;
}

std::string ProcessExecutable(pid_t pid) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no terminating null, so the returned length bounds the string.
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace tarvolin
