/*
 * Holds the fuzz bodies: each splits its raw input into the texts, numbers or bytes a part of the
 * program reads, runs those readers and checks their promises with Check, which aborts on a broken
 * one. Every body first calls SetUpOnce, which makes a scratch folder (under /dev/shm when that is
 * a writable directory, else /tmp), points TARVOLIN_HOME at a home folder inside it and opens the
 * program log. Many bodies write their input to a scratch file with ScratchFile and check that a
 * reader gets the same result from the file as from the same text in memory. FuzzTargets lists the
 * bodies by name.
 */
#include "fuzz/fuzz_targets.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "audiofile/recording_converter.h"
#include "audiofile/wave_file.h"
#include "audiofile/wave_header.h"
#include "behaviour/behaviour_file.h"
#include "behaviour/name_template.h"
#include "behaviour/variable_table.h"
#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/text.h"
#include "devices/device.h"
#include "devices/phone_number_format.h"
#include "fuzz/fuzz_support.h"
#include "modem/command_engine.h"
#include "modem/command_set.h"
#include "modem/device_events.h"
#include "modem/modem_line.h"
#include "modem/port_settings.h"
#include "platform/paths.h"
#include "records/caller_log.h"
#include "records/delimited_file.h"
#include "records/phone_book.h"
#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"

namespace tarvolin::fuzz {

namespace {

// The scratch folder; removed with everything in it when the process ends normally.
class Scratch {
 public:
  // Makes a fresh folder named after the pattern and points the program's home at a subfolder of
  // it; without a folder no body can run, so a failure aborts at once.
  Scratch() {
    std::string base = "/tmp";
    std::error_code ec;
    // /dev/shm is taken only when it is a directory the process may write to; otherwise the folder
    // goes under /tmp.
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/tarvolin-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so after it succeeds pattern holds the
    // path of the folder it created.
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    // The trailing slash lets ScratchFile and the bodies append a bare file name.
    folder_ = pattern + "/";
    // Overwrites any TARVOLIN_HOME already set, so settings and data paths of the whole process
    // resolve inside the scratch folder.
    setenv("TARVOLIN_HOME", (folder_ + "home").c_str(), 1);
    MakeDirectories(folder_ + "home");
    // Runs after the home has moved, so no setting cached under an earlier home is served
    // afterwards.
    ResetSettingsCaches();
  }
  // Runs only at normal exit of the process; a failed Check calls abort, which skips static
  // destructors, so the folder of a failing input stays on disk.
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// Writes a file of the scratch folder and returns its path.
std::string ScratchFile(const char* name, const std::string& contents) {
  // ScratchFolder ends with '/', so the name is appended directly; a second call with the same
  // name overwrites the file.
  const std::string path = ScratchFolder() + name;
  // A scratch file that cannot be written counts as a broken promise and stops the run.
  Check(WriteWholeFile(path, contents), "scratch file written");
  return path;
}

// ---- modem ----

class RecordingSink : public LineEventSink {
 public:
  // Counts every event the line reports and remembers whether one carried a caller number, which
  // HasCallerNumber then answers for the line.
  void OnLineEvent(const LineEvent& event) override {
    if (event.type == LineEventType::kCallerNumber) has_number_ = true;
    ++events_;
  }
  bool HasCallerNumber() const override { return has_number_; }

 private:
  bool has_number_ = false;
  size_t events_ = 0;
};

// The translation sections used when an input brings none of its own.
const char kDefaultTranslations[] =
    "[Modem]\nRING=9\nNMBR=5\nNAME=6\nDATE=3\nTIME=4\nDDN_NMBR=7\nMESG=8\nBUSY=10\n"
    "NO DIALTONE=11\nNO CARRIER=13\nDIALING=12\nSOFT=201\nAON=204\n"
    "[DLE]\n0x62=10\n0x64=11\n0x73=13\n0x71=13\n0x48=1\n0x68=2\n0x52=9\n0x03=14\n";

}  // namespace

// The Scratch is a function-local static: it is built on the first call (once, even if threads
// race) and destroyed at normal exit.
const std::string& ScratchFolder() {
  static const Scratch scratch;
  return scratch.folder();
}

// Writes the broken promise to stderr before aborting, so the reason appears next to the crash
// report.
void Broken(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// The lambda initialises a static, so its body runs only on the first call; the scratch folder
// comes first so that the log opens inside the new home.
void SetUpOnce() {
  static const bool done = [] {
    ScratchFolder();
    OpenProgramLog(false);
    return true;
  }();
  (void)done;
}


// Input: a command set text, a zero byte, then the bytes the modem sends (the first of them
// chooses the size of the reads). Without a zero byte the whole input is the modem's bytes
// and the translations are the default ones.
int FuzzModemEvents(const uint8_t* data, size_t size) {
  // Only the first zero byte splits: for the input "X", zero, 0x05, "ab" the set text is "X" and
  // the stream is 0x05, "ab".
  SetUpOnce();
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::string set_text = kDefaultTranslations;
  std::string stream;
  if (zero) {
    set_text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(zero - data));
    stream.assign(reinterpret_cast<const char*>(zero + 1), size - static_cast<size_t>(zero - data) - 1);
  } else {
    stream.assign(reinterpret_cast<const char*>(data), size);
  }
  // The first stream byte picks reads of 1 to 64 bytes and still counts as modem data; for 0x45
  // (69) each read is 1 + 69 % 64 = 6 bytes.
  const size_t read_size = stream.empty() ? 1 : 1 + static_cast<uint8_t>(stream[0]) % 64;

  RecordingSink sink;
  ModemLine line(&sink);
  line.SetName("COM1");
  // A set text lacking a section leaves that kind of commands unset on the line rather than
  // falling back to the defaults.
  if (auto modem = SectionFromText(set_text, "Modem")) line.SetCommands(kCmdModem, *modem);
  if (auto dle = SectionFromText(set_text, "DLE")) line.SetCommands(kCmdDle, *dle);

  // Reads of read_size bytes, as the port delivers them.
  std::vector<uint8_t> kept;
  std::string codes;
  bool pending = false;
  // pending carries a DLE that ended one read into the next call, since its meaning depends on the
  // byte that follows.
  for (size_t at = 0; at < stream.size(); at += read_size) {
    std::vector<uint8_t> chunk(stream.begin() + static_cast<long>(at),
                               stream.begin() + static_cast<long>(std::min(stream.size(), at + read_size)));
    std::string chunk_codes;
    size_t n = RemoveDleShielding(chunk.data(), chunk.size(), &pending, &chunk_codes);
    Check(n <= chunk.size(), "DLE removal keeps at most what it was given");
    kept.insert(kept.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    codes += chunk_codes;
    // Each code is handed to the line as soon as its read finds it, in the order the reads found
    // them.
    for (char code : chunk_codes) OnShieldedCode(line, static_cast<uint8_t>(code));
  }
  // The stream at once gives the same data and codes as the stream in reads.
  const UnshieldedStream whole = RemoveDleShielding(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  // The same stream unshielded in one call must give identical data, codes and final pending state
  // as the chunked reads.
  Check(whole.data == kept, "DLE removal in reads keeps the data of the whole stream");
  Check(std::string(whole.codes.begin(), whole.codes.end()) == codes,
        "DLE removal in reads finds the codes of the whole stream");
  Check(whole.trailingDle == pending, "DLE removal in reads ends with the same pending DLE");

  // Events are matched on the data with DLE shielding already removed, as a line sees it.
  const std::string text(kept.begin(), kept.end());
  const std::vector<std::string>* section = line.Commands(kCmdModem);
  const std::vector<DeviceEvent> events = MatchEvents(section, text);
  for (const DeviceEvent& e : events) Check(e.value.size() <= kEventValueMax, "event value within its limit");
  // DecodeEvents must dispatch exactly the events MatchEvents finds for the same section and text.
  const size_t decoded = DecodeEvents(line, section, text);
  Check(decoded == events.size(), "decoding dispatches every matched event");
  if (section)
    for (const std::string& l : *section) {
      std::string pattern;
      uint32_t code = 0;
      if (ParseTranslationLine(l, &pattern, &code)) Check(pattern.size() < l.size(), "pattern ends before '='");
      (void)EventName(code);
    }
  return 0;
}

// Input: a command line ("command = reply"), a zero byte, a codec name, a zero byte, then the
// modem's reply.
int FuzzModemReply(const uint8_t* data, size_t size) {
  // Input order is command line, zero byte, codec name, zero byte, two bytes for the rate, then
  // the reply.
  SetUpOnce();
  InputReader in(data, size);
  const std::string command_line = in.Text();
  const std::string codec = in.Text();
  // Two bytes taken high byte first, then % 48000, give a rate of 1000 to 48999; bytes 0x01, 0x00
  // give 256 and so 1256 Hz, and missing bytes read as zero.
  const int rate = 1000 + static_cast<int>(in.Number(48000));
  const std::string reply = in.Rest();

  CommandLine parts;
  const bool split = SplitCommandLine(command_line, &parts);
  if (split) {
    Check(!parts.command.empty() && !parts.reply.empty(), "a split command line has both parts");
    Check(parts.command.size() <= kCommandPartMax && parts.reply.size() <= kCommandPartMax,
          "command line parts within their limit");
  }
  // A split line is matched against its reply part; a line that does not split is matched as a
  // whole.
  const std::string expected = split ? parts.reply : command_line;
  (void)MatchReply(reply.c_str(), reply.size(), expected);
  (void)MatchReply(reply.c_str(), reply.size(), "OK");
  std::string_view final_line;
  // npos means no final result line was found; otherwise end and final_line must agree with
  // IsFinalResult and HoldsFinalResult.
  const size_t end = FinalResultEnd(reply.c_str(), reply.size(), &final_line);
  if (end != std::string::npos) {
    Check(end <= reply.size(), "a final result ends inside the reply");
    Check(IsFinalResult(final_line), "the final result line found is a final result");
    Check(HoldsFinalResult(reply.c_str(), reply.size()), "a reply with a final result line holds one");
    (void)OpensVoiceStream(final_line);
  }
  for (const std::string& l : SplitText(reply, '\n')) (void)IsFinalResult(l);
  // The echo stripped is the command part when the line split, else the whole line, matching the
  // text that EncodeCommand sends.
  const std::string stripped = StripEcho(split ? parts.command : command_line, reply);
  Check(stripped.size() <= reply.size(), "echo removal never adds text");

  std::string chosen;
  const int method = ChooseVoiceMethod(reply, codec, rate, &chosen);
  Check(method >= -1, "a voice method id is -1 or an id");

  const std::string bytes = EncodeCommand(split ? parts.command : command_line, rate, codec, in.Number(1u << 16) * 300);
  // Whatever the command text, the encoded bytes are not empty and end with a carriage return.
  Check(!bytes.empty() && bytes.back() == '\r', "an encoded command ends with CR");
  const int dles = CountDleBytes(bytes);
  Check(dles >= 0 && dles <= 256, "DLE count within the first 256 bytes");
  const ScoringLine scoring = ParseScoringLine(command_line);
  // A scoring line without a command must leave its command text empty.
  if (!scoring.has_command) Check(scoring.command_line.empty(), "a scoring line without '=' has no command");
  return 0;
}

// Input: the command set file.
int FuzzCommandSet(const uint8_t* data, size_t size) {
  // The whole input is one command set file, parsed from disk and from memory.
  SetUpOnce();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = ScratchFile("set.mdm", text);
  // Every command section name is tried, plus Identifier and Options, so sections absent from the
  // input are checked as absent both ways.
  std::vector<std::string> names(kCommandSectionNames, kCommandSectionNames + kCommandSectionCount);
  names.push_back("Identifier");
  names.push_back("Options");
  for (const std::string& name : names) {
    const auto from_text = SectionFromText(text, name);
    const auto from_file = ReadSection(name, path);
    // The optionals compare equal when both are empty or both hold the same lines.
    Check(from_text == from_file, "a section reads the same from the file and from its text");
    if (!from_text) continue;
    for (const std::string& l : *from_text) {
      // Lines of a section come back non-empty, trimmed at both ends, with runs of blanks and tabs
      // reduced to single blanks.
      Check(!l.empty() && l.front() != ' ' && l.back() != ' ', "section lines are trimmed");
      Check(l.find("  ") == std::string::npos && l.find('\t') == std::string::npos,
            "section lines have single blanks");
      CommandLine parts;
      if (SplitCommandLine(l, &parts)) {
        const std::string bytes = EncodeCommand(parts.command, 8000, "Rockwell4", 115200);
        (void)CountDleBytes(bytes);
      }
      const ScoringLine scoring = ParseScoringLine(l);
      if (scoring.has_command) (void)SplitCommandLine(scoring.command_line, &parts);
      std::string pattern;
      uint32_t code;
      (void)ParseTranslationLine(l, &pattern, &code);
    }
  }
  // 31 is the length limit of the codec option; the same limit is passed to the text reader so
  // both reads may be compared.
  const std::string codec = ReadProfileString(path, "Options", "Codec", "", 31);
  Check(codec == ProfileStringFromText(text, "Options", "Codec", "", 31), "option read alike from file and text");
  Check(codec.size() <= 31, "codec name within its limit");
  (void)CodecIdFromName(codec.c_str());
  (void)CodecBitsPerSample(codec.c_str());
  // The number option must also read alike; 0 is the default when the key is absent or the file
  // lacks the section.
  Check(ReadProfileInt(path, "Options", "Sample_Rate", 0) == ProfileIntFromText(text, "Options", "Sample_Rate", 0),
        "number option read alike from file and text");
  return 0;
}

namespace {

// A device whose line actions all succeed except Record and WaitEvents, which return 0, so
// behaviour code can run without a modem.
class FuzzDevice : public Device {
 public:
  FuzzDevice() { SetName("COM1"); }
  // Stops the base's timer thread while the object is still whole.
  ~FuzzDevice() override { StopTimerThread(); }
  int Open(const char*) override { return 1; }
  void Close() override {}
  int Initialize() override { return 1; }
  int Pickup() override { return 1; }
  int Hangup() override { return 1; }
  int Dial() override { return 1; }
  int Play(const char*) override { return 1; }
  int Record(const char*) override { return 0; }
  int WaitEvents(int) override { return 0; }
  int StopVoice(int, int) override { return 1; }
  void ClearLineCounters() override {}
};

// True for text without '/', '\', "..", or a leading or trailing dot; the empty text passes.
bool LineSafe(const std::string& text) {
  return text.find('/') == std::string::npos && text.find('\\') == std::string::npos &&
         text.find("..") == std::string::npos && (text.empty() || (text.front() != '.' && text.back() != '.'));
}

// The section names of a behaviour text: every "[...]" of it (a few), and some fixed ones.
std::vector<std::string> BehaviourSectionNames(const std::string& text) {
  // At most 16 names: the five fixed ones plus up to eleven bracketed names taken from the text in
  // order.
  std::vector<std::string> names = {"incoming_*", "outgoing_*", "incoming_1", "incoming_1_2", "incoming_#"};
  size_t pos = 0;
  while (names.size() < 16) {
    size_t open = text.find('[', pos);
    if (open == std::string::npos) break;
    size_t close = text.find(']', open + 1);
    if (close == std::string::npos) break;
    names.push_back(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return names;
}

}  // namespace

// Input: the behaviour file, a zero byte, the caller number, a zero byte, the caller name,
// a zero byte, the keys pressed.
int FuzzBehaviour(const uint8_t* data, size_t size) {
  // Reads four zero-ended texts: behaviour file, caller number, caller name, keys; any that run
  // out read as empty.
  SetUpOnce();
  InputReader in(data, size);
  const std::string text = in.Text();
  const std::string number = in.Text();
  const std::string name = in.Text();
  const std::string keys = in.Text();

  // One static device serves every input; ResetCall at the start and the end keeps one input's
  // caller id and keys out of the next.
  static FuzzDevice device;
  device.ResetCall();
  device.SetCallerId(number.c_str(), name.c_str());
  // Only the first 300 keys are fed to the device.
  for (char key : keys.substr(0, 300)) device.OnKey(key);
  const std::string path = ScratchFile("file.bhv", text);

  VariableTable variables;
  CallTime time;
  time.year = 2026;
  // The month comes from the key count: 12 keys give 1 + 12 % 14 = 13, an invalid month for the
  // template expansion.
  time.month = 1 + static_cast<int>(keys.size() % 14);  // 13 and 14 are out of range
  time.day = 13;
  for (const std::string& section_name : BehaviourSectionNames(text)) {
    const auto from_text = FindBehaviourSection(text, section_name);
    const auto from_file = ReadBehaviourSection(path, section_name);
    if (!text.empty()) Check(from_text == from_file, "a behaviour section reads alike from file and text");
    if (!from_text) continue;
    for (const std::string& l : *from_text) {
      Check(!l.empty() && l.front() != ' ' && l.back() != ' ', "statement lines are trimmed");
      BehaviourStatement plain;
      BehaviourStatement expanded;
      // A line must parse alike with no device and variables and with them; only the parameter may
      // differ, through expansion.
      const bool ok = ParseBehaviourLine(nullptr, nullptr, l, &plain);
      Check(ok == ParseBehaviourLine(&device, &variables, l, &expanded), "statements parse alike with and without a device");
      if (!ok) continue;
      Check(plain.action == expanded.action && plain.variable == expanded.variable, "expansion keeps action and variable");
      Check(plain.action.size() <= kStatementNameMax, "action name within its limit");
      (void)ExpandTemplateAt(&device, &variables, plain.parameter, time);
      // Each assigned variable is stored before the next line is expanded, so later statements see
      // earlier assignments.
      if (!plain.variable.empty()) variables.Set(plain.variable, expanded.parameter);
    }
  }
  (void)ExpandTemplate(&device, &variables, text.substr(0, 4096));
  const std::string line_values[] = {number, name, keys};
  for (const std::string& value : line_values) Check(LineSafe(LineSafeText(value)), "line values are made path-safe");
  std::string raw_number, raw_name;
  device.GetCallerId(&raw_number, &raw_name);
  // Even when the number, name or keys hold separators, their placeholders must expand to text
  // without any.
  const std::string expanded = ExpandTemplateAt(&device, nullptr, "{Phone_Number}|{Phone_Name}|{DTMF}|{DTMF_RAW}", time);
  Check(expanded.find('/') == std::string::npos && expanded.find('\\') == std::string::npos,
        "line values in a template hold no path separator");
  device.ResetCall();
  return 0;
}

// Input: the file, read as a delimited text, as the caller log and as the phone book.
int FuzzDelimited(const uint8_t* data, size_t size) {
  // One input is read three ways: as plain delimited records, as caller log records and as a phone
  // book.
  SetUpOnce();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = ScratchFile("records.csv", text);

  std::vector<std::vector<std::string>> records;
  // The callback returns 1 to keep reading; it also checks that indices start at 0 and rise by
  // one.
  const int count = ReadDelimitedText(text, [&](int index, const std::vector<std::string>& fields) {
    Check(index == static_cast<int>(records.size()), "records are numbered in order");
    Check(!fields.empty() && fields.size() <= kMaxDelimitedFields, "a record has 1 to 127 fields");
    records.push_back(fields);
    return 1;
  });
  Check(count == static_cast<int>(records.size()), "the reader counts the records it hands over");
  std::vector<std::vector<std::string>> from_file;
  ReadDelimitedFile(path, [&](int, const std::vector<std::string>& fields) {
    from_file.push_back(fields);
    return 1;
  });
  Check(from_file == records, "records read alike from file and text");
  // A callback returning 0 stops after the first record, so the count is 1, or 0 for a text with
  // no records.
  int stopped = ReadDelimitedText(text, [](int, const std::vector<std::string>&) { return 0; });
  Check(stopped == (records.empty() ? 0 : 1), "a callback result below 1 stops reading");

  // A field escaped by the writers reads back unchanged.
  for (const auto& record : records) {
    for (const std::string& field : record) {
      if (field.empty()) continue;
      // Each non-empty field is escaped and read back alone; it must come back as one unchanged
      // field.
      const std::string escaped = EscapeDelimitedField(field);
      std::vector<std::string> back;
      // Returning 0 keeps only the first record of the escaped text.
      ReadDelimitedText(escaped, [&](int, const std::vector<std::string>& fields) {
        back = fields;
        return 0;
      });
      Check(back.size() == 1 && back[0] == field, "an escaped field reads back unchanged");
    }
  }

  // The caller log.
  CallerLogEntry entry;
  for (const auto& record : records) {
    // Records that do not parse as log entries are skipped; parsed ones must hold a valid date and
    // time.
    if (!ParseCallerLogRecord(record, &entry)) continue;
    Check(IsLogDate(entry.date) && IsLogTime(entry.time), "a log entry has a date and a time");
    (void)RecordColumnText(entry.recordings);
    (void)RecordPathText(entry.recordings);
    (void)FirstRecordingPath(entry.recordings);
  }
  CallerLogFilter filter;
  // The filter text is at most the first 8 bytes of the first field, and the size's parity
  // switches the voice-records-only flag, so both settings are reached.
  filter.text = records.empty() ? "" : records[0][0].substr(0, 8);
  filter.from = "2000-01-01";
  filter.to = "2099-12-31";
  filter.voice_records_only = size % 2;
  for (const CallerLogEntry& e : LoadCallerLog(path, filter)) Check(MatchesCallerLogFilter(e, filter), "loaded entries pass the filter");

  // The phone book: every entry written again reads back as it was.
  for (const PhoneBookEntry& book_entry : LoadPhoneBook(path)) {
    // Cells longer than kPhoneBookCellMax are cut before comparing, and fields missing from the
    // written line compare as empty cells.
    const std::string line = FormatPhoneBookLine(book_entry);
    std::vector<std::string> fields;
    ReadDelimitedText(line, [&](int, const std::vector<std::string>& f) {
      fields = f;
      return 0;
    });
    bool all_empty = true;
    for (size_t i = 0; i < kPhoneBookColumns; ++i) {
      const std::string cell = book_entry[i].substr(0, kPhoneBookCellMax);
      if (!cell.empty()) all_empty = false;
      const std::string back = i < fields.size() ? fields[i] : std::string();
      Check(back == cell, "a phone book entry reads back as it was written");
    }
    Check(all_empty == line.empty(), "only an empty entry gives no line");
    (void)CleanNameCell(book_entry[0]);
    (void)CleanNumberCell(book_entry[1]);
  }
  std::string caller = "unchanged";
  // The number looked up is the second field of the first record when there is one, else a fixed
  // number.
  const std::string number = records.empty() || records[0].size() < 2 ? "5551234" : records[0][1];
  if (LookupCallerName(path, number, &caller)) Check(caller.size() <= kPhoneBookNameMax, "looked-up name within its limit");
  return 0;
}

// Input: the format file, a zero byte, numbers (one a line), a zero byte, a key and a value
// written into the file.
int FuzzPhoneNumberFormat(const uint8_t* data, size_t size) {
  // Reads the format file, the numbers (one per line), a key and a value, each zero-ended.
  SetUpOnce();
  InputReader in(data, size);
  const std::string text = in.Text();
  const std::string numbers = in.Text();
  const std::string key = in.Text();
  const std::string value = in.Text();
  const std::string path = ScratchFile("tarvolin.cfg", text);
  const char* section = "Phone_Number_Format";

  const std::vector<std::string> table = ProfileSectionFromText(text, section);
  Check(table == ReadProfileSection(path, section), "a profile section reads alike from file and text");
  // Every number is formatted both with the file's table and with the 11 default formats.
  for (const std::string& number : SplitText(numbers, '\n')) {
    (void)ApplyPhoneNumberFormats(number, table);
    (void)ApplyPhoneNumberFormats(number, std::vector<std::string>(kDefaultPhoneNumberFormats,
                                                                    kDefaultPhoneNumberFormats + 11));
  }
  for (const std::string& entry : table) {
    // Entries without '=' have no key and are not looked up.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    (void)ProfileStringFromText(text, section, entry.substr(0, eq), "", 255);
    (void)ProfileIntFromText(text, section, entry.substr(0, eq), -1);
  }

  // A plain key and value written into the file read back as written.
  auto plain = [](const std::string& s, bool name) {
    // Keys must be 1 to 64 letters, digits or underscores; values 1 to 64 printable ASCII
    // characters without blanks; anything else skips the write check.
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
      const bool ok = name ? ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
                           : (c > ' ' && c <= '~');
      if (!ok) return false;
    }
    return true;
  };
  if (plain(key, true) && plain(value, false)) {
    // A failed write makes no checks; only a successful one must read back.
    if (WriteProfileString(path, section, key, value)) {
      std::string written;
      Check(ReadWholeFile(path, &written), "written profile file readable");
      Check(ProfileStringFromText(written, section, key, "", 255) == value, "a written profile value reads back");
      // Every other key of the section keeps its value.
      for (const std::string& entry : table) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // Trailing blanks and tabs are cut from the key; a key equal to the written one, ignoring
        // case, now holds the new value and is skipped.
        std::string other = entry.substr(0, eq);
        while (!other.empty() && (other.back() == ' ' || other.back() == '\t')) other.pop_back();
        if (other.empty() || EqualsNoCase(other, key)) continue;
        // The control-character default makes a missing key compare equal only to a missing key,
        // not to an empty value.
        Check(ProfileStringFromText(written, section, other, "\x01", 255) ==
                  ProfileStringFromText(text, section, other, "\x01", 255),
              "writing one profile value keeps the others");
      }
    }
  }
  return 0;
}

// Input: the WAVE file; its last byte chooses the playback rate.
int FuzzWave(const uint8_t* data, size_t size) {
  SetUpOnce();
  // The header search works on the raw bytes; offsets may lie up to a chunk header past the end.
  const WaveHeaderLocation where = FindWaveHeader(data, size);
  if (where.result != WaveHeaderLocation::kNoFormat) Check(where.formatOffset <= size + 12, "format record near the header");
  if (where.result == WaveHeaderLocation::kFound) Check(where.dataOffset <= size + 8, "the data tag lies inside the bytes");
  // The format record is parsed from at most kWaveFormatRecordMax bytes of the input's start, then
  // stored and parsed again, which must give the same record.
  const WaveFormatRecord record = ParseWaveFormat(data, std::min(size, kWaveFormatRecordMax));
  Check(record.extra.size() == (record.formatTag == kWaveFormatPcm ? 0u : record.extraSize),
        "a record holds its extra size in extra bytes");
  const std::vector<uint8_t> stored = WaveFormatBytes(record);
  Check(stored.size() == WaveFormatLength(record), "a format record is stored in its length");
  Check(ParseWaveFormat(stored.data(), stored.size()) == record, "a stored format record reads back");

  const std::string path = ScratchFile("file.wav", std::string(reinterpret_cast<const char*>(data), size));
  std::vector<uint8_t> buffer(4096);
  // Plain reading must deliver no more bytes than the file holds, and every position reported must
  // be 0 to 100 percent.
  if (auto file = OpenWaveForReading(path)) {
    Check(file->dataOffset <= size + 8, "data offset at most a chunk header past the end");
    const int opened_at = WavePositionPercent(file.get());
    Check(opened_at >= 0 && opened_at <= 100, "position after opening within 0 to 100 percent");
    (void)WaveLengthSeconds(file.get());
    size_t total = 0;
    while (uint32_t n = ReadWave(file.get(), buffer.data(), static_cast<uint32_t>(buffer.size()))) {
      Check(n <= buffer.size(), "a read delivers at most what was asked");
      total += n;
      Check(total <= size, "a file delivers no more bytes than it holds");
    }
    // The last input byte picks the seek target, 0 to 100 percent; for a last byte of 7 the seek
    // goes to 7 percent.
    const int percent = size ? data[size - 1] % 101 : 0;
    if (SeekWavePercent(file.get(), percent)) {
      const int at = WavePositionPercent(file.get());
      Check(at >= 0 && at <= 100, "position within 0 to 100 percent");
      (void)ReadWave(file.get(), buffer.data(), 333);
    }
    CloseWave(std::move(file));
  }
  (void)MeasureWaveSeconds(path);
  const uint32_t rates[] = {8000, 7200, 9600, 11025, 44100};
  // The same last byte picks the playback rate: 7 % 5 = 2 selects 9600 Hz.
  const uint32_t rate = rates[size ? data[size - 1] % 5 : 0];
  if (auto file = OpenWaveForPlayback(path, rate)) {
    // Resampling lets a file deliver more samples than it holds; a bound keeps the work small.
    size_t total = 0;
    // For a 100-byte file the limit is 64 * 164 = 10496 bytes of playback.
    const size_t limit = 64 * (size + 64);
    // The room is odd (4095), so playback must stop at a whole number of 16-bit samples and leave
    // the last byte unused.
    while (uint32_t n = ReadWave(file.get(), buffer.data(), static_cast<uint32_t>(buffer.size()) - 1)) {
      Check(n <= buffer.size() - 1 && n % 2 == 0, "playback delivers whole 16-bit samples");
      Check(file->sourceBuffer.size() <= size + 1, "a resampling block holds no more than the file");
      total += n;
      Check(total <= limit, "playback ends");
    }
    Check(file->sourceBuffer.size() <= size + 1, "a resampling block at the end holds no more than the file");
    CloseWave(std::move(file));
  }
  return 0;
}

namespace {

const char* const kCodecNames[] = {"Rockwell2", "Rockwell3", "Rockwell4", "8bitPCM", "8bitSIG",
                                   "16bit",     "ALAW",      "ULAW",      "GSMH",    "GSM",
                                   "Zyxel3N",   "Zyxel2",    "Zyxel3",    "Zyxel4",  "Unknown"};

// Decodes input in pieces of pieceSize bytes into an output of room bytes per call.
std::vector<uint8_t> DecodeInPieces(VoiceCodec* codec, const uint8_t* input, size_t size, size_t pieceSize,
                                    size_t room) {
  // Feeds the input to the decoder in pieces and collects everything it writes; out is reused for
  // each call.
  std::vector<uint8_t> samples;
  std::vector<uint8_t> out(room);
  size_t at = 0;
  while (at < size) {
    uint32_t in_count = static_cast<uint32_t>(std::min(pieceSize, size - at));
    uint32_t out_count = static_cast<uint32_t>(room);
    const int ran = DecodeVoice(codec, input + at, &in_count, out.data(), &out_count);
    // A decoder returning 0 ends the stream there; the samples written so far are returned.
    if (!ran) break;
    Check(in_count <= std::min(pieceSize, size - at), "a decoder consumes at most its input");
    Check(out_count <= room, "a decoder writes at most its room");
    samples.insert(samples.end(), out.begin(), out.begin() + out_count);
    // A call that consumes nothing and writes nothing would repeat forever, so it counts as a
    // broken promise.
    if (in_count == 0 && out_count == 0) Broken("a decoder with room makes progress");
    at += in_count;
  }
  return samples;
}

}  // namespace

// Input: the first byte chooses the piece size and the output room, the rest is modem data
// for every codec's decoder (and, taken as PCM, for every encoder).
int FuzzCodecs(const uint8_t* data, size_t size) {
  // The first byte picks pieces of 1 to 37 bytes and a room of 320 to 382 bytes; 0x50 (80) gives
  // pieces of 1 + 80 % 37 = 7 and room 320 + 2 * 10 = 340.
  SetUpOnce();
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 37;
  const size_t room = 320 + 2 * (data[0] >> 3);
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  for (const char* name : kCodecNames) {
    VoiceCodecPtr decoder = MakeVoiceCodec(name, false);
    Check(decoder != nullptr, "a decoder is made");
    // One call with a piece larger than the stream and room of 16 bytes per input byte plus 640
    // gives the reference decoding.
    const std::vector<uint8_t> at_once = DecodeInPieces(decoder.get(), stream, length, length + 1, 16 * length + 640);
    // Only the 16bit decoder may write an odd byte count.
    Check(at_once.size() % 2 == 0 || decoder->id == kCodec16Bit, "decoders write whole samples");
    // The decoder is reset so the second decoding starts from the same state as the first.
    ResetVoiceCodec(decoder.get());
    const std::vector<uint8_t> in_pieces = DecodeInPieces(decoder.get(), stream, length, piece, room);
    // A decoder may take a last code whose samples (a Rockwell silence run) exceed the room
    // left; it keeps them for the next call, which a stream that ends here does not make.
    // So the pieces give the samples of the stream at once, or the start of them.
    Check(in_pieces.size() <= at_once.size() && std::equal(in_pieces.begin(), in_pieces.end(), at_once.begin()),
          "a stream decoded in pieces gives the samples of the stream at once");
    Check(in_pieces.size() == at_once.size() || decoder->id == kCodecRockwell2 ||
              decoder->id == kCodecRockwell3 || decoder->id == kCodecRockwell4,
          "only a held silence run is missing at the end of the pieces");

    VoiceCodecPtr encoder = MakeVoiceCodec(name, true);
    Check(encoder != nullptr, "an encoder is made");
    // The encoder gets room of twice its input plus 64 bytes, and the flush 16 bytes; each must
    // report counts within its room.
    std::vector<uint8_t> out(2 * length + 64);
    uint32_t in_count = static_cast<uint32_t>(length);
    uint32_t out_count = static_cast<uint32_t>(out.size());
    if (EncodeVoice(encoder.get(), stream, &in_count, out.data(), &out_count)) {
      Check(in_count <= length && out_count <= out.size(), "an encoder stays within its counts");
      uint32_t flush = 16;
      std::vector<uint8_t> tail(flush);
      (void)FlushVoiceEncoder(encoder.get(), tail.data(), &flush);
      Check(flush <= 16, "a flush stays within its room");
    }
  }
  const std::string as_name(reinterpret_cast<const char*>(stream), length);
  // The whole stream is also tried as a codec name; any id other than unknown must map back to a
  // non-empty name.
  const uint32_t id = CodecIdFromName(as_name.c_str());
  Check(id == kCodecUnknown || *CodecNameFromId(id) != 0, "a codec found by name has a name");
  return 0;
}

namespace {

// Names whose rows the readers below take apart (Data_Dir is left out: it moves the data
// folder of the process).
const char* const kSettingNames[] = {
    "font",         "Codec_Fmt",       "Codec_Name",     "COM1_enabled",  "COM1_baud_rate",
    "COM1_parity",  "COM1_stop_bits",  "COM1_byte_size", "COM1_modem_type", "COM1_behaviour",
    "COM1_wnd",     "COM1_device",     "Det_Hard_Busy",  "min_beep_dur",  "TTS",
    "caller_ft",    "edit_fn",         "MinRecTime",     "tray1",         "settsel"};

// Closes its connection when it goes out of scope, on every path out of the row-writing block.
struct Store {
  sqlite3* db = nullptr;
  ~Store() {
    if (db) sqlite3_close(db);
  }
};

}  // namespace

// Input: rows, each a name index, a type, how the data column is stored, a length and the
// data bytes. The rows replace the whole store; then every reader takes its value.
int FuzzSettings(const uint8_t* data, size_t size) {
  // The store is created once per process; without it no reader can be tested, so failure aborts.
  SetUpOnce();
  static const bool created = [] {
    std::string error;
    if (!CreateSettingsStore(&error)) {
      std::fprintf(stderr, "settings store: %s\n", error.c_str());
      std::abort();
    }
    return true;
  }();
  (void)created;

  {  // the rows go in through a connection of our own, closed before the readers run
    // The connection closes at the end of this block, after COMMIT, before any reader opens the
    // store.
    Store store;
    Check(sqlite3_open(SettingsStorePath().c_str(), &store.db) == SQLITE_OK, "store opens");
    // Synchronous writes are off and every row goes into one transaction that first empties the
    // table, so each input starts from its own rows only.
    sqlite3_exec(store.db, "PRAGMA synchronous=OFF; BEGIN; DELETE FROM settings", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(store.db, "INSERT OR REPLACE INTO settings(name, type, data) VALUES(?1, ?2, ?3)", -1,
                             &insert, nullptr) == SQLITE_OK,
          "insert prepared");
    InputReader in(data, size);
    // At most 12 rows; a row cut short by the end of input reads its missing bytes as zero, and a
    // repeated name replaces the earlier row.
    for (int row = 0; row < 12 && !in.AtEnd(); ++row) {
      const char* name = kSettingNames[in.Byte() % (sizeof kSettingNames / sizeof kSettingNames[0])];
      const uint8_t type_byte = in.Byte();
      const uint8_t kind = in.Byte();
      // The length byte plus 256 when the kind's high bit is set gives 0 to 511 bytes, fewer if
      // the input ends; a length byte of 10 with kind 0x81 asks for 266.
      const std::string bytes = in.Bytes(in.Byte() + (kind & 0x80 ? 256u : 0u));
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 1, name, -1, SQLITE_STATIC);
      // Mostly the store's own types, sometimes any number or a text.
      const int types[] = {kSettingString, kSettingBinary, kSettingNumber};
      // Type bytes below 200 give one of the three store types; 200 to 249, taken as signed bytes,
      // give -56 to -7; 250 and above store the text "3".
      if (type_byte < 200)
        sqlite3_bind_int(insert, 2, types[type_byte % 3]);
      else if (type_byte < 250)
        sqlite3_bind_int(insert, 2, static_cast<int8_t>(type_byte));
      else
        sqlite3_bind_text(insert, 2, "3", -1, SQLITE_STATIC);
      // The kind's low two bits store the data as a blob (0 or 1), as text (2), or as an integer
      // holding the byte count (3).
      switch (kind & 3) {
        case 0:
        case 1: sqlite3_bind_blob(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT); break;
        case 2: sqlite3_bind_text(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT); break;
        default: sqlite3_bind_int(insert, 3, static_cast<int>(bytes.size())); break;
      }
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(store.db, "COMMIT", nullptr, nullptr, nullptr);
  }

  const FontRecord font = ReadPopupFont();
  (void)font;
  std::string format_name;
  const std::vector<uint8_t> format = GetChosenFormat(&format_name);
  WaveFormatRecord record;
  // Whatever the rows hold, the chosen format must come back as one complete format record.
  Check(ParseWaveFormatRecord(format, &record), "the chosen format is a whole record");
  SoundFileTarget target;
  std::string reason;
  (void)MapWaveFormat(format, &target, &reason);
  std::unique_ptr<PortSettings> port = LoadPortSettings(1);
  if (port) {
    Check(port->modem_type.size() <= 63 && port->behaviour.size() <= 63, "port names within their limits");
    for (const std::string& window : port->windows) Check(!window.empty(), "window list entries are not empty");
  }
  for (const char* name : {"Det_Hard_Busy", "min_beep_dur", "MinRecTime", "tray1"}) (void)ReadNumberSetting(name);
  for (const char* name : {"TTS", "caller_ft", "edit_fn", "settsel", "Codec_Name"}) {
    const std::string value = ReadStringSetting(name);
    const SettingDefinition* d = FindSetting(name);
    // Each string setting must be shorter than its defined capacity, leaving room for a
    // terminating zero.
    Check(d && value.size() < d->capacity, "a string setting fits its buffer");
  }
  std::vector<StoredValue> values;
  std::string error;
  (void)ListSettings(&values, &error);
  return 0;
}

// Names each body for the runners; the table is built once, on the first call.
const std::vector<FuzzTarget>& FuzzTargets() {
  static const std::vector<FuzzTarget> targets = {
      {"modem_events", FuzzModemEvents}, {"modem_reply", FuzzModemReply},
      {"command_set", FuzzCommandSet},   {"behaviour", FuzzBehaviour},
      {"delimited", FuzzDelimited},      {"phone_number_format", FuzzPhoneNumberFormat},
      {"wave", FuzzWave},                {"codecs", FuzzCodecs},
      {"settings", FuzzSettings},        {"web_request", FuzzWebRequest},
      {"settings_api", FuzzSettingsApi},
  };
  return targets;
}

}  // namespace tarvolin::fuzz
