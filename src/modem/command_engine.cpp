#include "modem/command_engine.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/profile_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "modem/command_set.h"
#include "modem/modem_port.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace tarvolin {

namespace {

constexpr size_t kReplyKeepLimit = 3072;  // more received than this drops the oldest part
constexpr size_t kReplyDropBytes = 2048;
constexpr size_t kResultMax = 4095;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualAt(const char* text, size_t length, size_t pos, const char* pattern, size_t n) {
  if (pos + n > length) return false;
  return EqualsNoCase(std::string_view(text + pos, n), std::string_view(pattern, n));
}

}  // namespace

ReplyMatch MatchReply(const char* received, size_t length, const std::string& expected) {
  if (!received || expected.empty() || expected.size() > length) return ReplyMatch::kNone;
  for (size_t pos = length - expected.size() + 1; pos-- > 0;) {
    if (EqualAt(received, length, pos, expected.data(), expected.size())) return ReplyMatch::kExpected;
    if (EqualAt(received, length, pos, "ERROR", 5)) return ReplyMatch::kError;
  }
  return ReplyMatch::kNone;
}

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

size_t SendCommand(ModemPort* port, const std::string& command, const std::string& expected,
                   std::string* reply) {
  if (reply) reply->clear();
  if (!port) return 0;
  const char* name = PortName(port);
  const std::string bytes = EncodeCommand(command, port->sample_rate, port->codec_name);
  const bool dle_command = CountDleBytes(bytes) > 0;
  const std::string sent(bytes, 0, bytes.size() - 1);  // without the final carriage return

  size_t written = WritePort(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (written < bytes.size()) {
    Log("%s: write error - %s", name, sent.c_str());
    return 0;
  }

  char buffer[kReplyBufferSize];
  size_t length = 0;
  buffer[0] = 0;
  ReplyMatch match = ReplyMatch::kNone;
  for (int pass = 0; pass < kCommandPasses && match == ReplyMatch::kNone; ++pass) {
    length = ReadReply(port, kCommandReplyTimeoutMs, length, buffer);
    if (length == 0) {
      SleepMs(10);
    } else {
      match = MatchReply(buffer, length, expected);
      if (match == ReplyMatch::kNone && length > kReplyKeepLimit) {
        std::memmove(buffer, buffer + kReplyDropBytes, length - kReplyDropBytes);
        length -= kReplyDropBytes;
        buffer[length] = 0;
      }
    }
    if (match == ReplyMatch::kNone) SleepMs(2);
  }

  if (length == 0) {
    Log("%s: no reply on command \"%s\"", name, sent.c_str());
    return 0;
  }
  std::string result = Truncated(StripEcho(sent, std::string(buffer, length)), kResultMax);
  if (match == ReplyMatch::kExpected && dle_command) {
    Log("%s: \"%s\" --> \"%s\"", name, command.c_str(), expected.c_str());
  } else {
    Log("%s: \"%s\" ==> \"%s\"", name, sent.c_str(), CollapseBlanks(result).c_str());
  }
  if (reply) *reply = result;
  return result.size();
}

int RunCommandLine(ModemPort* port, const std::string& line) {
  if (!port) return 0;
  CommandLine parts;
  if (!SplitCommandLine(line, &parts)) {
    Log("%s: Wrong command format: \"%s\"", PortName(port), line.c_str());
    return 0;
  }
  std::string reply;
  if (SendCommand(port, parts.command, parts.reply, &reply) > 0 &&
      ContainsText(reply.c_str(), parts.reply.c_str())) {
    return 1;
  }
  Log("%s: \"%s\" reply was expected", PortName(port), parts.reply.c_str());
  return 0;
}

int RunCommandSection(ModemPort* port, const std::vector<std::string>* lines) {
  if (!port || !lines) return 0;
  for (const std::string& line : *lines)
    if (!RunCommandLine(port, line)) return 0;
  return 1;
}

int RankModemType(ModemPort* port, const std::string& path) {
  if (!port) return 0;
  auto identifier = ReadSection("Identifier", path);
  if (!identifier) return 0;
  const std::string saved_codec = port->codec_name;
  const int saved_rate = port->sample_rate;
  port->codec_name = ReadProfileString(path, "Options", "Codec", "", 31);
  port->sample_rate = ReadProfileInt(path, "Options", "Sample_Rate", 0);
  int score = 0;
  for (const std::string& line : *identifier) {
    ScoringLine scoring = ParseScoringLine(line);
    if (scoring.weight < 1 || !scoring.has_command) continue;
    if (!RunCommandLine(port, scoring.command_line)) break;
    score += scoring.weight;
  }
  port->codec_name = saved_codec;
  port->sample_rate = saved_rate;
  return score;
}

int DetectModemType(ModemPort* port, std::string* typeName) {
  if (!port) return 0;
  int best = 0;
  std::vector<std::string> folders = {GetProgramDirectory(), GetDataDirectory()};
  for (size_t f = 0; f < folders.size(); ++f) {
    const std::string& folder = folders[f];
    if (folder.empty() || (f > 0 && folder == folders[0])) continue;
    std::vector<std::string> names = ListFiles(folder, ".mdm");
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string& name : names) {
      const std::string type = name.substr(0, name.size() - 4);
      int score = RankModemType(port, folder + name);
      Log("Modem rank: %d \"%s\"", score, type.c_str());
      if (score > best) {
        best = score;
        if (typeName) *typeName = type;
      }
      if (!KeepRunning()) return best;
    }
  }
  return best;
}

}  // namespace tarvolin
