#include "modem/modem_line.h"

#include <algorithm>
#include <cstring>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "modem/command_engine.h"
#include "modem/command_set.h"
#include "modem/device_events.h"
#include "modem/modem_port.h"
#include "platform/serial_ports.h"
#include "platform/threads.h"
#include "platform/windows.h"

namespace tarvolin {

const char* const kCommandSectionNames[kCommandSectionCount] = {
    "Initialize", "Dial",   "Pickup",  "Hangup",   "Playback",     "Record",       "Stop_Playback",
    "Stop_Record", "DLE",   "Modem",   "Call_IN",  "Call_OUT",     "Pickup_Force", "Hangup_Force",
};

namespace {

constexpr size_t kOtherAppTitleMax = 259;
constexpr size_t kReleaseTitleMax = 4095;
constexpr int kReleaseCheckMs = 2000;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool AllBlanks(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  return true;
}

// When a read filled the buffer in the middle of a line, that line is kept on the port for
// the next read, so that an event cut in two is still read whole. Returns the length left.
size_t KeepUnfinishedLine(ModemPort* port, const char* buffer, size_t length) {
  if (length < kReplyReadLimit || IsLineEnd(buffer[length - 1])) return length;
  size_t end = length;
  while (end > 0 && !IsLineEnd(buffer[end - 1])) --end;
  if (end == 0) return length;  // one line longer than the buffer: taken as it is
  port->unfinished_line.assign(buffer + end, length - end);
  return end;
}

}  // namespace

ModemLine::ModemLine(LineEventSink* sink) : sink_(sink) {}

ModemLine::~ModemLine() { Close(); }

bool ModemLine::IsOpen() const {
  std::lock_guard<std::mutex> guard(port_lock_);
  return port_ != nullptr;
}

bool ModemLine::Open(int portNumber) {
  std::unique_ptr<PortSettings> settings = LoadPortSettings(portNumber);
  if (!settings) {
    Log("Could not get COM%d port info", portNumber);
    return false;
  }
  name_ = settings->port_name;
  const char* name = LogName();

  std::string title;
  if (FindWindowByTitle(settings->windows, &title)) {
    Log("%s: Other application is active: \"%s\"", name, Truncated(title, kOtherAppTitleMax).c_str());
    return false;
  }

  std::string path;
  if (settings->modem_type.empty() || !FindSupportFile(settings->modem_type, "mdm", &path)) {
    int best = 0;
    std::string type;
    if (std::unique_ptr<ModemPort> probe = OpenModemPort(settings.get(), nullptr)) {
      best = DetectModemType(probe.get(), &type);
    } else {
      Log("%s: could not open modem", name);
    }
    if (best < 1) {
      Log("%s: could not detect modem type", name);
      return false;
    }
    settings->modem_type = type;
    if (!FindSupportFile(type, "mdm", &path)) {
      Log("%s: modem command set not found: \"%s\"", name, type.c_str());
      return false;
    }
    Log("%s: detected type: %s", name, type.c_str());
  }

  for (int i = 0; i < kCommandSectionCount; ++i) {
    commands_[i] = ReadSection(kCommandSectionNames[i], path);
    if (i < kRequiredCommandSections && !commands_[i]) {
      Log("%s: section [%s] is missing in \"%s\"", name, kCommandSectionNames[i], path.c_str());
      for (auto& c : commands_) c.reset();
      return false;
    }
  }
  settings_ = *settings;
  std::string error;
  std::unique_ptr<ModemPort> port = OpenModemPort(&*settings_, this, &error);
  if (!port) {
    Log("%s: Error - %s", name, error.c_str());
    return false;
  }
  if (!modem_manager_checked_) {
    modem_manager_checked_ = true;
    if (const std::string notice = ModemManagerNotice(settings_->device); !notice.empty())
      LogWarning("%s: %s", name, notice.c_str());
  }
  std::lock_guard<std::mutex> guard(port_lock_);
  port_ = std::move(port);
  return true;
}

void ModemLine::Close() {
  std::unique_ptr<ModemPort> port;
  {
    std::lock_guard<std::mutex> guard(port_lock_);
    port = std::move(port_);
  }
  if (port) BreakVoiceStream(port.get());
  port.reset();
  settings_.reset();
  for (auto& commands : commands_) commands.reset();
}

void ModemLine::AttachPort(std::unique_ptr<ModemPort> port) {
  std::lock_guard<std::mutex> guard(port_lock_);
  port_ = std::move(port);
}

std::unique_ptr<ModemPort> ModemLine::DetachPort() {
  std::lock_guard<std::mutex> guard(port_lock_);
  return std::move(port_);
}

const CommandLines* ModemLine::Commands(CommandSection section) const {
  return commands_[section] ? &*commands_[section] : nullptr;
}

int ModemLine::RunSection(CommandSection section) {
  if (!port_) return 0;
  return RunCommandSection(port_.get(), Commands(section));
}

void ModemLine::BreakVoice() {
  std::lock_guard<std::mutex> guard(port_lock_);
  if (port_) BreakVoiceStream(port_.get());
}

void ModemLine::Report(LineEventType type, const std::string& value) {
  if (sink_) sink_->OnLineEvent(LineEvent{type, value});
}

LineWait ModemLine::WaitEvents(int timeoutMs) {
  ModemPort* port = port_.get();
  if (!port) {
    // Nothing to read: spend the time, so that a caller's loop does not spin.
    SleepMs(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0);
    return LineWait::kClosed;
  }
  // Another application that may want the port is looked for after every quiet spell, so
  // with a list of them the wait is kept short; without one a quiet line sleeps on.
  if (settings_ && !settings_->windows.empty() && (timeoutMs < 0 || timeoutMs > kReleaseCheckMs))
    timeoutMs = kReleaseCheckMs;
  char buffer[kReplyBufferSize];
  // A line cut off by the end of the last full buffer is read on from where it stopped.
  size_t carried = std::min(port->unfinished_line.size(), kReplyReadLimit);
  std::memcpy(buffer, port->unfinished_line.data(), carried);
  port->unfinished_line.clear();
  size_t length = ReadReply(port, timeoutMs, carried, buffer);
  length = KeepUnfinishedLine(port, buffer, length);
  if (length > 0) {
    // A bare line end is no event of its own.
    if (!AllBlanks(buffer, length)) DecodeEvents(*this, Commands(kCmdModem), std::string(buffer, length));
    return LineWait::kRead;
  }
  if (PortGone(port)) return LineWait::kGone;
  std::string title;
  if (settings_ && FindWindowByTitle(settings_->windows, &title)) {
    Log("%s: Releasing device for: \"%s\"", LogName(), Truncated(title, kReleaseTitleMax).c_str());
    Close();
    return LineWait::kReleased;
  }
  return LineWait::kQuiet;
}

}  // namespace tarvolin
