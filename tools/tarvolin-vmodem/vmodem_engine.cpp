/*
 * Emulates a voice modem's AT command interpreter and its voice data streams for a host on a byte
 * channel, in three dialect families. HostBytes routes each host byte by mode_. Command bytes
 * build an AT line that ExecuteLine splits into basic and extended commands. Playback bytes are
 * unescaped and timed against the codec's byte rate. Recording sends queued or synthesized audio
 * with DLE doubled. Every answer gathers in output_, or waits in late_output_ first; line events
 * such as ring, caller ID, tones and extension phones come in through their own methods. The
 * caller drives time: Advance(now) runs whatever is due, NextDue says when to call it again, and
 * TakeOutput and TakeTriggers drain the results.
 */
#include "vmodem_engine.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cmath>

#include "core/text.h"
#include "vmodem_audio.h"

namespace tarvolin::vmodem {

namespace {

// DLE starts every two-byte shielded code in both directions; the host escapes its own DLE data
// bytes as DLE DLE, and recorded data doubles them.
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;
constexpr uint8_t kDc4 = 0x14;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// Also the spacing NextDue uses between receive wakeups: a slice is due this long after the time
// the data sent so far covers.
constexpr uint32_t kReceiveTickMs = 50;   // voice data of a recording goes out in 50 ms slices
// FillReceive stops adding recorded audio while more than this many bytes wait unread in output_.
constexpr size_t kOutputBacklogLimit = 16384;

// One remembered setting: its command name, the text a read returns after reset or +VIP, and the
// range text a "=?" test returns.
struct Parameter {
  const char* name;
  const char* initial;
  const char* range;
};

// Settings a family accepts and remembers without acting on them.
const std::vector<Parameter>& ParametersOf(Family family) {
  // The three static tables are built once and passed to ForFamily with the family. Reset and +VIP
  // copy the initial texts into params_, and ParameterCommand looks names up here.
  static const std::vector<Parameter> v253 = {
      {"+VSD", "128,50", "(0-255),(0-255)"}, {"+VGT", "128", "(0-255)"},
      {"+VGR", "128", "(0-255)"},            {"+VIT", "0", "(0-255)"},
      {"+VRA", "50", "(0-255)"},             {"+VRN", "10", "(0-255)"},
      {"+VTD", "100", "(0-500)"},            {"+VNH", "0", "(0-2)"},
      {"+VDR", "0,0", "(0,1),(0-255)"},      {"+VEM", "F0FFFF00", "(00000000-FFFFFFFF)"},
      {"+VPR", "0", "(0,1,2,3,4,8,16,24,48)"}, {"+IFC", "2,2", "(0-2),(0-2)"},
  };
  static const std::vector<Parameter> rockwell = {
      {"#BDR", "0", "(0-48)"},     {"#VSD", "0", "(0,1)"},   {"#VSS", "2", "(0-3)"},
      {"#VSP", "55", "(0-255)"},   {"#VTD", "3F,3F,3F", "(0-3F),(0-3F),(0-3F)"},
      {"#VBT", "10", "(0-40)"},    {"#VRA", "45", "(0-255)"}, {"#VRN", "10", "(0-255)"},
  };
  static const std::vector<Parameter> zyxel = {
      {"+VSD", "15,70", "(0-31),(0-255)"}, {"+VBT", "10", "(0-255)"}, {"+VDD", "6", "(0-255)"},
      {"+VDH", "16", "(0-31)"},            {"+VSY", "0", "(0-255)"},  {"+VVT", "16", "(0-31)"},
      {"+VIT", "7", "(0-255)"},            {"+VRA", "70", "(0-255)"}, {"+VRN", "57", "(0-255)"},
      {"+VGT", "192", "(0-255)"},          {"+FLO", "1", "(1,2)"},
  };
  return ForFamily(family, v253, rockwell, zyxel);
}

// Reads a decimal number at pos; false when there is no digit. Stops at 9 digits.
bool ReadNumber(const std::string& s, size_t& pos, long* value) {
  // Digits past the ninth are consumed but left out of the value, so "1234567890" yields 123456789
  // with pos after the final 0, and a long can never overflow.
  size_t start = pos;
  long v = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    if (pos - start < 9) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  *value = v;
  return true;
}

// Splits "a,b,c" into numbers; false when any part is not a plain decimal number.
bool ParseNumberList(const std::string& args, std::vector<long>* values) {
  // Blanks are allowed around each number, so " 1 , 8000" gives {1, 8000}. An empty string, a
  // trailing comma, or any hex letter returns false.
  values->clear();
  size_t pos = 0;
  for (;;) {
    long v = 0;
    while (pos < args.size() && args[pos] == ' ') ++pos;
    if (!ReadNumber(args, pos, &v)) return false;
    values->push_back(v);
    while (pos < args.size() && args[pos] == ' ') ++pos;
    if (pos == args.size()) return true;
    if (args[pos] != ',') return false;
    ++pos;
  }
}

// Plausible parameter text: digits, hex letters, commas, parentheses, blanks.
bool PlausibleArguments(const std::string& args) {
  // The check allows only hex digits, commas and blanks, from 1 to 64 characters, so "F0FFFF00"
  // and "3F,3F,3F" pass while an empty value or "(1)" fails.
  if (args.empty() || args.size() > 64) return false;
  for (char c : args) {
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ',' || c == ' ')) return false;
  }
  return true;
}

// Joins with commas and no spaces, e.g. {7200, 8000} gives "7200,8000". +VSM test replies use it
// inside parentheses.
std::string JoinRates(const std::vector<int>& rates) {
  std::string out;
  for (int r : rates) {
    if (!out.empty()) out += ',';
    out += std::to_string(r);
  }
  return out;
}

// Maps a verbose result word to its numeric form for V0 mode, e.g. "NO DIALTONE" gives 6. Anything
// not listed, such as "VCON", returns -1, and the callers then send the word itself.
int NumericCode(const std::string& text) {
  static const std::pair<const char*, int> codes[] = {
      {"OK", 0},          {"CONNECT", 1}, {"RING", 2},   {"NO CARRIER", 3}, {"ERROR", 4},
      {"NO DIALTONE", 6}, {"BUSY", 7},    {"NO ANSWER", 8},
  };
  for (const auto& [name, code] : codes) {
    if (text == name) return code;
  }
  return -1;
}

}  // namespace

// The names double as the text ParseTrigger accepts.
const char* TriggerName(LineTrigger trigger) {
  switch (trigger) {
    case LineTrigger::Open: return "open";
    case LineTrigger::Close: return "close";
    case LineTrigger::Voice: return "voice";
    case LineTrigger::Ready: return "ready";
    case LineTrigger::Pickup: return "pickup";
    case LineTrigger::Hangup: return "hangup";
    case LineTrigger::Play: return "play";
    case LineTrigger::Record: return "record";
    case LineTrigger::Dial: return "dial";
  }
  return "?";
}

bool ParseTrigger(const std::string& name, LineTrigger* trigger) {
  // Each enumerator's name is compared with EqualsNoCase, so "Play" and "PLAY" both give
  // LineTrigger::Play. An unknown name leaves *trigger untouched and returns false.
  for (LineTrigger t : {LineTrigger::Open, LineTrigger::Close, LineTrigger::Voice, LineTrigger::Ready,
                        LineTrigger::Pickup, LineTrigger::Hangup, LineTrigger::Play, LineTrigger::Record,
                        LineTrigger::Dial}) {
    if (EqualsNoCase(name, TriggerName(t))) {
      *trigger = t;
      return true;
    }
  }
  return false;
}

const char* LineSignalName(LineSignal signal) {
  switch (signal) {
    case LineSignal::None: return "none";
    case LineSignal::Busy: return "busy";
    case LineSignal::DialTone: return "dialtone";
    case LineSignal::Silence: return "silence";
  }
  return "?";
}

bool ParseLineSignal(const std::string& name, LineSignal* signal) {
  // None is not in the loop, so "none" is rejected; SetLineSignal(LineSignal::None, ...) is how a
  // signal gets cleared.
  for (LineSignal s : {LineSignal::Busy, LineSignal::DialTone, LineSignal::Silence}) {
    if (EqualsNoCase(name, LineSignalName(s))) {
      *signal = s;
      return true;
    }
  }
  return false;
}

// Renders bytes for transcripts, e.g. "\r\nOK" plus byte 0x01 becomes "<CR><LF>OK<x01>". Printable
// ASCII passes through; other bytes become two-digit hex tags.
std::string VisibleBytes(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else if (c == kDle) out += "<DLE>";
    else if (c == kEtx) out += "<ETX>";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<x%02X>", c);
      out += buf;
    }
  }
  return out;
}

ModemEngine::ModemEngine(const Personality& personality, EngineOptions options)
    : personality_(personality), options_(options) {
  // Reset runs while still on-hook, so its GoOnHook call does nothing here and no Hangup trigger
  // is queued.
  Reset(0);
}

ModemEngine::~ModemEngine() = default;

// Used for construction, ATZ and AT&F. It hangs up first, so the Hangup trigger and the clearing
// of line signal and calling machine happen before the settings go back to defaults. Host
// open/closed state, queued output and the pending S-register text of the current line are left
// alone.
void ModemEngine::Reset(uint64_t now) {
  if (off_hook_) GoOnHook(now);
  mode_ = ModemMode::Command;
  receive_end_due_ = kNever;
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  std::fill(std::begin(s_regs_), std::end(s_regs_), 0);
  // S3 is the byte that ends a command line and S5 the byte that erases one; CommandByte compares
  // against these registers, so ATS3= changes the terminator at run time.
  s_regs_[3] = '\r';
  s_regs_[4] = '\n';
  s_regs_[5] = 8;
  s_regs_[7] = 50;
  params_.clear();
  // Every family parameter gets its initial text, which drops any value set earlier.
  for (const Parameter& p : ParametersOf(personality_.family)) params_[p.name] = p.initial;
  service_class_ = 0;
  line_device_ = 0;
  hardware_flow_ = false;
  // Caller-ID reporting restarts at the personality's default, 1 or 0.
  caller_id_mode_ = personality_.caller_id_default_on ? 1 : 0;
  format_ = personality_.default_format;
  rate_ = personality_.default_rate;
  dle_pending_ = false;
  dial_due_ = kNever;
}

// An empty codec name means the current format_ is not in the personality's list. BytesPerSecond
// then gets a rate from CodecBytesPerSecond that the timing code treats as unknown when it is not
// positive.
std::string ModemEngine::codec() const {
  const VoiceFormat* f = FindFormat(personality_, format_);
  return f ? f->codec : "";
}

double ModemEngine::BytesPerSecond() const { return CodecBytesPerSecond(codec(), rate_); }

void ModemEngine::Note(const std::string& text) {
  if (transcript) transcript("note  " + text);
}

void ModemEngine::NoteModemText(const std::string& text) {
  if (transcript && !text.empty()) transcript("modem< " + VisibleBytes(text));
}

// Triggers only build up in triggers_ until TakeTriggers hands them over, in the order they fired.
void ModemEngine::Fire(LineTrigger trigger) { triggers_.push_back(trigger); }

std::vector<LineTrigger> ModemEngine::TakeTriggers() {
  std::vector<LineTrigger> out;
  out.swap(triggers_);
  return out;
}

// Drops at most what is there, so a count larger than output_.size() simply empties it.
void ModemEngine::ConsumeOutput(size_t count) { output_.erase(0, std::min(count, output_.size())); }

std::string ModemEngine::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

// Every modem byte goes through here. Once a delayed final result waits, later bytes are appended
// to that same entry, so they can never get ahead of it when Advance moves it into output_.
void ModemEngine::SendRaw(const std::string& bytes) {
  if (host_closed_) return;  // nobody listens; a reopened port starts clean
  if (!late_output_.empty()) {
    late_output_.back().second += bytes;  // keeps its place behind a late result
    return;
  }
  output_ += bytes;
}

void ModemEngine::SendFinal(const std::string& bytes) {
  if (host_closed_) return;
  // The due time is based on now_, the latest time seen by HostBytes or Advance, because the
  // callers of this method have no time argument.
  if (options_.late_results_ms == 0) {
    SendRaw(bytes);
    return;
  }
  late_output_.emplace_back(now_ + options_.late_results_ms, bytes);
}

void ModemEngine::SendFramed(const std::string& text) {
  // Verbose framing puts CR LF on both sides; in V0 mode only the trailing CR LF is sent.
  const std::string bytes = verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n";
  NoteModemText(bytes);
  SendRaw(bytes);
}

void ModemEngine::SendResult(const std::string& text) {
  if (quiet_ || text.empty()) return;
  std::string bytes;
  if (verbose_) {
    bytes = "\r\n" + text + "\r\n";
  } else {
    int code = NumericCode(text);
    // V0 example: "CONNECT" goes out as "1\r" and "VCON" as "VCON\r".
    bytes = (code >= 0 ? std::to_string(code) : text) + "\r";
  }
  NoteModemText(bytes);
  // RING is an unsolicited code, not a command's final result, so it is never held back by
  // late_results_ms.
  if (text == "RING") SendRaw(bytes);
  else SendFinal(bytes);
}

void ModemEngine::SendReply(const Reply& reply) {
  if (reply.error) {
    SendResult("ERROR");
    return;
  }
  // Information lines form one block: CR LF, the lines separated by CR LF, CR LF.
  std::string bytes;
  // In V1 mode, info {"A","B"} with final "OK" gives "\r\nA\r\nB\r\n\r\nOK\r\n". In V0 mode it
  // gives "A\r\nB\r\n0\r". Info lines are sent even under Q1, which only suppresses the final
  // result.
  for (size_t i = 0; i < reply.info.size(); ++i) {
    if (verbose_ && i == 0) bytes += "\r\n";
    bytes += reply.info[i] + "\r\n";
  }
  // With late results, the information lines go out at once and only the final result waits.
  if (options_.late_results_ms > 0) {
    NoteModemText(bytes);
    SendRaw(bytes);
    bytes.clear();
  }
  if (!quiet_ && !reply.final_text.empty()) {
    if (verbose_) {
      bytes += "\r\n" + reply.final_text + "\r\n";
    } else {
      int code = NumericCode(reply.final_text);
      bytes += (code >= 0 ? std::to_string(code) : reply.final_text) + "\r";
    }
  }
  // Information and final result leave in one piece (unless results come late), so a
  // reader never sees the one without the other.
  NoteModemText(bytes);
  if (options_.late_results_ms > 0) SendFinal(bytes);
  else SendRaw(bytes);
}

// ---------------------------------------------------------------------------------------
// Host bytes

void ModemEngine::HostOpened(uint64_t now) {
  // A second open while the port is already open does nothing, so the Open trigger fires once per
  // open.
  if (!host_closed_ && host_seen_) return;
  host_closed_ = false;
  host_seen_ = true;
  last_host_byte_ = now;
  // Clearing ready_fired_ lets Advance fire Ready again after the quiet period of this new
  // session.
  ready_fired_ = false;
  Note("host opened the port");
  Fire(LineTrigger::Open);
}

void ModemEngine::HostClosed(uint64_t now) {
  if (host_closed_) return;
  Note("host closed the port (DTR dropped)");
  // A stream or dial in progress is abandoned with no result text, since nobody is left to read
  // one. Bytes held for replay after the stream are thrown away.
  if (mode_ != ModemMode::Command) {
    mode_ = ModemMode::Command;
    dle_pending_ = false;
    dial_due_ = kNever;
    receive_end_due_ = kNever;
    held_input_.clear();
  }
  // Hanging up happens before host_closed_ is set; GoOnHook writes only notes and triggers, so no
  // output has to survive the close.
  if (off_hook_) GoOnHook(now);
  line_.clear();
  line_overflow_ = false;
  output_.clear();
  late_output_.clear();
  // While closed, SendRaw and SendFinal discard everything, so the next open starts with an empty
  // output.
  host_closed_ = true;
  ready_fired_ = false;
  Fire(LineTrigger::Close);
}

// Tells how many host bytes to hand over now. Only playback limits them: Draining takes none, and
// command and receive modes take any amount.
size_t ModemEngine::AcceptLimit(uint64_t now) const {
  if (options_.mute) return SIZE_MAX;
  if (mode_ == ModemMode::Draining) return 0;
  if (mode_ != ModemMode::Transmit) return SIZE_MAX;
  const double bps = BytesPerSecond();
  if (bps <= 0) return SIZE_MAX;
  // The line plays the queued audio in real time; the modem takes at most its buffer ahead.
  const double ahead = std::max(0.0, queue_end_ - static_cast<double>(now));
  const double room = static_cast<double>(options_.transmit_buffer_ms) - ahead;
  if (room <= 0) return 0;
  // Example: transmit_buffer_ms 1000, 8000 bytes per second, 250 ms of audio still queued: room is
  // 750 ms, so 750*8000/1000+1 = 6001 bytes. The +1 keeps the limit above zero while any room is
  // left.
  return static_cast<size_t>(room * bps / 1000.0) + 1;
}

void ModemEngine::HostBytes(const uint8_t* data, size_t size, uint64_t now) {
  if (!data || size == 0) return;
  // Any byte from a closed or never-seen host counts as the port opening, so a host that never
  // signals the open still gets an Open trigger.
  if (host_closed_ || !host_seen_) HostOpened(now);
  // now_ never goes backwards, even if a caller passes an older time.
  now_ = std::max(now_, now);
  last_host_byte_ = now;
  ready_fired_ = false;
  if (options_.mute) {
    if (transcript) transcript("host> " + VisibleBytes(std::string(reinterpret_cast<const char*>(data), size)) +
                               "   (ignored: mute)");
    return;
  }
  // The mode is checked again for each byte, because a byte can change it mid-buffer: the CR after
  // ATD starts dialing, and the CR after AT+VTX makes the following bytes of the same buffer voice
  // data.
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    switch (mode_) {
      case ModemMode::Command:
        CommandByte(b, now);
        break;
      // The aborting byte is consumed; it does not begin a new command line.
      case ModemMode::Dialing:
        // Any key aborts a call attempt.
        Note("dialling aborted by the host");
        dial_due_ = kNever;
        mode_ = ModemMode::Command;
        GoOnHook(now);
        SendResult("NO CARRIER");
        break;
      case ModemMode::Transmit:
        TransmitByte(b, now);
        break;
      case ModemMode::Draining:
        // Bytes sent while queued playback finishes are kept and replayed as commands by
        // FinishTransmit.
        held_input_.push_back(static_cast<char>(b));
        break;
      case ModemMode::Receive:
        ReceiveByte(b, now);
        break;
    }
  }
}

void ModemEngine::CommandByte(uint8_t b, uint64_t now) {
  // Every byte is echoed under E1, including the CR, backspace and bytes discarded as noise.
  if (echo_) {
    std::string one(1, static_cast<char>(b));
    SendRaw(one);
  }
  if (b == s_regs_[3]) {
    // A line shorter than "AT" (a lone "A") is dropped silently, with no result.
    if (line_.size() >= 2) {
      std::string line = line_;
      bool overflow = line_overflow_;
      line_.clear();
      line_overflow_ = false;
      if (transcript) transcript("host> " + VisibleBytes(line + "\r"));
      // An overflowed line still gets executed as nothing and answers ERROR, sent through
      // SendReply so the usual framing and delay apply.
      if (overflow) {
        Note("command line too long");
        Reply r;
        r.error = true;
        SendReply(r);
      } else {
        ExecuteLine(line, now);
      }
    } else {
      line_.clear();
    }
    return;
  }
  // The erase byte can remove the "A" or "T" as well, which puts the parser back to waiting for an
  // "A".
  if (b == s_regs_[5]) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  // LF (or whatever S4 holds) and NUL bytes are ignored between commands.
  if (b == s_regs_[4] || b == 0) return;
  // A command line starts with "AT" (or "A/"); anything before it is line noise.
  if (line_.empty()) {
    if (b == 'A' || b == 'a') line_.push_back(static_cast<char>(b));
    return;
  }
  // The second byte decides: "/" repeats the previous line at once, with no CR needed; "T"
  // continues the line; another "A" starts over; anything else drops the "A".
  if (line_.size() == 1) {
    if (b == '/') {
      line_.clear();
      if (transcript) transcript("host> A/");
      if (!last_line_.empty()) ExecuteLine(last_line_, now);
      return;
    }
    if (b == 'T' || b == 't') {
      line_.push_back(static_cast<char>(b));
    } else {
      line_.clear();
      if (b == 'A' || b == 'a') line_.push_back(static_cast<char>(b));
    }
    return;
  }
  // Bytes beyond kCommandLineLimit are not stored, but the flag makes the whole line answer ERROR
  // at the CR.
  if (line_.size() >= kCommandLineLimit) {
    line_overflow_ = true;
    return;
  }
  line_.push_back(static_cast<char>(b));
}

void ModemEngine::ExecuteLine(const std::string& line, uint64_t now) {
  // The whole line is kept, "AT" prefix included, so A/ can run it again through this same method.
  last_line_ = line;
  Reply reply;
  size_t pos = 2;  // after "AT"
  bool stop = false;
  // Each command handler advances pos past its own characters, e.g. "ATE0V1" runs E with 0, then V
  // with 1. The loop ends at the line's end, at the first failure (which reports only ERROR), or
  // when a command such as A, D, O or +VTX sets stop so that the rest of the line is ignored.
  while (pos < line.size() && !stop && !reply.error) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos])));
    if (c == ' ') {
      ++pos;
      continue;
    }
    bool ok = (c == '+' || c == '#') ? ExtendedCommand(line, pos, reply, now, stop)
                                     : BasicCommand(line, pos, reply, now, stop);
    if (!ok) reply.error = true;
  }
  // One reply per line: information lines from all commands, then a single final result. ATD
  // clears the final text, so dialing answers later through FinishDial.
  SendReply(reply);
}

bool ModemEngine::BasicCommand(const std::string& line, size_t& pos, Reply& reply, uint64_t now, bool& stop) {
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos])));
  ++pos;
  long n = 0;
  switch (c) {
    case 'A':
      stop = true;
      // Answering is only accepted in service class 8; in any other class the answer fails with NO
      // CARRIER and the hook is not touched.
      if (service_class_ != 8) {
        reply.final_text = "NO CARRIER";
        return true;
      }
      GoOffHook(now);
      reply.final_text = personality_.answer_result;
      return true;
    case 'D': {
      // Everything after D is the dial string, tone/pulse letters included, and it is only written
      // to the transcript; the result comes from options_.dial once dial_delay_ms has passed in
      // Advance.
      std::string number = line.substr(pos);
      pos = line.size();
      stop = true;
      Fire(LineTrigger::Dial);
      GoOffHook(now);
      mode_ = ModemMode::Dialing;
      dial_due_ = now + options_.dial_delay_ms;
      Note("dialling \"" + number + "\"");
      reply.final_text.clear();
      return true;
    }
    case 'Z':
      // Whatever follows Z on the line is ignored.
      pos = line.size();
      Reset(now);
      return true;
    case 'E':
    case 'V':
    case 'Q':
    case 'H':
    case 'I':
    case 'L':
    case 'M':
    case 'X':
    case 'O':
    case 'P':
    case 'T': {
      // A missing digit counts as 0, so "ATE" means E0 and "ATH" means H0.
      if (!ReadNumber(line, pos, &n)) n = 0;
      if (c == 'E' || c == 'V' || c == 'Q') {
        if (n > 1) return false;
        (c == 'E' ? echo_ : c == 'V' ? verbose_ : quiet_) = (n == 1);
        return true;
      }
      if (c == 'H') {
        if (n == 0) {
          GoOnHook(now);
          // Some personalities leave voice mode on hang-up, so the next ATA or +VTX after ATH0 is
          // refused until +FCLASS=8 is sent again.
          if (personality_.hangup_leaves_voice && service_class_ == 8) {
            service_class_ = 0;
            Note("hang-up returned the modem to data mode");
          }
        } else if (n == 1) {
          GoOffHook(now);
        } else {
          return false;
        }
        return true;
      }
      if (c == 'I') {
        // The personality's info table is indexed 0-9. A null entry answers ERROR, and an empty
        // entry answers OK with no information line.
        if (n > 9 || !personality_.info[n] || options_.no_ident) return false;
        if (personality_.info[n][0]) reply.info.push_back(personality_.info[n]);
        return true;
      }
      if (c == 'O') {
        stop = true;
        reply.final_text = "NO CARRIER";
        return true;
      }
      // L and M accept 0-3 and X accepts 0-4, with no effect beyond the result.
      if (c == 'L' || c == 'M') return n <= 3;
      if (c == 'X') return n <= 4;
      return true;  // P, T: pulse / tone dialling
    }
    case 'S': {
      long reg = 0;
      // Register numbers and values above 255 fail. "ATS3=13" stores 13, "ATS7?" answers a
      // zero-padded "050" after reset, and a bare "ATS7" is accepted without doing anything.
      if (!ReadNumber(line, pos, &reg) || reg > 255) return false;
      if (pos < line.size() && line[pos] == '=') {
        ++pos;
        long value = 0;
        if (!ReadNumber(line, pos, &value) || value > 255) return false;
        s_regs_[reg] = static_cast<uint8_t>(value);
        return true;
      }
      if (pos < line.size() && line[pos] == '?') {
        ++pos;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03u", s_regs_[reg]);
        reply.info.push_back(buf);
      }
      return true;
    }
    case '&': {
      if (pos >= line.size()) return false;
      const char what = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos])));
      ++pos;
      if (!ReadNumber(line, pos, &n)) n = 0;
      // Reset runs before the argument is checked, so AT&F1 restores the defaults and still
      // answers ERROR.
      if (what == 'F') {
        Reset(now);
        return n == 0;
      }
      // &K3 turns hardware flow control on, &K0 and &K4 turn it off, and other values leave it as
      // it is.
      if (what == 'K' && (n == 3 || n == 4 || n == 0)) hardware_flow_ = n == 3;
      // Any other &-letter, or one of these letters with a number above 6, fails the line.
      if (what == 'C' || what == 'D' || what == 'K' || what == 'W' || what == 'V' || what == 'S') return n <= 6;
      return false;
    }
    default:
      return false;
  }
}

bool ModemEngine::ExtendedCommand(const std::string& line, size_t& pos, Reply& reply, uint64_t now, bool& stop) {
  // The name keeps its '+' or '#' prefix and is upper-cased, with at most 16 characters. A prefix
  // with no letters after it fails.
  std::string name(1, line[pos]);
  ++pos;
  while (pos < line.size() && std::isalnum(static_cast<unsigned char>(line[pos])) && name.size() < 16) {
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos]))));
    ++pos;
  }
  if (name.size() < 2) return false;
  // kind: 'a' action, 's' set (=args), 't' test (=?), 'r' read (?)
  char kind = 'a';
  std::string args;
  // The four forms are NAME (action), NAME=args (set), NAME=? (test) and NAME? (read). Set
  // arguments run to the next ';', so "+VSM=1,8000;+VLS=1" gives args "1,8000" and the loop
  // continues with +VLS.
  if (pos < line.size() && line[pos] == '=') {
    ++pos;
    if (pos < line.size() && line[pos] == '?') {
      kind = 't';
      ++pos;
    } else {
      kind = 's';
      size_t end = line.find(';', pos);
      if (end == std::string::npos) end = line.size();
      args = line.substr(pos, end - pos);
      pos = end;
    }
  } else if (pos < line.size() && line[pos] == '?') {
    kind = 'r';
    ++pos;
  }
  if (pos < line.size() && line[pos] == ';') ++pos;

  const Family fam = personality_.family;
  const bool hash = name[0] == '#';
  // '#' commands exist only on Rockwell, and +V commands never on Rockwell, so the wrong dialect
  // answers ERROR before any name is matched.
  if (hash && fam != Family::Rockwell) return false;
  const bool plusV = name.rfind("+V", 0) == 0;
  if (plusV && fam == Family::Rockwell) return false;
  const bool voice = service_class_ == 8;

  // Identification.
  auto ident = [&](const char* text) {
    // Identification answers only the action and read forms, and fails when the personality has no
    // text for it or when no_ident hides identity.
    if (!text || kind == 's' || kind == 't' || options_.no_ident) return false;
    reply.info.push_back(text);
    return true;
  };
  if (name == "+FMI") return ident(personality_.fmi);
  if (name == "+FMM") return ident(personality_.fmm);
  if (name == "+FMR") return ident(personality_.fmr);
  if (name == "+GMI") return ident(personality_.gmi);
  if (name == "+GMM") return ident(personality_.gmm);
  if (name == "+GMR") return ident(personality_.gmr);
  if (name == "+GCAP") return ident(personality_.gcap);
  if (name == "#VCI" && kind == 'r') {
    reply.info.push_back("ROCKWELL ADPCM 2,3,4; PCM 8");
    return true;
  }

  // Service class: +FCLASS everywhere (on Rockwell only the data and fax classes),
  // #CLS on Rockwell.
  if (name == "+FCLASS" || name == "#CLS") {
    // On Rockwell, +FCLASS covers only the data and fax classes; voice class 8 is reached with
    // #CLS, which uses the personality's own list.
    const bool rockwellFax = fam == Family::Rockwell && name == "+FCLASS";
    const char* list = rockwellFax ? "0,1,2" : personality_.fclass_list;
    if (kind == 't') {
      reply.info.push_back(list);
      return true;
    }
    if (kind == 'r') {
      reply.info.push_back(std::to_string(service_class_));
      return true;
    }
    if (kind != 's') return false;
    std::vector<long> v;
    // "2.0" and "1.0" are accepted as well. Blanks are removed and the value must appear between
    // commas in the class list, e.g. args "8" against list "0,1,2,8" searches ",8," inside
    // ",0,1,2,8,". atoi then turns "2.0" into class 2.
    if (!ParseNumberList(args, &v) && args != "2.0" && args != "1.0") return false;
    const std::string allowed = std::string(",") + list + ",";
    std::string wanted = args;
    wanted.erase(std::remove(wanted.begin(), wanted.end(), ' '), wanted.end());
    std::string allowedCompact = allowed;
    allowedCompact.erase(std::remove(allowedCompact.begin(), allowedCompact.end(), ' '), allowedCompact.end());
    if (allowedCompact.find("," + wanted + ",") == std::string::npos) return false;
    const int cls = std::atoi(wanted.c_str());
    // The Voice trigger fires only on entering class 8, not when class 8 is set again.
    const bool enters = cls == 8 && service_class_ != 8;
    service_class_ = cls;
    if (enters) Fire(LineTrigger::Voice);
    return true;
  }

  // Caller-ID reporting.
  if ((name == "+VCID" && fam == Family::V253) || (name == "#CID" && fam == Family::Rockwell)) {
    if (kind == 't') {
      reply.info.push_back("(0-2)");
      return true;
    }
    if (kind == 'r') {
      reply.info.push_back(std::to_string(caller_id_mode_));
      return true;
    }
    std::vector<long> v;
    // Only one value from 0 to 2 is accepted; the action form fails as well.
    if (kind != 's' || !ParseNumberList(args, &v) || v.size() != 1 || v[0] > 2) return false;
    caller_id_mode_ = static_cast<int>(v[0]);
    return true;
  }

  // Compression method.
  if ((name == "+VSM" && fam != Family::Rockwell) || name == "#VBS" || name == "#VSR") {
    if (name == "#VSR") {
      if (kind == 't') {
        reply.info.push_back("7200,11025");
        return true;
      }
      if (kind == 'r') {
        reply.info.push_back(std::to_string(rate_));
        return true;
      }
      std::vector<long> v;
      // #VSR sets only the sample rate, and only to 7200 or 11025.
      if (kind != 's' || !ParseNumberList(args, &v) || v.size() != 1 || (v[0] != 7200 && v[0] != 11025)) return false;
      rate_ = static_cast<int>(v[0]);
      return true;
    }
    if (name == "#VBS") {
      if (kind == 't') {
        reply.info.push_back("2,3,4,8");
        return true;
      }
      if (kind == 'r') {
        reply.info.push_back(std::to_string(format_));
        return true;
      }
      std::vector<long> v;
      // #VBS sets only the format id, which must be one of the personality's formats; the rate is
      // not checked against it.
      if (kind != 's' || !ParseNumberList(args, &v) || v.size() != 1 || !FindFormat(personality_, v[0])) return false;
      format_ = static_cast<int>(v[0]);
      return true;
    }
    const bool zyxel = fam == Family::Zyxel;
    if (kind == 't') {
      // A test lists one line per personality format. ZyXEL uses "id;label;bits;0;(rates)", e.g.
      // "1;PCM;8;0;(8000)". The other families use the quoted V.253-style line with two "(0)"
      // fields added.
      for (const VoiceFormat& f : personality_.formats) {
        char buf[160];
        if (zyxel) {
          std::snprintf(buf, sizeof buf, "%d;%s;%d;0;(%s)", f.id, f.label, f.bits, JoinRates(f.rates).c_str());
        } else {
          std::snprintf(buf, sizeof buf, "%d,\"%s\",%d,0,(%s),(0),(0)", f.id, f.label, f.bits,
                        JoinRates(f.rates).c_str());
        }
        reply.info.push_back(buf);
      }
      return true;
    }
    if (kind == 'r') {
      char buf[64];
      if (zyxel) std::snprintf(buf, sizeof buf, "%d;0;%d", format_, rate_);
      else std::snprintf(buf, sizeof buf, "%d,%d,0,0", format_, rate_);
      reply.info.push_back(buf);
      return true;
    }
    std::vector<long> v;
    if (kind != 's' || !ParseNumberList(args, &v)) return false;
    // ParseNumberList succeeded, so v holds at least one number and v[0] is the format id.
    const VoiceFormat* f = FindFormat(personality_, v[0]);
    if (!f) return false;
    // ZyXEL takes the format alone and uses its first listed rate.
    if (zyxel) {
      if (v.size() != 1) return false;
      format_ = f->id;
      rate_ = f->rates.front();
      return true;
    }
    // Other families need format and rate, and accept up to two more numbers that are ignored. The
    // rate must be one the format lists, e.g. "+VSM=1,8000" when format 1 lists 8000.
    if (v.size() < 2 || v.size() > 4) return false;
    if (std::find(f->rates.begin(), f->rates.end(), v[1]) == f->rates.end()) return false;
    format_ = f->id;
    rate_ = static_cast<int>(v[1]);
    return true;
  }

  // Line selection and with it the hook.
  if (name == "+VLS" || name == "#VLS") {
    // Valid line labels per family. A set must name one of them, and outside Rockwell it is only
    // allowed in voice class 8.
    std::vector<int> labels;
    if (fam == Family::Zyxel) labels = {0, 2, 8, 16};
    else if (fam == Family::Rockwell) labels = {0, 1, 2, 3, 4};
    else labels = {0, 1, 2, 3, 4, 5, 6, 7};
    if (kind == 't') {
      if (fam == Family::V253) {
        static const char* prims[] = {"", "T", "L", "LT", "S", "ST", "M", "MST"};
        for (int l : labels) {
          char buf[80];
          // Each V.253 test line pairs a label with the primitive letters in prims at the same
          // index, e.g. label 5 gives "5,\"ST\",...".
          std::snprintf(buf, sizeof buf, "%d,\"%s\",0B000000,0B000000,0B000000", l, prims[l]);
          reply.info.push_back(buf);
        }
      } else {
        std::string list;
        for (int l : labels) list += (list.empty() ? "" : ",") + std::to_string(l);
        reply.info.push_back(list);
      }
      return true;
    }
    if (kind == 'r') {
      reply.info.push_back(std::to_string(line_device_));
      return true;
    }

    std::vector<long> v;
    if (kind != 's' || !ParseNumberList(args, &v) || v.size() != 1) return false;
    if (std::find(labels.begin(), labels.end(), v[0]) == labels.end()) return false;
    if (fam != Family::Rockwell && !voice) return false;
    const int label = static_cast<int>(v[0]);
    line_device_ = label;
    bool lineTaken = false;
    bool connectsDevice = false;
    // V.253 takes the line for odd labels, the ones whose prims entry has T, e.g. 5 ("ST") goes
    // off-hook and 4 ("S") hangs up. ZyXEL takes it only for 2, and Rockwell only for 4. Every
    // label that does not take the line puts the modem on-hook.
    if (fam == Family::V253) {
      lineTaken = (label & 1) != 0;
    } else if (fam == Family::Zyxel) {
      lineTaken = label == 2;
      connectsDevice = label != 0;
    } else {
      lineTaken = label == 4;
      connectsDevice = label >= 1 && label <= 3;
    }
    if (lineTaken) GoOffHook(now);
    else GoOnHook(now);
    // VCON is sent only for ZyXEL labels other than 0 and Rockwell labels 1-3; V.253 selections
    // keep the default final result.
    if (connectsDevice) reply.final_text = "VCON";
    return true;
  }

  // Voice streams.
  if (name == "+VTX" || name == "#VTX" || name == "+VRX" || name == "#VRX") {
    // Streams need voice class 8 and the bare action form; "+VTX?" or "+VTX=1" fails.
    if (kind != 'a' || !voice) return false;
    stop = true;
    reply.final_text = "CONNECT";
    // The mode changes once CONNECT is out: bytes behind the command are voice data.
    SendReply(reply);
    reply.info.clear();
    reply.final_text.clear();
    // name[2] is 'T' for +VTX/#VTX (playback) and 'R' for +VRX/#VRX (recording).
    if (name[2] == 'T') StartTransmit(now);
    else StartReceive(now);
    return true;
  }

  // Tone generation is only checked for shape (voice class, set form, 1-199 characters of
  // arguments); no audio is produced.
  if (name == "+VTS") return voice && kind == 's' && !args.empty() && args.size() < 200;
  if (name == "+VIP" && fam != Family::Rockwell) {
    if (kind != 'a') return false;
    // +VIP restores the parameter table and the default format and rate, but leaves service class,
    // hook and caller-ID mode as they are.
    for (const Parameter& p : ParametersOf(fam)) params_[p.name] = p.initial;
    format_ = personality_.default_format;
    rate_ = personality_.default_rate;
    return true;
  }
  if (name == "+VBQ" && fam == Family::V253 && kind == 'r') {
    reply.info.push_back("1024");
    return true;
  }
  // The text is stored first; flow control then depends on its exact value: "+IFC=2,2" or "+FLO=2"
  // turn hardware flow on, and any other accepted value turns it off.
  if (kind == 's' && ((name == "+IFC" && fam == Family::V253) || (name == "+FLO" && fam == Family::Zyxel))) {
    if (!ParameterCommand(name, kind, args, reply)) return false;
    hardware_flow_ = name == "+IFC" ? args == "2,2" : args == "2";
    return true;
  }
  // Every other name must be one of the family's remembered parameters, otherwise the line answers
  // ERROR.
  return ParameterCommand(name, kind, args, reply);
}

bool ModemEngine::ParameterCommand(const std::string& name, char kind, const std::string& args, Reply& reply) {
  // Only names in the current family's table match. Test returns the range text, read the stored
  // text, and set stores the argument text once PlausibleArguments accepts it, without checking it
  // against the range. The action form fails.
  for (const Parameter& p : ParametersOf(personality_.family)) {
    if (name != p.name) continue;
    switch (kind) {
      case 't':
        reply.info.push_back(p.range);
        return true;
      case 'r':
        reply.info.push_back(params_[p.name]);
        return true;
      case 's':
        if (!PlausibleArguments(args)) return false;
        params_[p.name] = args;
        return true;
      default:
        return false;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Hook and streams

void ModemEngine::GoOffHook(uint64_t) {
  // Both hook changes do nothing when already in that state, so repeated ATH1 or +VLS selections
  // fire Pickup only once.
  if (off_hook_) return;
  off_hook_ = true;
  Note("off-hook");
  Fire(LineTrigger::Pickup);
}

void ModemEngine::GoOnHook(uint64_t) {
  if (!off_hook_) return;
  off_hook_ = false;
  // Only V.253 ties the line label to the hook; there label 0 is the idle on-hook state.
  if (personality_.family == Family::V253) line_device_ = 0;  // label 0: idle, on-hook
  // -1 marks "no earlier playback", so PlaybackTiming does not report a gap for the first playback
  // of the next call.
  last_audio_end_ = -1;  // the next call's first playback follows no audio
  Note("on-hook");
  if (line_signal_ != LineSignal::None) {
    Note(std::string("the line no longer carries ") + LineSignalName(line_signal_) + ": the modem released it");
    line_signal_ = LineSignal::None;
    tone_report_due_ = kNever;
    signal_audio_.reset();
  }
  // Hanging up also stops any calling machine's tone and its reports.
  EndCallingMachine();
  Fire(LineTrigger::Hangup);
}

void ModemEngine::StartTransmit(uint64_t now) {
  mode_ = ModemMode::Transmit;
  dle_pending_ = false;
  stream_start_ = now;
  // The playback queue starts empty at now, so the first byte's time is counted from the start of
  // the stream.
  queue_end_ = static_cast<double>(now);
  key_during_playback_ = false;
  played_bytes_ = 0;
  underruns_ = 0;
  underrun_bytes_ = 0;
  Note("voice transmit (playback) started, codec " + (codec().empty() ? std::string("unknown") : codec()) + " at " +
       std::to_string(rate_));
  Fire(LineTrigger::Play);
}

void ModemEngine::StartReceive(uint64_t now) {
  mode_ = ModemMode::Receive;
  dle_pending_ = false;
  stream_start_ = now;
  recorded_bytes_ = 0;
  receive_due_bytes_ = 0;
  silence_bytes_ = 0;
  receive_audio_.clear();
  receive_audio_pos_ = 0;
  silence_since_ = now;
  voice_heard_ = false;
  signal_audio_.reset();
  // Any line signal already present goes straight into the recording from the first slice on.
  calling_audio_.reset();  // made afresh in this recording's codec
  if (line_signal_ != LineSignal::None)
    signal_audio_ = std::make_unique<LineSignalAudio>(LineSignalName(line_signal_), codec(), rate_);
  Note("voice receive (recording) started, codec " + (codec().empty() ? std::string("unknown") : codec()) + " at " +
       std::to_string(rate_));
  Fire(LineTrigger::Record);
}

void ModemEngine::TransmitByte(uint8_t b, uint64_t now) {
  uint8_t data[2];
  size_t count = 0;
  // Host DLE pairs: DLE DLE is one data DLE, DLE SUB is two data DLEs, DLE ETX ends playback, DLE
  // CAN empties the queue, and on ZyXEL DLE DC4 empties it and ends. Other codes are only noted
  // and dropped.
  if (dle_pending_) {
    dle_pending_ = false;
    switch (b) {
      case kDle:
        data[count++] = kDle;
        break;
      case kSub:
        data[count++] = kDle;
        data[count++] = kDle;
        break;
      case kEtx:
        EndTransmit(now);
        return;
      case kCan:
        Note("host flushed the playback buffer (DLE CAN)");
        // Moving queue_end_ back to now throws away the queued audio's remaining duration, which
        // also frees AcceptLimit's full buffer.
        queue_end_ = static_cast<double>(now);
        return;
      case kDc4:
        if (personality_.family == Family::Zyxel) {
          Note("host flushed the playback buffer and ended it (DLE DC4)");
          queue_end_ = static_cast<double>(now);
          EndTransmit(now);
          return;
        }
        [[fallthrough]];
      default:
        Note("host sent DLE " + VisibleBytes(std::string(1, static_cast<char>(b))) + " during playback");
        return;
    }
  } else if (b == kDle) {
    dle_pending_ = true;
    return;
  } else if ((b == kXon || b == kXoff) && XonXoffActive()) {
    Note("playback byte taken as flow control (XON/XOFF)");
    return;
  } else {
    data[count++] = b;
  }
  // Timing runs before played_bytes_ grows, so PlaybackTiming can tell the stream's first byte by
  // played_bytes_ == 0.
  const double bps = BytesPerSecond();
  PlaybackTiming(now, bps);
  played_bytes_ += count;
  // Each data byte takes its time on the line, after what is queued (or from now, when the
  // line has run dry).
  if (bps > 0) queue_end_ = std::max(queue_end_, static_cast<double>(now)) + count * 1000.0 / bps;
  // The callback gets the decoded data bytes, one or two per call, without the host's DLE escapes.
  if (playback_data) playback_data(data, count);
}

uint64_t ModemEngine::PlayoutEnd() const {
  if (BytesPerSecond() <= 0) return 0;
  // An unknown codec gives 0, so a Draining stream finishes at the next Advance.
  return static_cast<uint64_t>(std::ceil(queue_end_));
}

void ModemEngine::EndTransmit(uint64_t now) {
  Note("host ended the playback (DLE ETX) after " + std::to_string(played_bytes_) + " data bytes");
  if (key_during_playback_) {
    // The touch-tone key to silence: how long the line still heard the playback.
    key_during_playback_ = false;
    // Example: key at 5000 and queue ending at 5320.4 gives 320 ms. A key that came after the
    // queue had already run dry gives 0.
    const double end = std::max(queue_end_, static_cast<double>(last_key_ms_));
    last_key_to_silence_ms_ = static_cast<int64_t>(std::lround(end - static_cast<double>(last_key_ms_)));
    Note("playback audio ended " + std::to_string(last_key_to_silence_ms_) + " ms after the touch-tone key");
  }
  NotePlaybackGaps();
  // While audio is still queued the result waits in Draining, where Advance finishes it at
  // PlayoutEnd and host bytes are held.
  if (PlayoutEnd() > now) {
    mode_ = ModemMode::Draining;
    return;
  }
  FinishTransmit(now);
}

void ModemEngine::FinishTransmit(uint64_t now) {
  mode_ = ModemMode::Command;
  // The end result goes out before held bytes run, because those bytes may hold commands whose
  // replies must follow it.
  SendResult(personality_.transmit_end_result);
  if (!held_input_.empty()) {
    std::string rest;
    rest.swap(held_input_);
    // Held bytes re-enter HostBytes in command mode, so they are echoed and parsed like fresh
    // input at the current time.
    HostBytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), now);
  }
}

void ModemEngine::ReceiveByte(uint8_t b, uint64_t now) {
  // Once an end is pending, host bytes wait until EndReceive replays them as commands.
  if (receive_end_due_ != kNever) {
    held_input_.push_back(static_cast<char>(b));  // behind the stop: commands once it has ended
    return;
  }
  // Personalities that stop recording on any byte ignore only XON and XOFF. Elsewhere only DLE '!'
  // stops it, other DLE codes are noted, and plain bytes are ignored.
  if (personality_.receive_stops_on_any_byte) {
    if (b == kXon || b == kXoff) return;
    RequestEndReceive(now);
    return;
  }
  if (dle_pending_) {
    dle_pending_ = false;
    if (b == '!') {
      RequestEndReceive(now);
    } else {
      Note("host sent DLE " + VisibleBytes(std::string(1, static_cast<char>(b))) + " during recording");
    }
    return;
  }
  if (b == kDle) dle_pending_ = true;
}

void ModemEngine::RequestEndReceive(uint64_t now) {
  if (options_.receive_tail_ms == 0) {
    EndReceive(now);
    return;
  }
  // A modem empties its buffer at the line's pace before it marks the end of the data.
  Note("host asked to end the recording");
  // Until this time Advance keeps sending recorded data, and ReceiveByte holds new host bytes.
  receive_end_due_ = now + options_.receive_tail_ms;
}

void ModemEngine::EndReceive(uint64_t now) {
  // Data due up to now is sent while mode_ is still Receive, so the recording is complete before
  // DLE ETX.
  FillReceive(now);
  receive_end_due_ = kNever;
  mode_ = ModemMode::Command;
  dle_pending_ = false;
  Note("host ended the recording after " + std::to_string(recorded_bytes_) + " data bytes");
  // The DLE ETX pair marks the end of the recorded data and is never doubled.
  const std::string end{static_cast<char>(kDle), static_cast<char>(kEtx)};
  NoteModemText(end);
  SendRaw(end);
  if (!options_.record_end_without_result) SendResult(personality_.receive_end_result);
  if (!held_input_.empty()) {
    std::string rest;
    rest.swap(held_input_);
    HostBytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), now);
  }
}

void ModemEngine::FillReceive(uint64_t now) {
  if (mode_ != ModemMode::Receive) return;
  const double bps = BytesPerSecond();
  if (bps <= 0) return;
  // Bytes are sent in proportion to elapsed time. Example: 8000 bytes per second and 125 ms since
  // the start give 1000 bytes due; with 600 already counted, 400 bytes go out.
  const uint64_t elapsed = now > stream_start_ ? now - stream_start_ : 0;
  const uint64_t due = static_cast<uint64_t>(static_cast<double>(elapsed) * bps / 1000.0);
  if (due <= receive_due_bytes_) return;
  const size_t count = static_cast<size_t>(due - receive_due_bytes_);
  receive_due_bytes_ = due;
  // The counter has already moved on, so audio dropped here is gone for good; the stream does not
  // send a burst later to make up for it.
  if (output_.size() > kOutputBacklogLimit) return;  // the host does not read: drop, as a modem overruns
  if (SendReceiveData(count)) {
    // Caller audio restarts the silence timer and lets LineReports tell "quiet after voice" from
    // plain silence.
    voice_heard_ = true;
    silence_since_ = now;
  }
}

// Fills count bytes in order of priority: queued caller audio, then the line signal's audio, then
// a calling machine's tone (only when no line signal is set), then codec silence if fill_receive
// is on. Returns whether caller audio was part of it.
bool ModemEngine::SendReceiveData(size_t count) {
  std::string data;
  bool caller = false;
  if (receive_audio_pos_ < receive_audio_.size()) {
    size_t take = std::min(count, receive_audio_.size() - receive_audio_pos_);
    data.assign(receive_audio_, receive_audio_pos_, take);
    receive_audio_pos_ += take;
    count -= take;
    caller = true;
  }
  if (count > 0 && signal_audio_ && signal_audio_->ok()) {
    const std::string signal = signal_audio_->Take(count);
    data += signal;
    count -= std::min(count, signal.size());
  }
  if (count > 0 && calling_machine_ != CallingMachine::None && line_signal_ == LineSignal::None) {
    // The tone generator is made on first use in the recording's current codec and rate;
    // StartReceive resets it for each recording.
    if (!calling_audio_) calling_audio_ = std::make_unique<LineSignalAudio>(CallingMachineName(calling_machine_), codec(), rate_);
    if (calling_audio_->ok()) {
      const std::string tone = calling_audio_->Take(count);
      data += tone;
      count -= std::min(count, tone.size());
    }
  }
  if (count > 0 && options_.fill_receive) {
    std::string silence;
    // silence_bytes_ is passed as the running offset of the silence generated so far and grows
    // with each piece.
    if (CodecSilence(codec(), count, silence, silence_bytes_)) {
      silence_bytes_ += silence.size();
      data += silence;
    }
  }
  // With nothing to send the byte count still moved on, so a gap in the source is simply not
  // recorded.
  if (data.empty()) return caller;
  recorded_bytes_ += data.size();
  // Every data DLE is doubled, so 41 10 42 goes out as 41 10 10 42 and cannot be mistaken for a
  // DLE code. recorded_bytes_ counts the data before doubling.
  std::string shielded;
  shielded.reserve(data.size() + 8);
  for (char c : data) {
    shielded.push_back(c);
    if (static_cast<uint8_t>(c) == kDle) shielded.push_back(c);
  }
  SendRaw(shielded);
  return caller;
}

bool ModemEngine::QueueReceiveAudio(std::string bytes, uint64_t now) {
  // Caller audio is accepted only while recording; the false result tells the caller it was
  // dropped.
  if (mode_ != ModemMode::Receive) return false;
  // Data due before now is sent first, so the new audio starts at now and is not sent early to
  // cover time already past.
  FillReceive(now);
  // The part already sent is cut off, so receive_audio_ never grows beyond what is still to be
  // sent.
  receive_audio_.erase(0, receive_audio_pos_);
  receive_audio_pos_ = 0;
  receive_audio_ += bytes;
  return true;
}

void ModemEngine::FinishDial(uint64_t now) {
  dial_due_ = kNever;
  mode_ = ModemMode::Command;
  // Outside voice class 8 every dial attempt fails with NO CARRIER.
  if (service_class_ != 8) {
    GoOnHook(now);
    SendResult("NO CARRIER");
    return;
  }
  switch (options_.dial) {
    // An answered call stays off-hook in command mode; every other outcome hangs up before its
    // result.
    case DialOutcome::Answer:
      SendResult(personality_.answer_result);
      return;
    case DialOutcome::Busy:
      GoOnHook(now);
      SendResult("BUSY");
      return;
    case DialOutcome::NoAnswer:
      GoOnHook(now);
      SendResult("NO ANSWER");
      return;
    case DialOutcome::NoCarrier:
      GoOnHook(now);
      SendResult("NO CARRIER");
      return;
    case DialOutcome::NoDialTone:
      GoOnHook(now);
      SendResult("NO DIALTONE");
      return;
  }
}

void ModemEngine::Advance(uint64_t now) {
  now_ = std::max(now_, now);
  // Delayed output is moved into output_ in the order it was queued, before anything else this
  // call produces.
  while (!late_output_.empty() && late_output_.front().first <= now) {
    output_ += late_output_.front().second;
    late_output_.erase(late_output_.begin());
  }
  // The order matters: a finished drain runs its held commands before receive data is computed,
  // and FillReceive runs before EndReceive so a due end sends its last slice first.
  if (mode_ == ModemMode::Dialing && now >= dial_due_) FinishDial(now);
  if (mode_ == ModemMode::Draining && now >= PlayoutEnd()) FinishTransmit(now);
  if (mode_ == ModemMode::Receive) FillReceive(now);
  if (mode_ == ModemMode::Receive && now >= receive_end_due_) EndReceive(now);
  LineReports(now);
  DeadmanTimer(now);
  CallingToneReports(now);
  // Ready fires once after ready_quiet_ms of host silence, in voice class, on-hook and in command
  // mode. Any host byte or reopen clears it so it can fire again.
  if (!ready_fired_ && host_seen_ && !host_closed_ && service_class_ == 8 && !off_hook_ &&
      mode_ == ModemMode::Command && now >= last_host_byte_ + options_.ready_quiet_ms) {
    ready_fired_ = true;
    Fire(LineTrigger::Ready);
  }
}

// Each condition must match the one Advance uses, so that calling Advance at the returned time
// does the due work.
uint64_t ModemEngine::NextDue() const {
  uint64_t due = kNever;
  if (!late_output_.empty()) due = late_output_.front().first;
  if (mode_ == ModemMode::Dialing) due = std::min(due, dial_due_);
  if (mode_ == ModemMode::Draining) due = std::min(due, PlayoutEnd());
  if (mode_ == ModemMode::Receive && BytesPerSecond() > 0) {
    // The next slice after the data already sent.
    const double bps = BytesPerSecond();
    // Example: start 1000, 400 bytes counted at 8000 bytes per second: the data covers up to 1050,
    // so the next slice is due at 1100.
    const uint64_t sentUntil =
        stream_start_ + static_cast<uint64_t>(static_cast<double>(receive_due_bytes_) * 1000.0 / bps);
    due = std::min(due, sentUntil + kReceiveTickMs);
    due = std::min(due, receive_end_due_);
  }
  due = std::min(due, NextLineReport());
  due = std::min(due, DeadmanDue());
  due = std::min(due, NextCallingToneReport());
  if (!ready_fired_ && host_seen_ && !host_closed_ && service_class_ == 8 && !off_hook_ &&
      mode_ == ModemMode::Command)
    due = std::min(due, last_host_byte_ + options_.ready_quiet_ms);
  return due;
}

// ---------------------------------------------------------------------------------------
// Line events

void ModemEngine::Ring(uint64_t) {
  // An off-hook modem does not report rings; the note goes to the transcript only.
  if (off_hook_) {
    Note("ring not sent: the modem is off-hook");
    return;
  }
  SendResult("RING");
}

void ModemEngine::CallerId(const std::vector<std::pair<std::string, std::string>>& fields, uint64_t) {
  // Caller ID is sent only when reporting is on and the modem is on-hook.
  if (caller_id_mode_ == 0) {
    Note("caller ID not sent: caller-ID reporting is off");
    return;
  }
  if (off_hook_) {
    Note("caller ID not sent: the modem is off-hook");
    return;
  }
  std::string bytes = "\r\n";
  // Each field becomes a "NAME = value" line after one leading CR LF, and no final result follows.
  for (const auto& [field, value] : fields) bytes += field + " = " + value + "\r\n";
  NoteModemText(bytes);
  SendRaw(bytes);
}

void ModemEngine::ShieldedCode(uint8_t code, uint64_t now) {
  // This filter applies only to Rockwell personalities off-hook with #BDR at "0", and only when
  // autobaud_mutes_dle is set.
  if (options_.autobaud_mutes_dle && personality_.family == Family::Rockwell && off_hook_ && params_["#BDR"] == "0") {
    Note("DLE event not sent: DLE events are off at autobaud (#BDR=0) in online voice mode");
    return;
  }
  // DTMF keys 0-9, *, # and A-D sent during playback are remembered, so EndTransmit can report how
  // long the line kept playing after the last one.
  const bool key = (code >= '0' && code <= '9') || code == '*' || code == '#' || (code >= 'A' && code <= 'D');
  if (key && mode_ == ModemMode::Transmit) {
    key_during_playback_ = true;
    last_key_ms_ = now;
  }
  const std::string bytes{static_cast<char>(kDle), static_cast<char>(code)};
  NoteModemText(bytes);
  SendRaw(bytes);
}

void ModemEngine::TextLine(const std::string& text, uint64_t) { SendFramed(text); }

void ModemEngine::SetLineSignal(LineSignal signal, uint64_t now) {
  // Setting the current signal again does nothing, so report timers are not restarted.
  if (signal == line_signal_) return;
  // A signal needs the line taken; clearing is allowed on-hook too.
  if (signal != LineSignal::None && !off_hook_) {
    Note(std::string("line signal ") + LineSignalName(signal) + " not set: the modem is on-hook");
    return;
  }
  line_signal_ = signal;
  tone_report_due_ = kNever;
  signal_audio_.reset();
  if (signal == LineSignal::None) {
    Note("the line carries no signal");
    return;
  }
  Note(std::string("the line carries ") + LineSignalName(signal) +
       (options_.line_reports ? "" : " (the modem reports no line signals)"));
  // Busy and dial tone each schedule their first report; silence reports are timed instead by
  // NextLineReport from silence_since_.
  if (signal == LineSignal::Busy) tone_report_due_ = now + kBusyFirstReportMs;
  if (signal == LineSignal::DialTone)
    tone_report_due_ =
        now + (personality_.family == Family::Rockwell ? kDialToneReportMsRockwell : kDialToneReportMs);
  if (mode_ == ModemMode::Receive) {
    // During a recording the caller's pending audio is dropped, and the new signal's audio takes
    // over from the next slice.
    FillReceive(now);  // what was due before the caller hung up goes out as it was
    if (receive_audio_pos_ < receive_audio_.size()) Note("the caller's audio ends: the caller hung up");
    receive_audio_.clear();
    receive_audio_pos_ = 0;
    silence_since_ = now;
    signal_audio_ = std::make_unique<LineSignalAudio>(LineSignalName(signal), codec(), rate_);
  }
}

uint32_t ModemEngine::SilenceDetectMs() const {
  // A parameter that is missing or holds text ParseNumberList rejects (such as a hex letter) gives
  // an empty list, which turns detection off.
  auto numbers = [this](const char* name) {
    std::vector<long> v;
    auto it = params_.find(name);
    if (it == params_.end() || !ParseNumberList(it->second, &v)) v.clear();
    return v;
  };
  if (personality_.family == Family::Rockwell) {
    const std::vector<long> sensitivity = numbers("#VSS"), period = numbers("#VSP");
    if (sensitivity.empty() || sensitivity[0] == 0 || period.empty()) return 0;
    // Example: Rockwell defaults #VSS=2 and #VSP=55 give 5500 ms. A sensitivity of 0 turns
    // detection off.
    return static_cast<uint32_t>(period[0]) * 100;
  }
  // +VSD=<sensitivity>,<period in 0.1 s>: a period of 0 turns detection off; ZyXEL also
  // turns it off with sensitivity 0.
  const std::vector<long> vsd = numbers("+VSD");
  if (vsd.size() < 2) return 0;
  if (personality_.family == Family::Zyxel && vsd[0] == 0) return 0;
  // Example: V.253 default "128,50" gives 5000 ms, and the ZyXEL default "15,70" gives 7000 ms.
  return static_cast<uint32_t>(vsd[1]) * 100;
}

bool ModemEngine::ToneReportsEnabled() const {
  // Only Rockwell can mask tone reports; the other families always report them.
  if (personality_.family != Family::Rockwell) return true;
  return VtdBitSet(0x20);  // bit 5 reports busy and dial tone
}

uint64_t ModemEngine::NextLineReport() const {
  if (!options_.line_reports || line_signal_ == LineSignal::None || !off_hook_) return kNever;
  if (line_signal_ == LineSignal::Silence) {
    const uint32_t ms = SilenceDetectMs();
    // Silence is reported only during a recording with a non-zero detection time and no end
    // pending, measured from the last caller audio or the last report.
    if (mode_ != ModemMode::Receive || ms == 0 || receive_end_due_ != kNever) return kNever;
    return silence_since_ + ms;
  }
  return tone_report_due_;
}

void ModemEngine::LineReports(uint64_t now) {
  const uint64_t due = NextLineReport();
  if (due == kNever || now < due) return;
  if (line_signal_ == LineSignal::Silence) {
    // "s": nothing was heard since the recording began; "q": the caller spoke, then quiet.
    Note(std::string("silence detector: ") + (voice_heard_ ? "quiet after voice" : "silence"));
    // After each report the timer restarts, so continued silence is reported again every detection
    // period.
    ShieldedCode(voice_heard_ ? 'q' : 's', now);
    silence_since_ = now;
    return;
  }
  const bool busy = line_signal_ == LineSignal::Busy;
  // busy_report_ms is raised to at least 1, so a zero option cannot schedule a report for the same
  // moment.
  const uint32_t period = busy ? std::max<uint32_t>(options_.busy_report_ms, 1)
                               : (personality_.family == Family::Rockwell ? kDialToneReportMsRockwell
                                                                          : kDialToneReportMs);
  // The next report counts from the due time to keep a steady period, but moves to now + period if
  // Advance was called so late that it would already be due, which avoids a burst of reports.
  tone_report_due_ = due + period;
  if (tone_report_due_ <= now) tone_report_due_ = now + period;
  // A masked report still moves the schedule on; only the DLE code is left out.
  if (!ToneReportsEnabled()) {
    Note(std::string(busy ? "busy" : "dial") + " tone not reported: #VTD masks it in this mode");
    return;
  }
  ShieldedCode(busy ? 'b' : 'd', now);
}

void ModemEngine::PlaybackTiming(uint64_t now, double bytesPerSecond) {
  if (bytesPerSecond <= 0) return;
  const double at = static_cast<double>(now);
  if (played_bytes_ == 0) {
    // Only the stream's first byte comes here. It reports the gap since the same call's last
    // playback ended, which NotePlaybackGaps recorded.
    if (last_audio_end_ >= 0)
      Note("playback audio starts " + std::to_string(std::lround(std::max(0.0, at - last_audio_end_))) +
           " ms after the line's last playback audio");
    return;
  }
  // A byte that comes after the queued audio has played: the line played silence meanwhile.
  // Under a millisecond is the clock's rounding.
  if (at - queue_end_ >= 1.0) {
    ++underruns_;
    underrun_bytes_ += static_cast<uint64_t>(std::lround((at - queue_end_) * bytesPerSecond / 1000.0));
  }
}

void ModemEngine::NotePlaybackGaps() {
  // The end of this playback is rounded up and kept for the next playback's gap note; GoOnHook
  // resets it to -1.
  if (played_bytes_ > 0) last_audio_end_ = std::ceil(queue_end_);
  if (underruns_ > 0)
    Note("playback underrun: the line ran dry " + std::to_string(underruns_) + " time(s), " +
         std::to_string(underrun_bytes_) + " bytes of silence");
}

int64_t ModemEngine::DeadmanMs() const {
  // The kFamilyDefault value gives Rockwell its built-in timeout and turns the timer off for the
  // other families; any other option value is used as it is.
  if (options_.deadman_ms != EngineOptions::kFamilyDefault) return options_.deadman_ms;
  return personality_.family == Family::Rockwell ? kRockwellDeadmanMs : 0;
}

uint64_t ModemEngine::DeadmanDue() const {
  const int64_t ms = DeadmanMs();
  // The timer exists only on Rockwell, idle in command mode with the host open and #BDR set away
  // from "0", and it counts from the last host byte.
  if (ms <= 0 || personality_.family != Family::Rockwell || options_.mute) return kNever;
  if (mode_ != ModemMode::Command || host_closed_ || !host_seen_) return kNever;
  auto it = params_.find("#BDR");
  if (it == params_.end() || it->second == "0") return kNever;
  return last_host_byte_ + static_cast<uint64_t>(ms);
}

void ModemEngine::DeadmanTimer(uint64_t now) {
  const uint64_t due = DeadmanDue();
  if (due == kNever || now < due) return;
  // Setting #BDR back to "0" makes DeadmanDue return kNever, so the timer fires once until the
  // host sets #BDR again.
  params_["#BDR"] = "0";
  service_class_ = 0;
  Note("S30 deadman timer: no host activity for " + std::to_string(DeadmanMs() / 1000) +
       " s; back to autobaud and data mode (#BDR=0, #CLS=0)");
}

// ---------------------------------------------------------------------------------------
// A shared line: telephones on the same line and calling machines

const char* CallingMachineName(CallingMachine machine) {
  switch (machine) {
    case CallingMachine::Fax: return "fax";
    case CallingMachine::Data: return "data";
    case CallingMachine::None: break;
  }
  return "none";
}

bool ParseCallingMachine(const std::string& name, CallingMachine* machine) {
  // Only exact lower-case "fax" and "data" match, unlike ParseTrigger, which ignores case.
  if (name == "fax") *machine = CallingMachine::Fax;
  else if (name == "data") *machine = CallingMachine::Data;
  else return false;
  return true;
}

void ModemEngine::ExtensionHook(bool offHook, uint64_t now) {
  Note(std::string("a telephone on the line is ") + (offHook ? "lifted" : "put down"));
  if (!options_.extension_reports) {
    Note("not reported: the modem has no line-current sensing");
    return;
  }
  // V.253 and ZyXEL report the local phone as DLE H / DLE h; the Rockwell ("#") family
  // reports the handset going off-hook as DLE t.
  const uint8_t code = offHook ? (personality_.family == Family::Rockwell ? 't' : 'H') : 'h';
  ShieldedCode(code, now);
}

void ModemEngine::SetCallingMachine(CallingMachine machine, uint64_t now) {
  if (machine != CallingMachine::None && !off_hook_) {
    Note(std::string("calling ") + CallingMachineName(machine) + " tone not sent: the modem is on-hook");
    return;
  }
  // A new machine replaces the current one, which first gets its own end note and loses its tone
  // generator.
  EndCallingMachine();
  if (machine == CallingMachine::None) return;
  calling_machine_ = machine;
  // The first report comes one kCallingToneReportMs after the tone starts, and then once every
  // period.
  calling_report_due_ = now + kCallingToneReportMs;
  Note(std::string("the caller is a ") + CallingMachineName(machine) + " machine: the line carries its calling tone" +
       (options_.calling_tone_reports ? "" : " (the modem reports no calling tones)"));
}

void ModemEngine::EndCallingMachine() {
  if (calling_machine_ == CallingMachine::None) return;
  Note(std::string("the ") + CallingMachineName(calling_machine_) + " machine's calling tone ends");
  calling_machine_ = CallingMachine::None;
  calling_report_due_ = kNever;
  calling_audio_.reset();
}

uint64_t ModemEngine::NextCallingToneReport() const {
  if (!options_.calling_tone_reports || calling_machine_ == CallingMachine::None || !off_hook_) return kNever;
  return calling_report_due_;
}

bool ModemEngine::VtdBitSet(unsigned long bit) const {
  // #VTD=<transmit>,<receive>,<command>: hex masks of the tones reported in each mode.
  auto it = params_.find("#VTD");
  if (it == params_.end()) return true;
  const std::string& masks = it->second;
  // The field is chosen by mode: 0 for playback (including draining), 1 for recording, 2 for
  // command mode.
  const int field = mode_ == ModemMode::Transmit || mode_ == ModemMode::Draining ? 0
                    : mode_ == ModemMode::Receive                               ? 1
                                                                                : 2;
  size_t start = 0;
  for (int i = 0; i < field; ++i) {
    start = masks.find(',', start);
    // A missing field counts as unmasked, so every report is allowed.
    if (start == std::string::npos) return true;
    ++start;
  }
  // strtoul stops at the comma, so with "3F,3F,3F" in receive mode the field "3F" is read as 0x3F
  // and bit 0x20 is set.
  return (std::strtoul(masks.c_str() + start, nullptr, 16) & bit) != 0;
}

void ModemEngine::CallingToneReports(uint64_t now) {
  const uint64_t due = NextCallingToneReport();
  if (due == kNever || now < due) return;
  // now + 1 keeps the next report strictly in the future even when Advance runs long after the due
  // time.
  calling_report_due_ = std::max(due + kCallingToneReportMs, now + 1);
  const bool fax = calling_machine_ == CallingMachine::Fax;
  // Rockwell reports a fax tone only when #VTD has bit 0x04 for this mode, and a data tone only
  // with bit 0x02. Other families send DLE c for fax and DLE e for data without a mask.
  if (personality_.family == Family::Rockwell && !VtdBitSet(fax ? 0x04 : 0x02)) {
    Note(std::string(fax ? "fax" : "data") + " calling tone not reported: #VTD masks it in this mode");
    return;
  }
  ShieldedCode(fax ? 'c' : 'e', now);
}

}  // namespace tarvolin::vmodem
