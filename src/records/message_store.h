// The engine's message state for remote access: the recorded messages of the caller log,
// which of them are new (records/new_messages.h), and deletion to the trash
// (records/message_trash.h), through the same functions the desktop and the web view use.
#pragma once

#include <string>
#include <vector>

#include "devices/device_hooks.h"
#include "records/caller_log.h"

namespace tarvolin {

// The messages of caller-log entries (oldest first, as the log holds them), newest first: one
// per recording that is still at its path. heard is false for recordings listed as new.
std::vector<StoredMessage> MessagesOfEntries(const std::vector<CallerLogEntry>& entries,
                                             const std::vector<std::string>& newRecordings);

// The installation's messages: "caller.log" and "messages.new" of the data directory, read
// anew at every call.
class EngineMessageStore : public MessageStore {
 public:
  std::vector<StoredMessage> Messages(int mailbox) override;
  bool MarkHeard(const std::string& recording, std::string* error) override;
  bool Delete(const std::string& recording, std::string* error) override;
};

}  // namespace tarvolin
