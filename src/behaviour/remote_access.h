// Messages by phone: the owner keys '*' and the PIN during the greeting and hears, saves and
// deletes messages, and records a greeting of their own. The call side is behaviour actions
// (the menu itself is the behaviour file "remote-access.bhv", editable like any other); the
// message state is the engine's (MessageStore, devices/device_hooks.h).
//
//   greeting={}=FILE         plays the own greeting (or FILE while none is kept); with a PIN
//                            set, '*' and the PIN during it open the remote-access menu
//   play_messages={}=new|saved [KEYPATH]
//                            envelope and recording of each message with the keys 1 replay,
//                            2 save, 3 delete, 4 previous, 5 envelope, # skip, 0 help, * menu;
//                            then the run goes on at KEYPATH (default "*")
//   record_greeting={}=[KEYPATH]
//                            records, plays back and keeps (1) or records again (2) the own
//                            greeting
//   goto={}=KEYPATH          goes on at the section of KEYPATH
//
// The message actions work only in a call whose caller gave the PIN.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "devices/device_hooks.h"

namespace tarvolin {

class Device;

// The own greeting, in the data directory.
constexpr const char* kOwnGreetingFileName = "greeting.wav";
// The behaviour file of the remote-access menu (without ".bhv"); "Remote_Behaviour" names
// another one.
constexpr const char* kRemoteBehaviourName = "remote-access";
// Wrong PINs in a call before it ends, and on a line within kPinWindow before remote access
// on that line is locked for kPinLockTime.
constexpr int kWrongPinsPerCall = 3;
constexpr int kWrongPinsPerWindow = 10;
constexpr std::chrono::seconds kPinWindow{3600};
constexpr std::chrono::seconds kPinLockTime{3600};

// The path of the own greeting; "" when none is kept.
std::string OwnGreetingPath();
// Keeps the sound file at source (any format libsndfile reads, decoded to 16-bit PCM) as the
// own greeting. False with the reason in *error.
bool SetOwnGreetingFromFile(const std::string& source, std::string* error);
// Back to the built-in greeting: the own one is removed. False with *error when it stays.
bool ClearOwnGreeting(std::string* error);

// What a message's envelope says: "Message 1, received Sunday December 13 at 3:15 PM, from
// Anna Example" (the name, else the number digit by digit, else "an unknown caller").
std::string MessageEnvelope(int number, const StoredMessage& message);

// The actions above; each returns the action's result (below 1 ends the run).
int GreetingAction(Device* device, const std::string& parameter);
int PlayMessagesAction(Device* device, const std::string& parameter);
int RecordGreetingAction(Device* device, const std::string& parameter);
int GotoAction(Device* device, const std::string& parameter);

// The count of wrong PINs per line, installed as the engine's RemoteAccessGuard. A line with
// kWrongPinsPerWindow wrong PINs within kPinWindow is locked for kPinLockTime: the program log
// says so and the RemoteAccessObserver (the notifications) is told. The clock is passed in
// for tests.
class PinLockout : public RemoteAccessGuard {
 public:
  using Clock = std::chrono::steady_clock;
  int64_t LockedSeconds(const std::string& line) override { return LockedSecondsAt(line, Clock::now()); }
  bool CountWrongPin(const std::string& line) override { return CountWrongPinAt(line, Clock::now()); }
  int64_t LockedSecondsAt(const std::string& line, Clock::time_point now);
  bool CountWrongPinAt(const std::string& line, Clock::time_point now);

 private:
  struct Line {
    std::deque<Clock::time_point> wrong;  // within the window, oldest first
    Clock::time_point locked_until{};
  };
  std::mutex lock_;
  std::map<std::string, Line> lines_;
};

}  // namespace tarvolin
