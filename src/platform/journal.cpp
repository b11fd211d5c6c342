#include "platform/journal.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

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

bool WriteJournal(JournalPriority priority, const std::string& line) {
  int level = LOG_INFO;
  if (priority == JournalPriority::kError) level = LOG_ERR;
  if (priority == JournalPriority::kWarning) level = LOG_WARNING;
  return sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", level, "SYSLOG_IDENTIFIER=tarvolin",
                         nullptr) >= 0;
}

}  // namespace tarvolin
