// The systemd journal: whether the program's standard error goes to it (the program runs as a
// systemd service), and writing one line to it with a priority.
#pragma once

#include <string>

namespace tarvolin {

enum class JournalPriority { kError, kWarning, kInfo };

// True when standard error is the journal stream systemd handed to the process
// ($JOURNAL_STREAM names its device and inode).
bool StderrIsJournal();

// Sends one line to the journal with the priority; false when it could not be sent.
bool WriteJournal(JournalPriority priority, const std::string& line);

}  // namespace tarvolin
