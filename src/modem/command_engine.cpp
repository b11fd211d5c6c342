/*
 * Sends AT commands on a modem port, reads their replies, and scores .mdm command sets to find the
 * one that fits a modem. SendAndCheck first drains leftover input and fills "{vsm}", asking
 * "AT+VSM=?" once per port. It then writes the command and reads until the expected text or ERROR
 * appears, completing the reply up to its final result code. Any voice data that follows a CONNECT
 * or VCON goes to the port's voice_ahead. RunCommandLine and RunCommandSection build on it, and
 * detection runs each set's "Identifier" lines through them under that set's codec and sample
 * rate.
 */
#include "modem/command_engine.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include <cstdlib>
#include <vector>

#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "modem/command_set.h"
#include "modem/device_events.h"
#include "modem/modem_line.h"
#include "modem/modem_port.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

// While nothing has matched, a buffer holding more than 3072 bytes drops its oldest 2048, keeping
// the newest text for matching.
constexpr size_t kReplyKeepLimit = 3072;  // more received than this drops the oldest part
constexpr size_t kReplyDropBytes = 2048;
constexpr size_t kResultMax = 4095;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualAt(const char* text, size_t length, size_t pos, const char* pattern, size_t n) {
  if (pos + n > length) return false;
  return EqualsNoCase(std::string_view(text + pos, n), std::string_view(pattern, n));
}

}  // namespace

// The scan starts from the last place the expected text could begin and moves toward the front,
// testing the expected text before "ERROR" at each place, so the hit nearest the end decides. With
// "OK" expected, "OK\r\nERROR" gives kError while "ERROR\r\nOK" gives kExpected. Empty expected
// text, or text longer than what was received, never matches.
ReplyMatch MatchReply(const char* received, size_t length, const std::string& expected) {
  if (!received || expected.empty() || expected.size() > length) return ReplyMatch::kNone;
  for (size_t pos = length - expected.size() + 1; pos-- > 0;) {
    if (EqualAt(received, length, pos, expected.data(), expected.size())) return ReplyMatch::kExpected;
    if (EqualAt(received, length, pos, "ERROR", 5)) return ReplyMatch::kError;
  }
  return ReplyMatch::kNone;
}

// When the reply, after leading blanks, starts with the command as sent, the echo and the blanks
// after it are cut. For example, "ATZ" with "ATZ\r\r\nOK" gives "OK". A reply that is only the
// echo, or does not start with it, comes back whole.
std::string StripEcho(const std::string& command, const std::string& reply) {
  size_t c = 0, r = 0;
  while (c < command.size() && IsBlank(command[c])) ++c;
  while (r < reply.size() && IsBlank(reply[r])) ++r;
  const size_t n = command.size() - c;
  if (n > 0 && reply.compare(r, n, command, c, n) == 0) {
    size_t rest = r + n;
    while (rest < reply.size() && IsBlank(reply[rest])) ++rest;
    if (rest < reply.size()) return reply.substr(rest);
  }
  return reply;
}

// A line counts only as a whole code after trimming, so "OK" inside a longer line never ends a
// reply.
bool IsFinalResult(std::string_view line) {
  static const char* const kFinal[] = {"OK", "ERROR", "CONNECT", "VCON", "NO CARRIER", "BUSY",
                                       "NO DIALTONE", "NO DIAL TONE", "NO ANSWER",
                                       // the numeric forms (V0) of the same
                                       "0", "1", "3", "4", "6", "7", "8"};
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  for (const char* code : kFinal)
    if (EqualsNoCase(line, code)) return true;
  // "CONNECT 33600" and the like
  return line.size() > 8 && StartsWithNoCase(line, "CONNECT ");
}

// CR and LF each end a line, so a CR LF pair also yields an empty line between them, which never
// counts as final.
bool HoldsFinalResult(const char* text, size_t length) {
  size_t pos = 0;
  while (pos < length) {
    size_t end = pos;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    if (IsFinalResult(std::string_view(text + pos, end - pos))) return true;
    pos = end + 1;
  }
  return false;
}

// Returns the offset just past the first complete final-result line, taking CR LF as one ending.
// "CONNECT\r\nxyz" returns 9 with *line set to "CONNECT". "OK" without its line end returns npos,
// since the line may still grow.
size_t FinalResultEnd(const char* text, size_t length, std::string_view* line) {
  size_t pos = 0;
  while (pos < length) {
    size_t end = pos;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == length) return std::string::npos;  // the last line is not complete yet
    std::string_view candidate(text + pos, end - pos);
    size_t next = end + 1;
    if (text[end] == '\r' && next < length && text[next] == '\n') ++next;
    if (IsFinalResult(candidate)) {
      if (line) {
        while (!candidate.empty() && IsBlank(candidate.front())) candidate.remove_prefix(1);
        while (!candidate.empty() && IsBlank(candidate.back())) candidate.remove_suffix(1);
        *line = candidate;
      }
      return next;
    }
    pos = next;
  }
  return std::string::npos;
}

bool OpensVoiceStream(std::string_view line) {
  return EqualsNoCase(line, "VCON") || EqualsNoCase(line, "CONNECT") ||
         (line.size() > 8 && StartsWithNoCase(line, "CONNECT "));
}

namespace {

// The codec a "+VSM=?" line carries, judged by its name and bits per sample; empty when
// unknown.
std::string CodecOfFormat(std::string name, int bits) {
  // "UNSIGNED" is tested before "SIGNED" because it contains it. The 8- and 16-bit linear formats
  // are told apart only by their bit count.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
  if (bits == 8 && (has("U-LAW") || has("ULAW") || has("G.711U") || has("MU-LAW"))) return "ULAW";
  if (bits == 8 && (has("A-LAW") || has("ALAW") || has("G.711A"))) return "ALAW";
  if (bits == 8 && has("UNSIGNED")) return "8bitPCM";
  if (bits == 8 && (has("SIGNED") || has("LINEAR"))) return "8bitSIG";
  if (bits == 16 && (has("LINEAR") || has("PCM"))) return "16bit";
  if (has("ADPCM") && !has("IMA") && (bits == 2 || bits == 4)) return bits == 2 ? "Rockwell2" : "Rockwell4";
  return "";
}

}  // namespace

int ChooseVoiceMethod(const std::string& list, const std::string& codecName, int sampleRate,
                      std::string* codec) {
  struct Format {
    int id;
    std::string codec;
  };
  std::vector<Format> formats;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    // id,"name",bits,tm,(rates),...
    size_t q1 = line.find('"'), q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (q2 == std::string::npos || q1 == 0 || line[q1 - 1] != ',') continue;
    const char* start = line.c_str();
    char* after = nullptr;
    long id = strtol(start, &after, 10);
    if (after == start || *after != ',') continue;
    if (id < 0 || id > INT_MAX) continue;  // a garbled line: no id a command could name
    if (q2 + 2 > line.size() || line[q2 + 1] != ',') continue;
    long bits = strtol(line.c_str() + q2 + 2, nullptr, 10);
    size_t open = line.find('(', q2), close = line.find(')', q2);
    if (open != std::string::npos && close != std::string::npos && sampleRate > 0) {
      const std::string rates = "," + line.substr(open + 1, close - open - 1) + ",";
      if (rates.find("," + std::to_string(sampleRate) + ",") == std::string::npos) continue;
    }
    formats.push_back({static_cast<int>(id), CodecOfFormat(line.substr(q1 + 1, q2 - q1 - 1), static_cast<int>(bits))});
  }
  // This also covers a list whose lines were all skipped above. *codec receives the table's
  // spelling of the name.
  if (formats.empty()) {
    // A modem that lists nothing is taken to use the standard ids.
    static const std::pair<const char*, int> kStandard[] = {{"8bitSIG", 0}, {"8bitPCM", 1}, {"ULAW", 4}, {"ALAW", 5}};
    for (const auto& [name, id] : kStandard)
      if (EqualsNoCase(codecName, name)) {
        if (codec) *codec = name;
        return id;
      }
    return -1;
  }
  std::vector<std::string> wanted = {codecName};
  if (EqualsNoCase(codecName, "8bitPCM")) wanted.push_back("8bitSIG");
  if (EqualsNoCase(codecName, "8bitSIG")) wanted.push_back("8bitPCM");
  for (const std::string& w : wanted)
    for (const Format& f : formats)
      if (EqualsNoCase(f.codec, w)) {
        if (codec) *codec = f.codec;
        return f.id;
      }
  return -1;
}

namespace {

// Where the expected reply stands, found as MatchReply finds it; npos when it does not.
size_t ExpectedAt(const char* received, size_t length, const std::string& expected) {
  // MatchReply is asked first so that an "ERROR" nearer the end is not passed over; the scan then
  // returns the very position where MatchReply stopped.
  if (MatchReply(received, length, expected) != ReplyMatch::kExpected) return std::string::npos;
  for (size_t pos = length - expected.size() + 1; pos-- > 0;)
    if (EqualAt(received, length, pos, expected.data(), expected.size())) return pos;
  return std::string::npos;
}

// Reads what the modem sent before a command is written: the rest of an earlier reply or
// events that came in between. Events in it are reported; the rest is dropped, so that the
// command cannot take it for its own reply.
void DiscardLeftOver(ModemPort* port, const std::string& command) {
  // The partial line left by earlier reads is taken over, and the port is read until a read
  // returns nothing, so all input that came before the command is handled here.
  std::string text = std::move(port->unfinished_line);
  port->unfinished_line.clear();
  {
    // Voice data of a stream that was never read is no longer wanted.
    std::lock_guard<std::mutex> guard(port->lock);
    port->voice_ahead.clear();
  }
  uint8_t buffer[1024];
  for (;;) {
    size_t n = ReadPort(port, buffer, sizeof buffer);
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), n);
  }
  bool blank = true;
  for (char c : text) blank = blank && IsBlank(c);
  if (blank) return;
  LogAtLevel(port->detecting, "%s: left-over input before \"%s\": \"%s\"", PortName(port), command.c_str(),
      CollapseBlanks(Truncated(text, 255)).c_str());
  // Only text that matches events of the owner's modem command set is reported; everything else is
  // only logged.
  if (port->owner) {
    for (const DeviceEvent& e : MatchEvents(port->owner->Commands(kCmdModem), text))
      DispatchEvent(*port->owner, e.code, e.value);
  }
}

// Sends a command and reads its reply. *succeeded tells whether the expected reply came (or a
// DLE command ended a voice stream and the modem said nothing more).
size_t SendAndCheck(ModemPort* port, const std::string& command, const std::string& expected,
                    std::string* reply, bool* succeeded) {
  if (reply) reply->clear();
  if (succeeded) *succeeded = false;
  if (!port) return 0;
  const char* name = PortName(port);
  std::string text = command;
  const char* vsm_at = ContainsText(text.c_str(), "{vsm}");
  if (vsm_at) {
    const size_t vsm = static_cast<size_t>(vsm_at - text.c_str());
    // The voice format's id differs between chips: it is looked up in the modem's list.
    if (port->voice_method < 0) {
      std::string list, codec;
      bool listed = false;
      SendAndCheck(port, "AT+VSM=?", "OK", &list, &listed);
      int id = listed ? ChooseVoiceMethod(list, port->codec_name, port->sample_rate, &codec) : -1;
      if (id < 0) {
        Log("%s: the modem offers no voice format for codec \"%s\" at %d", name, port->codec_name.c_str(),
            port->sample_rate);
        return 0;
      }
      if (!EqualsNoCase(codec, port->codec_name))
        Log("%s: codec \"%s\" is not offered; using \"%s\"", name, port->codec_name.c_str(), codec.c_str());
      port->voice_method = id;
      port->codec_name = codec;
    }
    text.replace(vsm, 5, std::to_string(port->voice_method));
  }
  const std::string bytes = EncodeCommand(text, port->sample_rate, port->codec_name, port->settings.baud_rate);
  const bool dle_command = CountDleBytes(bytes) > 0;
  const std::string sent(bytes, 0, bytes.size() - 1);  // without the final carriage return

  DiscardLeftOver(port, sent);
  // Read before the write: if this counter changes while the reply is read, a voice stream ended
  // during this command.
  const uint32_t stream_ends = port->stream_ends.load();
  size_t written = WritePort(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (written < bytes.size()) {
    Log("%s: write error - %s", name, sent.c_str());
    return 0;
  }

  char buffer[kReplyBufferSize];
  size_t length = 0;
  buffer[0] = 0;
  ReplyMatch match = ReplyMatch::kNone;
  bool ended_stream = false;
  for (int pass = 0; pass < port->reply_passes && match == ReplyMatch::kNone; ++pass) {
    // After the end of a voice stream (DLE ETX) a final result follows at once or not at all.
    const bool stream_ended = dle_command && port->stream_ends.load() != stream_ends;
    const size_t before = length;
    // Once the stream has ended, each read waits only kReplyQuietMs. A read that adds nothing then
    // ends the loop as an ended stream, with no expected reply needed.
    length = ReadReply(port, stream_ended ? static_cast<int>(kReplyQuietMs) : port->reply_timeout_ms, length,
                       buffer);
    if (length > 0) {
      match = MatchReply(buffer, length, expected);
      if (match == ReplyMatch::kNone && length > kReplyKeepLimit) {
        std::memmove(buffer, buffer + kReplyDropBytes, length - kReplyDropBytes);
        length -= kReplyDropBytes;
        buffer[length] = 0;
      }
    }
    if (match == ReplyMatch::kNone && stream_ended && length == before) {
      ended_stream = true;
      break;
    }
    // The short sleeps, 10 ms while nothing has arrived and 2 ms between passes without a match,
    // keep the loop from spinning on an idle port.
    if (length == 0) SleepMs(10);
    if (match == ReplyMatch::kNone) SleepMs(2);
  }

  // The reply is complete at its final result code: an expected text found before it (an
  // information line) leaves the rest of the reply to be read here.
  if (match == ReplyMatch::kExpected) {
    // Stepping back to the start of the line holding the expected text lets HoldsFinalResult test
    // whole lines from there. Reading stops when a pass adds nothing, after kCommandPasses passes,
    // or at kReplyReadLimit.
    size_t at = ExpectedAt(buffer, length, expected);
    while (at > 0 && buffer[at - 1] != '\r' && buffer[at - 1] != '\n') --at;
    for (int pass = 0; pass < kCommandPasses && at != std::string::npos && length < kReplyReadLimit &&
                       !HoldsFinalResult(buffer + at, length - at);
         ++pass) {
      const size_t before = length;
      length = ReadReply(port, kCommandReplyTimeoutMs, length, buffer);
      if (length == before) break;
    }
  }

  // A reply that opens a voice stream ends at its result line: the voice data read behind it
  // belongs to the stream and is handed to the next voice read.
  if (match == ReplyMatch::kExpected) {
    std::string_view line;
    const size_t end = FinalResultEnd(buffer, length, &line);
    // Only bytes after a complete final line are moved, so a "CONNECT" with nothing behind it
    // leaves the buffer as it is.
    if (end != std::string::npos && end < length && OpensVoiceStream(line)) {
      std::lock_guard<std::mutex> guard(port->lock);
      port->voice_ahead.assign(buffer + end, length - end);
      length = end;
      buffer[length] = 0;
    }
  }

  if (ended_stream) {
    LogAtLevel(port->detecting, "%s: \"%s\" --> end of voice data (DLE ETX)", name, command.c_str());
    // An ended stream counts as success even though no expected text was seen.
    if (succeeded) *succeeded = true;
    if (reply && length > 0) *reply = StripEcho(sent, std::string(buffer, length));
    return length;
  }
  if (length == 0) {
    LogAtLevel(port->detecting, "%s: no reply on command \"%s\"", name, sent.c_str());
    return 0;
  }
  std::string result = Truncated(StripEcho(sent, std::string(buffer, length)), kResultMax);
  if (match == ReplyMatch::kExpected && dle_command) {
    LogAtLevel(port->detecting, "%s: \"%s\" --> \"%s\"", name, command.c_str(), expected.c_str());
  } else {
    LogAtLevel(port->detecting, "%s: \"%s\" ==> \"%s\"", name, sent.c_str(), CollapseBlanks(result).c_str());
  }
  // Success needs the expected text both as the nearest-end hit and inside the echo-stripped
  // result, which is cut to 4095 characters.
  if (succeeded) *succeeded = match == ReplyMatch::kExpected && ContainsText(result.c_str(), expected.c_str());
  if (reply) *reply = result;
  return result.size();
}

}  // namespace

size_t SendCommand(ModemPort* port, const std::string& command, const std::string& expected,
                   std::string* reply) {
  return SendAndCheck(port, command, expected, reply, nullptr);
}

int RunCommandLine(ModemPort* port, const std::string& line) {
  if (!port) return 0;
  CommandLine parts;
  if (!SplitCommandLine(line, &parts)) {
    Log("%s: Wrong command format: \"%s\"", PortName(port), line.c_str());
    return 0;
  }
  std::string reply;
  bool succeeded = false;
  SendAndCheck(port, parts.command, parts.reply, &reply, &succeeded);
  if (succeeded) return 1;
  std::string answer = CollapseBlanks(reply);
  while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  // The failure reads, for example, AT+FCLASS=8 answered "ERROR" where "OK" was expected;
  // detection logs this text for a set that fails.
  port->last_failure = parts.command + (answer.empty() ? " got no reply" : " answered \"" + answer + "\"") +
                       " where \"" + parts.reply + "\" was expected";
  LogAtLevel(port->detecting, "%s: %s", PortName(port), port->last_failure.c_str());
  return 0;
}

// Lines run in order and the first failure returns 0 at once; an empty list returns 1.
int RunCommandSection(ModemPort* port, const std::vector<std::string>* lines) {
  if (!port || !lines) return 0;
  for (const std::string& line : *lines)
    if (!RunCommandLine(port, line)) return 0;
  return 1;
}

namespace {

// The score of a command set and the most it could have scored; the first failing line
// is in port->last_failure.
int RankWithMaximum(ModemPort* port, const std::string& path, int* maximum) {
  *maximum = 0;
  port->last_failure.clear();
  auto identifier = ReadSection("Identifier", path);
  if (!identifier) return 0;
  // The command set's own codec and sample rate go onto the port so that "{vsm}" lines resolve for
  // this set, and voice_method is reset so the format is chosen afresh. All four fields are
  // restored afterwards, and detecting stays on while the lines run.
  const std::string saved_codec = port->codec_name;
  const int saved_rate = port->sample_rate;
  const int saved_method = port->voice_method;
  const bool saved_detecting = port->detecting;
  port->detecting = true;
  port->voice_method = -1;
  port->codec_name = ReadProfileString(path, "Options", "Codec", "", 31);
  port->sample_rate = ReadProfileInt(path, "Options", "Sample_Rate", 0);
  // Summed in 64 bits and capped: many heavy lines must not wrap the score around.
  int64_t score = 0, most = 0;
  bool failed = false;
  // Every weighted line with a command adds to the maximum, but after the first failure no further
  // command is sent, so port->last_failure names that first failing line. Weights of 5, 3 and 2
  // with the second line failing score 5 of 10.
  for (const std::string& line : *identifier) {
    ScoringLine scoring = ParseScoringLine(line);
    if (scoring.weight < 1 || !scoring.has_command) continue;
    most = std::min<int64_t>(most + scoring.weight, INT_MAX);
    if (failed) continue;
    if (!RunCommandLine(port, scoring.command_line)) {
      failed = true;
      continue;
    }
    score = std::min<int64_t>(score + scoring.weight, INT_MAX);
  }
  port->codec_name = saved_codec;
  port->sample_rate = saved_rate;
  port->voice_method = saved_method;
  port->detecting = saved_detecting;
  *maximum = static_cast<int>(most);
  return static_cast<int>(score);
}

// The name of a command set for people: its "Command_Set" option, else the type name.
std::string CommandSetWords(const std::string& path, const std::string& type) {
  std::string words = ReadProfileString(path, "Options", "Command_Set", "", 63);
  return words.empty() ? type : words;
}

// A voice format in words: "8-bit PCM", "4-bit Rockwell ADPCM", "GSM 6.10", ...
std::string VoiceFormatWords(const std::string& codec) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"8bitPCM", "8-bit PCM"},  {"8bitSIG", "8-bit signed PCM"}, {"16bit", "16-bit PCM"},
      {"ALAW", "A-law"},         {"ULAW", "mu-law"},              {"GSMH", "GSM (half rate)"},
      {"GSM", "GSM 6.10"},       {"Zyxel3N", "3-bit ZyXEL ADPCM"}};
  for (const auto& [name, words] : kNames)
    if (EqualsNoCase(codec, name)) return words;
  for (const char* family : {"Rockwell", "Zyxel"}) {
    const size_t n = std::strlen(family);
    // Catches a family name followed by one digit, so "Rockwell4" gives "4-bit Rockwell ADPCM";
    // "Zyxel3N" is handled by the table above.
    if (codec.size() == n + 1 && strncasecmp(codec.c_str(), family, n) == 0 && std::isdigit(static_cast<unsigned char>(codec[n])))
      return std::string(1, codec[n]) + "-bit " + (family[0] == 'Z' ? "ZyXEL" : "Rockwell") + " ADPCM";
  }
  return codec.empty() ? "an unnamed voice format" : codec;
}

// The maker as the modem names itself (AT+GMI, which every V.250 modem knows); "" when it
// does not say.
std::string ModemMaker(ModemPort* port) {
  const bool saved = port->detecting;
  port->detecting = true;
  std::string reply;
  bool ok = false;
  SendAndCheck(port, "AT+GMI", "OK", &reply, &ok);
  port->detecting = saved;
  if (!ok) return "";
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find_first_of("\r\n", start);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    // The first non-blank line that is neither "OK" nor the command itself is taken as the maker's
    // name.
    if (!line.empty() && line != "OK" && line != "AT+GMI") return Truncated(line, 40);
    start = end + 1;
  }
  return "";
}

}  // namespace

int RankModemType(ModemPort* port, const std::string& path) {
  if (!port) return 0;
  int maximum = 0;
  return RankWithMaximum(port, path, &maximum);
}

int DetectModemType(ModemPort* port, std::string* typeName) { return DetectModemType(port, typeName, nullptr); }

int DetectModemType(ModemPort* port, std::string* typeName, std::string* summary) {
  if (summary) summary->clear();
  if (!port) return 0;
  int best = 0;
  std::string best_path, best_type;
  const char* name = PortName(port);
  std::vector<std::string> folders = {GetProgramDirectory(), GetDataDirectory()};
  for (size_t f = 0; f < folders.size(); ++f) {
    const std::string& folder = folders[f];
    // The data folder is skipped when it is empty or equals the program folder, so no command set
    // is ranked twice.
    if (folder.empty() || (f > 0 && folder == folders[0])) continue;
    std::vector<std::string> names = ListFiles(folder, ".mdm");
    // Sorting without case fixes the ranking order. Since only a strictly higher score replaces
    // the best, a tie keeps the earlier file: the program folder first, then alphabetical.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string& file : names) {
      // The type name is the file name without its four-character ".mdm" ending.
      const std::string type = file.substr(0, file.size() - 4);
      int maximum = 0;
      int score = RankWithMaximum(port, folder + file, &maximum);
      LogDetail("Modem rank: %d \"%s\"", score, type.c_str());
      const std::string words = CommandSetWords(folder + file, type);
      if (score == 0) {
        Log("%s: not a %s modem (%s)", name, words.c_str(),
            port->last_failure.empty() ? "no identifying commands" : port->last_failure.c_str());
      } else if (score < maximum) {
        Log("%s: the %s command set fits in part, %d of %d points (%s)", name, words.c_str(), score, maximum,
            port->last_failure.c_str());
      } else {
        Log("%s: the %s command set fits, %d of %d points", name, words.c_str(), score, maximum);
      }
      if (score > best) {
        best = score;
        best_path = folder + file;
        best_type = type;
        // *typeName follows each new best, so it holds the best found so far even when KeepRunning
        // stops the search early. In that case no summary is written and nothing is logged about
        // the result.
        if (typeName) *typeName = type;
      }
      if (!KeepRunning()) return best;
    }
  }
  if (best > 0) {
    const std::string maker = ModemMaker(port);
    const int rate = ReadProfileInt(best_path, "Options", "Sample_Rate", 0);
    // This reads like: <set> voice modem found: <maker>, A-law at 8000 Hz (command set "<type>").
    // The maker and its comma drop out when AT+GMI names none, and the rate drops out when the set
    // gives none.
    const std::string found =
        Format("%s voice modem found: %s%s%s%s (command set \"%s\")", CommandSetWords(best_path, best_type).c_str(),
               maker.c_str(), maker.empty() ? "" : ", ",
               VoiceFormatWords(ReadProfileString(best_path, "Options", "Codec", "", 31)).c_str(),
               rate > 0 ? Format(" at %d Hz", rate).c_str() : "", best_type.c_str());
    Log("%s: %s", name, found.c_str());
    if (summary) *summary = found;
  } else {
    Log("%s: no voice modem command set fits the modem", name);
  }
  return best;
}

}  // namespace tarvolin
