// Tells when the settings store may have changed, without looking at it: the store's folder
// is watched for writes to the store file and its journal and for the file coming or going.
// A thread that must notice a setting changed by another program (tarvolinctl, the web view)
// sleeps on Descriptor() instead of reading the store on a timer, and the settings cache
// knows when to read the store again.
#pragma once

#include <string>

#include "platform/folder_watch.h"

namespace tarvolin {

class SettingsStoreWatch {
 public:
  // Watches the folder of the store at SettingsStorePath() (again when that path changed, or
  // when the folder itself went); a missing folder is waited for in the nearest folder above
  // it. False when nothing can be watched: changes can then not be told.
  bool Arm();
  // Whether the watch is set on the store's folder (or the nearest one above it) now.
  bool Armed() const { return armed_; }
  // True when the store may have changed since the last call, or when the watch is not armed
  // (no change can be ruled out then); takes the pending changes. One read of the kernel's
  // queue when nothing changed.
  bool TakeChange();
  // Readable while a change is pending (or a descriptor given to AlsoWakeOn is readable).
  int Descriptor() const { return watch_.Descriptor(); }
  bool AlsoWakeOn(int fd) { return watch_.AlsoWakeOn(fd); }
  // Waits up to timeoutMs (negative: no limit) for a change or a descriptor of AlsoWakeOn: 1
  // when one came, 0 on time-out, -1 on a stop request of the calling thread.
  int Wait(int timeoutMs) { return watch_.Wait(timeoutMs); }

 private:
  FolderWatch watch_;
  std::string path_;     // the store file watched for
  std::string folder_;   // its folder
  std::string watched_;  // the folder watched: folder_, or the nearest one above it
  bool armed_ = false;
};

}  // namespace tarvolin
