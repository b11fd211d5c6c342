/*
 * Turns caller-log entries into the engine's message list and passes marking and deletion to the
 * new-messages list and the trash. Messages reloads the log, keeping only entries with recordings,
 * and the new list on every call, so changes by other writers show at once.
 */
#include "records/message_store.h"

#include <algorithm>

#include "core/settings_store.h"
#include "platform/paths.h"
#include "records/message_trash.h"
#include "records/new_messages.h"

namespace tarvolin {

std::vector<StoredMessage> MessagesOfEntries(const std::vector<CallerLogEntry>& entries,
                                             const std::vector<std::string>& newRecordings) {
  std::vector<StoredMessage> messages;
  // The log is oldest first, so walking it backwards lists the newest calls first; outgoing calls
  // give no messages.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (!entry->incoming) continue;
    const std::vector<RecordingEntry> recordings = ParseRecordingList(entry->recordings);
    // A call's later recording is the newer one.
    for (auto r = recordings.rbegin(); r != recordings.rend(); ++r) {
      // A recording moved to the trash or removed no longer gives a message.
      if (!FileExists(NormalizeSeparators(r->path))) continue;
      StoredMessage m;
      m.recording = r->path;
      // A negative length is shown as 0 seconds.
      m.seconds = std::max(0, r->seconds);
      m.date = entry->date;
      m.time = entry->time;
      m.number = entry->number;
      m.name = entry->name;
      // Heard unless its path is listed as new; a linear search for each recording.
      m.heard = std::find(newRecordings.begin(), newRecordings.end(), r->path) == newRecordings.end();
      messages.push_back(std::move(m));
    }
  }
  return messages;
}

std::vector<StoredMessage> EngineMessageStore::Messages(int mailbox) {
  CallerLogFilter filter;
  filter.voice_records_only = true;
  const std::vector<CallerLogEntry> entries = LoadCallerLog(GetDataDirectory(kCallerLogFileName), filter);
  std::vector<StoredMessage> messages = MessagesOfEntries(entries, NewMessages::ForDataDirectory().List());
  // Mailbox 0 keeps every message.
  if (mailbox != 0)
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [mailbox](const StoredMessage& m) { return m.mailbox != mailbox; }),
                   messages.end());
  return messages;
}

bool EngineMessageStore::MarkHeard(const std::string& recording, std::string* error) {
  return NewMessages::ForDataDirectory().MarkHeard(recording, error);
}

bool EngineMessageStore::Delete(const std::string& recording, std::string* error) {
  return DeleteMessage(recording, error);
}

}  // namespace tarvolin
