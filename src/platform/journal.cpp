#include "platform/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tarvolin {

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string JournalLines(JournalPriority priority, const std::string& message) {
  // The syslog levels err (3), warning (4) and info (6).
  const char* prefix = priority == JournalPriority::kError ? "<3>" : priority == JournalPriority::kWarning ? "<4>" : "<6>";
  std::string out;
  size_t at = 0;
  do {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    out += prefix;
    out.append(message, at, end - at);
    out += '\n';
    at = end + 1;
  } while (at < message.size());
  return out;
}

bool WriteJournal(JournalPriority priority, const std::string& line) {
  // systemd reads the priority from a "<N>" at the start of each line of a service's output
  // stream and names the entry after the process, so the line goes to standard error as it is.
  const std::string out = JournalLines(priority, line);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tarvolin
