#include "core/program_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace tarvolin {

namespace {

struct LineStore {
  std::deque<std::string> lines;
  bool echo = false;
  ProgramLogView* view = nullptr;
};

std::mutex store_lock;
std::unique_ptr<LineStore> store;
// Tick of the previous stored line; 0 until the first one.
uint32_t last_line_time = 0;

}  // namespace

std::string LogTimePrefix(uint32_t elapsedMs) {
  char buf[48];
  if (elapsedMs < 100000) {
    std::snprintf(buf, sizeof buf, "%5d  ", static_cast<int>(elapsedMs));
  } else {
    uint32_t seconds = elapsedMs / 1000;
    std::snprintf(buf, sizeof buf, "%2u.%02u  ", seconds / 60, seconds % 60);
  }
  return buf;
}

std::string TrimLogMessage(std::string text) {
  while (text.size() > 1) {
    char c = text.back();
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') break;
    text.pop_back();
  }
  return text;
}

void AppendLogLineAt(const char* text, uint32_t now) {
  std::string message = TrimLogMessage(text ? text : "");
  std::lock_guard<std::mutex> guard(store_lock);
  if (!store) return;
  if (last_line_time == 0) last_line_time = now;
  std::string line = LogTimePrefix(now - last_line_time) + message;
  while (store->lines.size() >= kLogMaxLines) store->lines.pop_front();
  store->lines.push_back(line);
  if (store->echo) {
    line.push_back('\n');
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    line.pop_back();
  }
  if (store->view) store->view->OnLogLine(line);
  last_line_time = now;
}

void AppendLogLine(const char* text) { AppendLogLineAt(text, TickCount()); }

void Log(const char* format, ...) {
  char buf[kLogMessageLimit + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  AppendLogLine(buf);
}

void OpenProgramLog(bool echoToStderr) {
  std::lock_guard<std::mutex> guard(store_lock);
  if (!store) store = std::make_unique<LineStore>();
  store->echo = echoToStderr;
}

void CloseProgramLog() {
  std::lock_guard<std::mutex> guard(store_lock);
  store.reset();
  last_line_time = 0;
}

bool ProgramLogOpen() {
  std::lock_guard<std::mutex> guard(store_lock);
  return store != nullptr;
}

void SetProgramLogView(ProgramLogView* view) {
  std::lock_guard<std::mutex> guard(store_lock);
  if (store) store->view = view;
}

std::vector<std::string> ProgramLogLines() {
  std::lock_guard<std::mutex> guard(store_lock);
  if (!store) return {};
  return {store->lines.begin(), store->lines.end()};
}

std::string ProgramLogCopyText() {
  std::string text = "\r\n\r\n---- Log ----\r\n";
  for (const std::string& line : ProgramLogLines()) {
    if (text.size() + line.size() > kLogCopyLimit - 16) break;
    text += line;
    text += "\r\n";
  }
  text += "---- end ----\r\n";
  return text;
}

}  // namespace tarvolin
