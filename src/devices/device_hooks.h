// The ways a device reaches the rest of the program outside the engine: the Device Status
// window (notices), the popup call windows, the caller log and the phone book. Each is an
// interface that is absent (null) when nothing serves it; start-up installs what runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

// Notice codes posted to the Device Status window.
enum DeviceNoticeCode : uint32_t {
  kNoticeStateChanged = 5708,
  kNoticeDeviceName = 5709,
  kNoticeDeviceRemoved = 5710,
  kNoticeCaller = 5711,
  kNoticeTick = 5712,
};

struct DeviceNotice {
  uint32_t device_id = 0;  // opaque, unique among live devices
  uint32_t code = 0;
  uint16_t state = 0;
  uint32_t seconds_in_state = 0;
  std::string text;
};

// The date and time of a call, local time.
struct CallTime {
  uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
};

// How a call ended. The device decides it when the call is over; the caller log keeps it
// (records/caller_log.h) for every front end to show.
enum class CallOutcome : uint8_t {
  kUnknown,              // not known: a record made without it, or a log line older than outcomes
  kMessage,              // the caller left a message
  kMissed,               // the line rang and was never taken
  kHungUpBeforeMessage,  // the line was taken; the caller left no message
  kBlocked,              // screened out (see CallScreen)
  kAnsweredByPerson,     // someone took the call on a telephone on the same line
  kFax,                  // a fax or data machine called
  kCallWaiting,          // caller ID of a second call while the line was in use
};

// A finished call handed to the caller log.
struct CallRecord {
  CallTime time;
  int direction = 1;
  std::string device_name;
  std::string caller_number;
  std::string caller_name;
  std::string recordings;  // "%d|path" entries joined by '?', empty when none
  std::string keys;
  bool blocked = false;  // the call was screened out (see CallScreen)
  // How the call ended; kUnknown from callers that do not say (blocked still counts).
  CallOutcome outcome = CallOutcome::kUnknown;
};

// Receives device notices; implementations must only queue them (they are called on the
// device threads).
class DeviceNoticeSink {
 public:
  virtual ~DeviceNoticeSink() = default;
  virtual void OnDeviceNotice(const DeviceNotice& notice) = 0;
};

class DevicePopupSink {
 public:
  virtual ~DevicePopupSink() = default;
  // The popup of a device: its state, its name, the caller number in display form and the
  // caller name.
  virtual void ShowDevicePopup(uint16_t state, const std::string& deviceName,
                               const std::string& displayNumber, const std::string& callerName) = 0;
};

class CallLogSink {
 public:
  virtual ~CallLogSink() = default;
  virtual void AppendCallerLogEntry(const CallRecord& call) = 0;
};

// Told the state of a line after every state change and every change of its caller, with the
// device name, the state flags and the caller (number and name as received or looked up).
// Called on the device threads; the ready state that ends a call comes after the call log
// sink got the call. An implementation must only queue.
class LineStateSink {
 public:
  virtual ~LineStateSink() = default;
  virtual void OnLineState(const std::string& deviceName, uint16_t state, const std::string& number,
                           const std::string& name) = 0;
};

class CallerNameLookup {
 public:
  virtual ~CallerNameLookup() = default;
  // Replaces name when the phone book knows the number.
  virtual void LookupCallerName(const std::string& number, std::string* name) = 0;
};

// Process-wide hooks; set by start-up before the devices start (or by tests).
void SetDeviceNoticeSink(DeviceNoticeSink* sink);
// A second receiver of the notices beside the sink above (the web view beside the desktop's
// Device Status window); GetDeviceNoticeSink then hands out a sink that tells both.
void SetDeviceNoticeListener(DeviceNoticeSink* listener);
void SetDevicePopupSink(DevicePopupSink* sink);
void SetCallLogSink(CallLogSink* sink);
void SetCallerNameLookup(CallerNameLookup* lookup);
void SetLineStateSink(LineStateSink* sink);
LineStateSink* GetLineStateSink();
DeviceNoticeSink* GetDeviceNoticeSink();
// Whether anyone shows the seconds in a state (the desktop's Device Status window): only
// then do idle devices tick. The listener (the web view) hears state changes only.
bool DeviceTicksWanted();
DevicePopupSink* GetDevicePopupSink();
CallLogSink* GetCallLogSink();
CallerNameLookup* GetCallerNameLookup();

}  // namespace tarvolin

namespace tarvolin {

class Device;

// Runs a behaviour file for a call; returns when the script ends.
class BehaviourRunner {
 public:
  virtual ~BehaviourRunner() = default;
  virtual int RunBehaviour(Device* device, const std::string& behaviourPath, const char* direction) = 0;
};
void SetBehaviourRunner(BehaviourRunner* runner);
BehaviourRunner* GetBehaviourRunner();

}  // namespace tarvolin

namespace tarvolin {

// Call screening: consulted once per incoming call at the answer ring, after the caller ID
// has arrived and before the line is taken. What the verdict asks for is carried out by the
// wait_rings action.
enum class ScreeningAction {
  kAnswer,                   // not screened: the behaviour goes on
  kSpecialInformationTone,   // take the line, play sitWavePath, hang up
  kLeaveRinging,             // never take the line; the call rings out
  kBehaviour,                // run behaviourPath instead of the port's behaviour
};

struct ScreeningVerdict {
  ScreeningAction action = ScreeningAction::kAnswer;
  std::string sitWavePath;    // kSpecialInformationTone: a WAVE file the device can play
  std::string behaviourPath;  // kBehaviour: the behaviour file to run
  std::string reason;         // for the program log ("on the block list", ...)
};

class CallScreen {
 public:
  virtual ~CallScreen() = default;
  // Called on the device's thread. A verdict other than kAnswer also marks the call as
  // blocked on the device (Device::MarkCallBlocked) when the implementation wants it logged
  // so; a second call for the same call must answer kAnswer.
  virtual ScreeningVerdict ScreenCall(Device* device) = 0;
};
void SetCallScreen(CallScreen* screen);
CallScreen* GetCallScreen();

}  // namespace tarvolin

namespace tarvolin {

// One recorded message as the engine keeps it: the recording of a logged call and whether it
// has been heard. mailbox is whom the message is for (0: everyone, the only one so far).
struct StoredMessage {
  std::string recording;  // the recording's path, as the caller log names it
  int seconds = 0;
  std::string date;       // "YYYY-MM-DD" of the call
  std::string time;       // "hh:mm:ss"
  std::string number;     // the caller's number as received; may be empty
  std::string name;       // the caller's name (caller ID or phone book); may be empty
  bool heard = false;
  int mailbox = 0;
};

// The engine's message state, for what a caller does by phone (remote access). Every change
// goes through the same files and functions as the desktop's and the web view's: heard is the
// new-message state every front end shows, a deletion moves the recording to the trash.
class MessageStore {
 public:
  virtual ~MessageStore() = default;
  // The messages of a mailbox (0: all) whose recordings are still there, newest first.
  virtual std::vector<StoredMessage> Messages(int mailbox) = 0;
  virtual bool MarkHeard(const std::string& recording, std::string* error) = 0;
  virtual bool Delete(const std::string& recording, std::string* error) = 0;
};
void SetMessageStore(MessageStore* store);
MessageStore* GetMessageStore();

// Wrong remote-access PINs, counted per line over the last hour. Called on the device threads.
class RemoteAccessGuard {
 public:
  virtual ~RemoteAccessGuard() = default;
  // Seconds until remote access on the line is allowed again; 0 when it is allowed.
  virtual int64_t LockedSeconds(const std::string& line) = 0;
  // Counts one wrong PIN; true when this one locked the line (the log and the notifications
  // are told by the implementation).
  virtual bool CountWrongPin(const std::string& line) = 0;
};
void SetRemoteAccessGuard(RemoteAccessGuard* guard);
RemoteAccessGuard* GetRemoteAccessGuard();

// Told when remote access on a line was locked after too many wrong PINs (the notification
// channels). Must only queue.
class RemoteAccessObserver {
 public:
  virtual ~RemoteAccessObserver() = default;
  virtual void OnRemoteAccessLocked(const std::string& line, int wrongPins, int64_t lockedSeconds) = 0;
};
void SetRemoteAccessObserver(RemoteAccessObserver* observer);
RemoteAccessObserver* GetRemoteAccessObserver();

}  // namespace tarvolin
