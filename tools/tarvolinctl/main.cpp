// tarvolinctl: administration of a Tarvolin installation without a desktop.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "behaviour/remote_access.h"
#include "core/program_log.h"
#include "core/secret_hash.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/text.h"
#include "modem/command_engine.h"
#include "modem/modem_port.h"
#include "modem/port_settings.h"
#include "devices/device_worker.h"
#include "notifications/mail.h"
#include "notifications/notify_settings.h"
#include "platform/paths.h"
#include "platform/permission.h"
#include "records/caller_log.h"
#include "screening/call_statistics.h"
#include "screening/call_screening.h"
#include "screening/screen_list.h"
#include "web/web_password.h"
#include "ports.h"

namespace tarvolin {
namespace {

// Wrong or missing arguments end with this code, so a caller can tell them apart from a command
// that ran and failed, which returns 1.
constexpr int kUsageError = 2;

// Printed to stdout for -h, --help and help, and to stderr after bad arguments; the last line
// names the store path that SettingsStorePath gives now, so it follows TARVOLIN_HOME.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: tarvolinctl COMMAND [ARGUMENTS]\n"
               "\n"
               "  init                       create the settings store\n"
               "  get NAME                   print a setting\n"
               "  set NAME NUMBER            store a number (decimal, or hexadecimal with 0x)\n"
               "  set NAME --string TEXT     store a text\n"
               "  set NAME --hex HEXBYTES    store binary bytes, e.g. 0a1b2c\n"
               "  list                       print every stored setting, then what each port does\n"
               "  delete NAME                delete a setting\n"
               "  ports [--verbose] [PATH...] list the serial devices (and PATHs), probe the free ones and\n"
               "                             print which are voice modems and how to use one\n"
               "  detect COMn [--verbose]    find out which modem command set fits the modem on a port\n"
               "                             (--verbose: also each command and reply)\n"
               "  log                        print the caller log, oldest call first (with each call's outcome)\n"
               "  web-password               set the web view's password (read from standard input)\n"
               "  remote-pin                 set the PIN of remote access by phone, 4 to 10 digits (read\n"
               "                             from standard input; kept only as a hash)\n"
               "  remote-pin --off           turn remote access by phone off\n"
               "  greeting FILE              keep a sound file (WAVE or any format libsndfile reads) as the\n"
               "                             own greeting of the shipped behaviours\n"
               "  greeting --built-in        go back to the built-in greeting\n"
               "  block NUMBER [COMMENT]     put a number, a prefix (1900*), P or O on the block list\n"
               "  permit NUMBER [COMMENT]    put it on the permit list (it always passes)\n"
               "  unblock NUMBER             take it off the block and the permit list\n"
               "  block                      print both lists and the blocked calls per day\n"
               "  stats                      calls, messages, missed and blocked calls per day and month,\n"
               "                             the top callers and the blocked calls per rule\n"
               "  set-secret NAME            store a password read from standard input (not shown)\n"
               "  notify-spool               list the mails waiting in the spool, with their last error\n"
               "  notify-test-mail           send a test mail with the Notify_Mail_* settings\n"
               "\n"
               "Passwords (names ending in _Password) are shown as ******** by list and get."
               "\n"
               "Ports: COMn_enabled, COMn_device, COMn_behaviour (empty: answering-machine),\n"
               "COMn_rings (the ring at which a call is answered, 1 to 15, default 4),\n"
               "COMn_fax_behaviour (the behaviour for fax and data callers; empty: hang up).\n"
               "The store is %s (TARVOLIN_HOME chooses another installation).\n",
               SettingsStorePath().c_str());
}

// A number as the usage gives it: decimal digits, or 0x and hexadecimal digits. A leading
// zero does not make it octal; signs, blanks and anything after the digits are refused.
bool ParseNumber(const std::string& text, uint32_t* value) {
  // Examples: "42" gives 42, "0x1F" gives 31, and "010" gives 10. "0x" alone keeps base 10 because
  // the prefix test needs more than two characters, and then fails on the 'x'.
  int base = 10;
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  if (digits.empty()) return false;
  // Every character is checked before strtoull, because strtoull would accept leading blanks, a
  // sign or an embedded 0x on its own.
  for (char c : digits) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  // errno is cleared so that an ERANGE from a very long digit run can be told apart from an older
  // error. Values above 4294967295, such as "4294967296", are refused rather than cut to 32 bits.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Turns pairs of hexadecimal digits into bytes, e.g. "0a1b" into the bytes 0x0a and 0x1b. An empty
// or odd-length text is refused before *bytes is touched.
bool ParseHex(const std::string& text, std::string* bytes) {
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    // strtol alone would accept a pair such as " a" or "+a". The isxdigit test on the first
    // character refuses these, and *end refuses a bad second character. In "0x", strtol stops at
    // the 'x'.
    long v = std::strtol(pair, &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    bytes->push_back(static_cast<char>(v));
  }
  return true;
}

// Two lowercase digits per byte, e.g. the bytes 0x0a and 0xff give "0aff". Used for binary values
// and for anything Show cannot show as a number or text.
std::string Hex(const std::string& data) {
  std::string out;
  char buf[3];
  for (unsigned char c : data) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::string Show(const StoredValue& v) {
  // The secret test comes first, so a password is masked whatever its stored type is.
  if (notify::IsSecretSetting(v.name)) return notify::kSecretMask;
  // A number is shown as one only when it has exactly 4 bytes, read with the lowest byte first:
  // the bytes 04 01 00 00 give 4 + 256 = 260. Other sizes fall through to the hexadecimal form.
  if (v.type == kSettingNumber && v.data.size() == 4) {
    auto* p = reinterpret_cast<const unsigned char*>(v.data.data());
    // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more cannot
    // overflow a signed int.
    uint32_t n = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    return std::to_string(n);
  }
  // Building the string from c_str() keeps only the text up to the first zero byte in the stored
  // data.
  if (v.type == kSettingString) return std::string(v.data.c_str());
  return Hex(v.data);
}

const char* TypeName(int type) {
  switch (type) {
    case kSettingString: return "string";
    case kSettingNumber: return "number";
    case kSettingBinary: return "binary";
    default: return "unknown";
  }
}

// When this user may not reach path (write: nor change it), says so with what to do and
// returns true; false when permission is not the problem.
bool ReportPermission(const std::string& path, bool write, const char* what) {
  // PathAccessError tests what this user may do on the path. Any error other than a permission
  // error leaves the reporting to the caller.
  const int err = PathAccessError(path, write);
  if (!IsPermissionError(err)) return false;
  std::fprintf(stderr, "tarvolinctl: permission denied: you may not %s %s. %s\n", write ? "change" : "read",
               what, PermissionAdvice(path).c_str());
  return true;
}

// Used both before reading the store (write false) and after a failed write or create (write
// true), to add the permission advice when that is the cause.
bool ReportStorePermission(bool write) {
  return ReportPermission(SettingsStorePath(), write, ("the settings store " + SettingsStorePath()).c_str());
}

// Checks readability first, so a denied store gets the permission advice instead of one of the
// state messages below. Callers go on only when this returns true.
bool RequireStore() {
  if (ReportStorePermission(false)) return false;
  std::string reason;
  switch (CheckSettingsStore(&reason)) {
    case SettingsStoreState::kReady:
      return true;
    case SettingsStoreState::kMissing:
      std::fprintf(stderr, "tarvolinctl: no usable settings store at %s; run 'tarvolinctl init' first\n",
                   SettingsStorePath().c_str());
      return false;
    case SettingsStoreState::kLocked:
      std::fprintf(stderr, "tarvolinctl: %s; try again when that program is done\n", reason.c_str());
      return false;
    // An unusable store leaves the switch and is reported with the reason alone, without advice.
    case SettingsStoreState::kUnusable:
      break;
  }
  std::fprintf(stderr, "tarvolinctl: %s\n", reason.c_str());
  return false;
}

// Looks a setting up by name (without regard to case). False with a message printed when
// the store cannot be read; otherwise *found tells whether it is stored.
bool Find(const std::string& name, StoredValue* out, bool* found) {
  *found = false;
  // Reads every stored value and scans them, comparing names with SameSettingName. The first match
  // wins.
  std::vector<StoredValue> all;
  std::string error;
  if (!ListSettings(&all, &error)) {
    std::fprintf(stderr, "tarvolinctl: %s\n", error.c_str());
    return false;
  }
  for (auto& v : all) {
    if (SameSettingName(v.name, name)) {
      *out = v;
      *found = true;
      break;
    }
  }
  return true;
}

// The spelling under which a setting is written: the table's for a setting of the program's
// or the notifications' table, else the name as given.
std::string CanonicalName(const std::string& name) {
  // The program's table is asked before the notifications' table, so a name known to both is
  // written in the program table's spelling.
  if (const SettingDefinition* d = FindSetting(name)) return d->name;
  if (const notify::NotifySettingDefinition* n = notify::FindNotifySetting(name)) return n->name;
  return name;
}

// Reports a write the store did not take.
int WriteFailed(const std::string& name, const std::string& error) {
  // After the message, the store is checked for write permission. Its result is not used, because
  // 1 is returned either way, but it prints advice when permission was the cause.
  std::fprintf(stderr, "tarvolinctl: could not change %s: %s\n", name.c_str(), error.c_str());
  ReportStorePermission(true);
  return 1;
}

// Scores every modem command set against the modem on the port, as the program does when a
// port names no modem type, and prints the detected type. The port must not be in use.
int Detect(const std::string& portName, bool verbose) {
  // The text after "COM" must be plain digits. ParseNumber alone would also accept "COM0x2" as
  // port 2, and find_first_not_of refuses that. "com3" passes as port 3, while "COM0" and "COM65"
  // fail the range 1 to 64.
  uint32_t number = 0;
  if (strncasecmp(portName.c_str(), "COM", 3) != 0 || !ParseNumber(portName.substr(3), &number) ||
      portName.find_first_not_of("0123456789", 3) != std::string::npos || number < 1 || number > 64) {
    std::fprintf(stderr, "tarvolinctl: \"%s\" is not a port name such as COM1\n", portName.c_str());
    return kUsageError;
  }
  auto settings = LoadPortSettings(static_cast<int>(number));
  // true sends the program log to stderr, as the comment beside it says, so the tries appear while
  // detection runs.
  OpenProgramLog(true);  // what was tried and found goes to stderr as it happens
  SetProgramLogVerbose(verbose);  // and with --verbose each command and reply
  std::string error;
  std::unique_ptr<ModemPort> port = OpenModemPort(settings.get(), nullptr, &error);
  if (!port) {
    std::fprintf(stderr, "tarvolinctl: cannot open %s (%s): %s\n", settings->port_name.c_str(),
                 settings->device.c_str(), error.c_str());
    return 1;
  }
  std::string type;
  int score = DetectModemType(port.get(), &type);
  // The port is released before the result is printed, so it is no longer held by this process
  // once the type is known.
  port.reset();
  // A score below 1 means that no command set fitted. Any positive score counts as a detected
  // type.
  if (score < 1) {
    std::fprintf(stderr, "tarvolinctl: no modem command set fits the modem on %s\n",
                 settings->port_name.c_str());
    return 1;
  }
  std::printf("%s\n", type.c_str());
  return 0;
}

// What each port will do with a call: enabled or not, its device, modem type, behaviour (the
// shipped answering machine when none is chosen) and the ring at which it answers.
void PrintPorts() {
  // Only COM1 to COM4 are printed, each from LoadPortSettings, so settings that are not stored
  // show their defaults.
  for (int n = 1; n <= 4; ++n) {
    std::unique_ptr<PortSettings> p = LoadPortSettings(n);
    const std::string behaviour = p->behaviour.empty() ? std::string(kDefaultBehaviour) + " (default)" : p->behaviour;
    std::printf("# %s: %s, device %s, modem %s, behaviour %s, answers at ring %u\n", p->port_name.c_str(),
                p->enabled ? "enabled" : "disabled", p->device.c_str(),
                p->modem_type.empty() ? "detected when the port opens" : p->modem_type.c_str(), behaviour.c_str(),
                p->rings);
  }
}

// "COMn_rings" takes 1 to 15; true when the name is another setting or the value fits.
bool CheckRingsValue(const std::string& name, uint32_t value) {
  // The suffix from the first underscore must be "_rings" and the first three characters "COM".
  // "COM2_rings" is checked, while "COM2_x_rings" or "Volume" pass unchecked. For COM2_rings, 0
  // and 16 are refused when kMaxAnswerRing is 15.
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos || !SameSettingName(std::string_view(name).substr(underscore), "_rings") ||
      !SameSettingName(std::string_view(name).substr(0, 3), "COM"))
    return true;
  if (value >= 1 && value <= kMaxAnswerRing) return true;
  std::fprintf(stderr, "tarvolinctl: %s is the ring at which the port answers: 1 to %u\n", name.c_str(),
               kMaxAnswerRing);
  return false;
}

// A field of the caller log for the terminal: control characters (they come from the
// telephone line), C1 controls and bytes that are not UTF-8 are shown as \xNN instead of
// reaching the terminal.
std::string Printable(const std::string& text) { return PrintableText(text, true); }

// Prints every entry of the caller log: date, time, direction, device, number, name, keys,
// recordings and how the call ended, separated by tabs.
int PrintCallerLog() {
  // The permission check comes before the existence check, so a log this user cannot reach is
  // reported with the permission advice.
  const std::string path = GetDataDirectory(kCallerLogFileName);
  if (ReportPermission(path, false, ("the caller log " + path).c_str())) return 1;
  if (!FileExists(path)) {
    std::fprintf(stderr, "tarvolinctl: no caller log at %s\n", path.c_str());
    return 1;
  }
  // Date and time are printed as read. Every other text field goes through Printable, because it
  // can hold bytes from the line.
  for (const CallerLogEntry& e : LoadCallerLog(path, {})) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", e.date.c_str(), e.time.c_str(), e.incoming ? "in" : "out",
                Printable(e.device).c_str(), Printable(e.number).c_str(), Printable(e.name).c_str(),
                Printable(e.keys).c_str(), Printable(e.recordings).c_str(), CallOutcomeName(e.outcome));
  }
  return 0;
}

// A number of fewer than 5 digits matches only a caller number that is exactly the same (the
// lists match the ends of longer numbers only from 5 digits on): almost never what was meant.
void WarnShortNumber(const std::string& pattern) {
  // Only pure digit runs of 1 to 4 characters warn. "112" warns and suggests "112*", while
  // "1900*", "P" and "12345" pass silently.
  if (pattern.empty() || pattern.size() >= 5 || pattern.find_first_not_of("0123456789") != std::string::npos) return;
  std::fprintf(stderr,
               "tarvolinctl: warning: %s has fewer than 5 digits and matches only a caller number that is "
               "exactly %s, which callers almost never have; for every number that starts with %s, use the "
               "prefix %s*\n",
               pattern.c_str(), pattern.c_str(), pattern.c_str(), pattern.c_str());
}

// The screening lists: block, permit or unblock a number, or print the lists (block alone).
int Screen(const std::string& command, const std::string& number, const std::string& comment) {
  // Both lists are opened in every case: printing needs both, and every change touches the other
  // list too.
  ScreenList block(GetDataDirectory(kBlockListFileName));
  ScreenList permit(GetDataDirectory(kPermitListFileName));
  // An empty number is the listing form. It shows the block list, then the permit list, then the
  // blocked calls per day counted from the caller log.
  if (number.empty()) {
    for (ScreenList* list : {&block, &permit}) {
      std::printf("%s:\n", list->Path().c_str());
      for (const ScreenEntry& e : list->Entries())
        std::printf("  %s%s%s\n", e.pattern.c_str(), e.comment.empty() ? "" : "  # ", e.comment.c_str());
    }
    std::printf("blocked calls per day:\n");
    for (const auto& [day, count] : BlockedCallsPerDay(GetDataDirectory(kCallerLogFileName)))
      std::printf("  %s %d\n", day.c_str(), count);
    return 0;
  }
  std::string error;
  bool removed = false;
  // A number goes on one list only: blocking takes it off the permit list (which would
  // otherwise win), permitting off the block list.
  bool ok = true;
  if (command == "block") {
    // && stops after a failed removal, so a number is never added while it may still be on the
    // other list. error then holds the message of the step that failed.
    ok = permit.Remove(number, &removed, &error) && block.Add(number, comment, &error);
  } else if (command == "permit") {
    ok = block.Remove(number, &removed, &error) && permit.Add(number, comment, &error);
  } else {
    // unblock removes from both lists even when the first removal already found the number, and
    // reports "neither" only when both removals succeeded and found nothing.
    bool also = false;
    ok = block.Remove(number, &removed, &error) && permit.Remove(number, &also, &error);
    removed = removed || also;
    if (ok && !removed) std::printf("%s is on neither list\n", NormalizeScreenPattern(number).c_str());
  }
  if (!ok) {
    std::fprintf(stderr, "tarvolinctl: %s\n", error.c_str());
    return 1;
  }
  // The warning is based on the normalized pattern, the same text the lists compare with, and it
  // comes only after the change was stored.
  if (command != "unblock") WarnShortNumber(NormalizeScreenPattern(number));
  return 0;
}

// The notification commands: a password from standard input, the mail spool, a test mail.
int NotifyCommand(const std::vector<std::string>& args) {
  // args[0] is always set here, because Main returns early when args is empty and calls this only
  // for the three notification commands.
  const std::string& command = args[0];
  if (command == "set-secret") {
    if (args.size() != 2) {
      Usage(stderr);
      return kUsageError;
    }
    if (!RequireStore()) return 1;
    std::string secret;
    // The prompt appears only on a terminal, so piped input produces no stray text. Bytes are read
    // up to the first newline or end of input, and an empty line stores an empty text.
    if (isatty(STDIN_FILENO)) std::fprintf(stderr, "%s: ", args[1].c_str());
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') secret.push_back(static_cast<char>(c));
    std::string error;
    const std::string name = CanonicalName(args[1]);
    if (!SetString(name.c_str(), secret, &error)) return WriteFailed(name, error);
    return 0;
  }
  // notify-spool and notify-test-mail take no arguments.
  if (args.size() != 1) {
    Usage(stderr);
    return kUsageError;
  }
  if (!RequireStore()) return 1;
  if (command == "notify-spool") {
    // Each spooled mail is printed with its id, number of tries, subject and last error. Subject
    // and error go through Printable, since they can hold any bytes.
    for (const notify::SpooledMail& m : notify::LoadSpool(notify::SpoolFolder()))
      std::printf("%s\t%d tries\t%s\t%s\n", m.id.c_str(), m.tries, Printable(m.subject).c_str(),
                  Printable(m.last_error).c_str());
    return 0;
  }
  // true sends the mail exchange to stderr, so a failed send can be followed there.
  OpenProgramLog(true);
  notify::MailServer server = notify::MailServerFromSettings();
  notify::MailContent content{"Test mail from Tarvolin", "Mail from Tarvolin reaches you.\r\n", {}};
  notify::SpooledMail mail;
  std::string error;
  // The test mail is spooled into its own folder under the private temp directory, apart from the
  // real spool that notify-spool lists, and then sent once.
  const std::string folder = PrivateTempDirectory() + "mail-test/";
  if (!notify::SpoolMail(folder, content, &mail, &error) || !notify::SendMail(server, mail, &error)) {
    std::fprintf(stderr, "tarvolinctl: the test mail was not sent: %s\n", error.c_str());
    // The spool entry is removed whether the send fails or succeeds, so a test mail is never left
    // to be sent again.
    notify::RemoveSpoolEntry(mail);
    return 1;
  }
  notify::RemoveSpoolEntry(mail);
  std::printf("test mail sent to %zu recipient(s)\n", server.to.size());
  return 0;
}

int Main(int argc, char** argv) {
  // The store and what it names are for root and the group tarvolin only.
  umask(027);
  // args leaves out the program name, so args[0] is the command. The argc tests further down count
  // the program name and are one higher than args.size().
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return kUsageError;
  }
  const std::string& command = args[0];
  if (command == "-h" || command == "--help" || command == "help") {
    Usage(stdout);
    return 0;
  }
  // init needs no existing store. On success it prints the port summary, so the defaults of a new
  // installation are visible at once.
  if (command == "init") {
    std::string error;
    if (!CreateSettingsStore(&error)) {
      const std::string store = SettingsStorePath();
      // The folder is the store path up to and including its last '/', e.g. "a/b/store" gives
      // "a/b/". A path without '/' gives npos + 1 = 0 and an empty folder, which is skipped.
      const std::string folder = store.substr(0, store.find_last_of('/') + 1);
      if (ReportStorePermission(true) ||
          (!folder.empty() && ReportPermission(folder, true, ("the folder " + folder).c_str())))
        return 1;
      std::fprintf(stderr, "tarvolinctl: could not create %s: %s\n", SettingsStorePath().c_str(),
                   error.c_str());
      return 1;
    }
    std::printf("settings store ready: %s\n", SettingsStorePath().c_str());
    PrintPorts();
    return 0;
  }
  if (command == "list") {
    if (args.size() != 1) {
      Usage(stderr);
      return kUsageError;
    }
    if (!RequireStore()) return 1;
    std::vector<StoredValue> all;
    std::string error;
    if (!ListSettings(&all, &error)) {
      std::fprintf(stderr, "tarvolinctl: %s\n", error.c_str());
      return 1;
    }
    // Each line holds name, type and shown value separated by tabs, with passwords masked by Show.
    for (const auto& v : all) std::printf("%s\t%s\t%s\n", v.name.c_str(), TypeName(v.type), Show(v).c_str());
    PrintPorts();
    return 0;
  }
  if (command == "get" || command == "delete") {
    if (args.size() != 2) {
      Usage(stderr);
      return kUsageError;
    }
    if (!RequireStore()) return 1;
    StoredValue v;
    bool found = false;
    if (!Find(args[1], &v, &found)) return 1;
    // A setting that is not stored can still be read: get prints the default of a number in the
    // program's table, or of a notification setting that is not secret. delete and other names
    // report "not stored" and return 1.
    if (!found) {
      const SettingDefinition* d = FindSetting(args[1]);
      if (command == "get" && d && d->type == kSettingNumber) {
        std::printf("%u\n", d->number_default);
        // The default goes to stdout and the note to stderr, so a script reading stdout sees only
        // the value.
        std::fprintf(stderr, "tarvolinctl: %s is not stored; this is its default\n", args[1].c_str());
        return 0;
      }
      const notify::NotifySettingDefinition* n = notify::FindNotifySetting(args[1]);
      if (command == "get" && n && !n->secret) {
        if (n->type == kSettingNumber) std::printf("%u\n", n->number_default);
        else std::printf("%s\n", n->text_default);
        std::fprintf(stderr, "tarvolinctl: %s is not stored; this is its default\n", args[1].c_str());
        return 0;
      }
      std::fprintf(stderr, "tarvolinctl: %s is not stored\n", args[1].c_str());
      return 1;
    }
    if (command == "get") {
      std::printf("%s\n", Show(v).c_str());
      return 0;
    }
    std::string error;
    // delete writes no data under the name and type as stored, using the stored spelling rather
    // than the one typed.
    if (!WriteValue(v.name.c_str(), nullptr, 0, v.type, &error)) return WriteFailed(v.name, error);
    return 0;
  }
  if (command == "set") {
    // Three arguments store a number; four arguments take --string or --hex. "set X --string" with
    // no text is therefore parsed as a number and refused.
    if (args.size() != 3 && args.size() != 4) {
      Usage(stderr);
      return kUsageError;
    }
    const std::string name = CanonicalName(args[1]);
    if (name.empty()) {
      std::fprintf(stderr, "tarvolinctl: a setting needs a name\n");
      return kUsageError;
    }
    // Both the plain PIN name and the hash setting are refused, compared without regard to case,
    // so a PIN is stored only through remote-pin.
    if (strcasecmp(name.c_str(), "Remote_Pin") == 0 || strcasecmp(name.c_str(), kRemotePinHashSetting) == 0) {
      std::fprintf(stderr, "tarvolinctl: the PIN is kept only as a hash: echo PIN | tarvolinctl remote-pin\n");
      return kUsageError;
    }
    std::string error;
    if (args.size() == 3) {
      uint32_t n = 0;
      // The value is checked before RequireStore, so bad input is reported as a usage error even
      // when the store is missing.
      if (!ParseNumber(args[2], &n)) {
        std::fprintf(stderr, "tarvolinctl: \"%s\" is not a number from 0 to 4294967295 "
                     "(use --string for a text)\n", args[2].c_str());
        return kUsageError;
      }
      if (!CheckRingsValue(name, n)) return kUsageError;
      if (!RequireStore()) return 1;
      if (!SetDword(name.c_str(), n, &error)) return WriteFailed(name, error);
    } else if (args[2] == "--string") {
      if (!RequireStore()) return 1;
      if (!SetString(name.c_str(), args[3], &error)) return WriteFailed(name, error);
    } else if (args[2] == "--hex") {
      std::string bytes;
      if (!ParseHex(args[3], &bytes)) {
        std::fprintf(stderr, "tarvolinctl: \"%s\" is not an even number of hexadecimal digits\n",
                     args[3].c_str());
        return kUsageError;
      }
      if (!RequireStore()) return 1;
      if (!WriteValue(name.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), kSettingBinary,
                      &error))
        return WriteFailed(name, error);
    } else {
      Usage(stderr);
      return kUsageError;
    }
    // The write is read back by name. A write that reported success but left nothing stored still
    // fails with 1.
    StoredValue check;
    bool found = false;
    if (!Find(name, &check, &found)) return 1;
    if (!found) {
      std::fprintf(stderr, "tarvolinctl: could not write %s to %s\n", name.c_str(),
                   SettingsStorePath().c_str());
      return 1;
    }
    return 0;
  }
  // argc == 2 means web-password with no further argument. Extra arguments fall through to
  // "unknown command".
  if (command == "web-password" && argc == 2) {
    // One line from standard input, so that the password shows in no process list.
    std::string password;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) password.push_back(static_cast<char>(c));
    // A trailing carriage return from CRLF input is dropped, so it never becomes part of the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::string error;
    if (!SetWebPassword(password, &error)) {
      std::fprintf(stderr, "tarvolinctl: %s\n", error.c_str());
      return 1;
    }
    std::printf("The web view's password is set; restart tarvolin to let other computers in.\n");
    return 0;
  }
  // Either no argument, with the PIN read from standard input, or exactly --off, which leaves pin
  // empty.
  if (command == "remote-pin" && (argc == 2 || (argc == 3 && std::string(argv[2]) == "--off"))) {
    if (!RequireStore()) return 1;
    std::string pin;
    if (argc == 2) {
      // One line from standard input, so that the PIN shows in no process list.
      for (int c; (c = std::getchar()) != EOF && c != '\n';) pin.push_back(static_cast<char>(c));
      if (!pin.empty() && pin.back() == '\r') pin.pop_back();
      // An empty line is refused here, so only --off can hand SetRemotePin an empty PIN, and the
      // message below treats empty as off.
      if (pin.empty()) {
        std::fprintf(stderr, "tarvolinctl: no PIN given (remote-pin --off turns remote access off)\n");
        return 1;
      }
    }
    std::string error;
    if (!SetRemotePin(pin, &error)) {
      std::fprintf(stderr, "tarvolinctl: %s\n", error.c_str());
      return 1;
    }
    std::printf(pin.empty() ? "Remote access by phone is off.\n"
                            : "The PIN is set: key * and the PIN during the greeting to hear your messages.\n");
    return 0;
  }
  // Exactly one argument: --built-in, or the path of the sound file to keep.
  if (command == "greeting" && argc == 3) {
    if (!RequireStore()) return 1;
    const std::string what = argv[2];
    std::string error;
    if (what == "--built-in") {
      if (!ClearOwnGreeting(&error)) {
        std::fprintf(stderr, "tarvolinctl: %s\n", error.c_str());
        return 1;
      }
      std::printf("The built-in greeting is used.\n");
      return 0;
    }
    if (!SetOwnGreetingFromFile(what, &error)) {
      std::fprintf(stderr, "tarvolinctl: %s: %s\n", what.c_str(), error.c_str());
      return 1;
    }
    std::printf("The greeting is kept as %s.\n", GetDataDirectory(kOwnGreetingFileName).c_str());
    return 0;
  }
  if (command == "block" || command == "permit" || command == "unblock") {
    // block takes 0 to 2 arguments, permit 1 or 2, and unblock exactly 1. For example "permit"
    // alone or "unblock 123 x" print the usage.
    if (args.size() > 3 || (args.size() == 1 && command != "block") || (command == "unblock" && args.size() != 2)) {
      Usage(stderr);
      return kUsageError;
    }
    if (!RequireStore()) return 1;
    return Screen(command, args.size() > 1 ? args[1] : "", args.size() > 2 ? args[2] : "");
  }
  if (command == "stats") {
    if (args.size() != 1) {
      Usage(stderr);
      return kUsageError;
    }
    if (!RequireStore()) return 1;
    // Statistics are computed from the caller log together with today's date from TodayText.
    std::fputs(FormatCallStatistics(ComputeCallStatistics(GetDataDirectory(kCallerLogFileName), TodayText())).c_str(),
               stdout);
    return 0;
  }
  if (command == "log") {
    if (args.size() != 1) {
      Usage(stderr);
      return kUsageError;
    }
    // The store names the data directory: a store the user may not read hides the log too.
    if (ReportStorePermission(false)) return 1;
    return PrintCallerLog();
  }
  if (command == "detect") {
    // --verbose is accepted only as the third argument. "detect COM1 --foo" has three arguments
    // but no --verbose, and prints the usage.
    const bool verbose = args.size() == 3 && args[2] == "--verbose";
    if (args.size() != 2 && !verbose) {
      Usage(stderr);
      return kUsageError;
    }
    return Detect(args[1], verbose);
  }
  if (command == "set-secret" || command == "notify-spool" || command == "notify-test-mail")
    return NotifyCommand(args);
  if (command == "ports") {
    std::vector<std::string> extra(args.begin() + 1, args.end());
    // --verbose counts only as the first argument after ports. Every remaining argument is passed
    // to ListPorts as a device path.
    const bool verbose = !extra.empty() && extra[0] == "--verbose";
    if (verbose) extra.erase(extra.begin());
    return ListPorts(extra, verbose);
  }
  // Any other command, and commands with argument counts not handled above such as "web-password
  // x", end here with the usage on stderr.
  std::fprintf(stderr, "tarvolinctl: unknown command \"%s\"\n\n", command.c_str());
  Usage(stderr);
  return kUsageError;
}

}  // namespace
}  // namespace tarvolin

// The work is done in Main inside the anonymous namespace; main only passes its arguments on and
// returns its exit code.
int main(int argc, char** argv) { return tarvolin::Main(argc, argv); }
