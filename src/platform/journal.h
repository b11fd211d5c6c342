// The systemd journal: whether the program's standard error goes to it (the program runs as a
// systemd service), and writing one line to it with a priority.
#pragma once

#include <string>

namespace tarvolin {

enum class JournalPriority { kError, kWarning, kInfo };

// True when standard error is the journal stream systemd handed to the process
// ($JOURNAL_STREAM names its device and inode).
bool StderrIsJournal();

// The message as the journal stream takes it: each of its lines (at least one) starts with
// the syslog priority ("<3>" error, "<4>" warning, "<6>" info) and ends with a newline.
std::string JournalLines(JournalPriority priority, const std::string& message);

// Writes the message to standard error, the journal stream, with its priority; false when
// it could not be written.
bool WriteJournal(JournalPriority priority, const std::string& line);

}  // namespace tarvolin
