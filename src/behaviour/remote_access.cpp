/*
 * Carries out the remote-access voice actions that behaviour files call. GreetingAction plays the
 * greeting with the secret keys armed while a PIN hash is set. When the device then reports its
 * keys masked, it passes to RemoteLogin, which reads up to kWrongPinsPerCall PINs, reports each
 * wrong one to the RemoteAccessGuard, and on success marks the device open and runs the
 * remote-access behaviour file. The message and greeting actions refuse unless that mark is set.
 * They read keys through a KeySession, which switches key capture on for its lifetime and buffers
 * keys pressed during prompts. PinLockout keeps per-line wrong-PIN times under a mutex.
 */
#include "behaviour/remote_access.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "audiofile/sound_file_reader.h"
#include "behaviour/behaviour_script.h"
#include "behaviour/speech.h"
#include "core/program_log.h"
#include "core/secret_hash.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "platform/durable_file.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "voice/recording_trim.h"

namespace tarvolin {

namespace {

constexpr uint32_t kFirstPinKeyMs = 10000;  // after the '*', for the first digit
constexpr uint32_t kNextPinKeyMs = 4000;    // between digits; '#' ends the PIN at once
constexpr uint32_t kMenuKeyMs = 5000;       // after a message, for the caller's choice
constexpr uint32_t kKeepKeyMs = 8000;       // after the new greeting was played back

const char* const kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

const char* const kAfterMessage = "To save it, press 2. To delete it, press 3. For help, press 0.";
const char* const kMessageHelp =
    "To hear the message again, press 1. To save it, press 2. To delete it, press 3. For the previous message, "
    "press 4. To hear when it came, press 5. To skip it, press pound. For the main menu, press star.";

// The call is over for the actions: hung up, broken off, the port gone or the program stopping.
bool CallGone(Device* device) {
  // Reads the state once, so every test below sees the same snapshot.
  const uint16_t state = device->GetState();
  return !KeepRunning() || !(state & kStateReady) || (state & kStateBreak) || !(state & kStateLineTaken);
}

// A stretch of a call in which an action reads the keys itself (Device::SetKeyCapture): every
// prompt ends at a key, and the key is handed to the action at once.
class KeySession {
 public:
  static constexpr int kGone = -1;
  static constexpr int kNone = 0;

  // Key capture lasts exactly as long as the object; copying is deleted so no second destructor
  // turns capture off early.
  explicit KeySession(Device* device) : device_(device) { device_->SetKeyCapture(true); }
  ~KeySession() { device_->SetKeyCapture(false); }
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  // Speaks text unless a key is waiting; the first key pressed before or during it, kNone, or
  // kGone when the call ended.
  int Say(const std::string& text) {
    // A key typed ahead is returned without speaking, so an impatient caller skips the prompt.
    if (int key = Pending()) return key;
    SpeakToLine(device_, text);
    return Collect();
  }
  // Speaks text unless a key is waiting; a key pressed during it stays waiting for the next
  // step. kGone when the call ended, else kNone.
  int Notice(const std::string& text) {
    if (CallGone(device_)) return kGone;
    if (pending_.empty()) {
      SpeakToLine(device_, text);
      // Keys pressed during the notice are buffered rather than returned, so the next Say, Play or
      // WaitKey receives them first.
      pending_ += device_->TakeKeys();
    }
    return CallGone(device_) ? kGone : kNone;
  }
  int Play(const std::string& path) {
    if (int key = Pending()) return key;
    device_->Play(path.c_str());
    return Collect();
  }
  // Waits up to ms for a key.
  int WaitKey(uint32_t ms) {
    const uint32_t start = TickCount();
    for (;;) {
      if (int key = Collect()) return key;
      // The unsigned subtraction gives the right elapsed time even when the tick counter wraps
      // around.
      const uint32_t spent = TickCount() - start;
      if (spent >= ms) return kNone;
      // Sleeps in slices of at most 300 ms, so hang-up and keys are checked several times a
      // second; a 4000 ms wait takes about 14 slices.
      device_->WaitEvents(static_cast<int>(std::min<uint32_t>(ms - spent, 300)));
    }
  }
  // Throws away both buffered keys and keys still held by the device.
  void Forget() {
    pending_.clear();
    device_->TakeKeys();
  }
  Device* device() const { return device_; }

 private:
  // The end of the call is checked before the buffer, so no buffered key is handed out after
  // hang-up.
  int Pending() {
    if (CallGone(device_)) return kGone;
    if (pending_.empty()) return kNone;
    const char key = pending_.front();
    pending_.erase(0, 1);
    // The unsigned cast keeps every non-NUL key positive, so no key collides with kGone (-1) or
    // kNone (0).
    return static_cast<unsigned char>(key);
  }
  int Collect() {
    pending_ += device_->TakeKeys();
    return Pending();
  }

  Device* device_;
  std::string pending_;
};

// Reads a PIN: digits up to '#', a pause or the longest PIN; '*' starts it again. "" when no
// digit came; *gone when the call ended.
std::string ReadPin(KeySession& session, bool* gone) {
  // Example: the keys "12*34#" give "34", since '*' clears the digits so far; a pause of 4 s after
  // the last digit ends the PIN the same way '#' does.
  std::string pin;
  *gone = false;
  for (;;) {
    const int key = session.WaitKey(pin.empty() ? kFirstPinKeyMs : kNextPinKeyMs);
    if (key == KeySession::kGone) {
      *gone = true;
      return "";
    }
    // A timeout before any digit returns "", which RemoteLogin reads as "no PIN keyed".
    if (key == KeySession::kNone || key == '#') return pin;
    if (key == '*') {
      pin.clear();
    } else if (key >= '0' && key <= '9') {
      pin.push_back(static_cast<char>(key));
      // Reaching the longest PIN returns at once, without waiting for '#'.
      if (pin.size() == kRemotePinMaxDigits) return pin;
    }
  }
}

void SayAndHangUp(Device* device, const std::string& text) {
  SpeakToLine(device, text);
  device->Hangup();
}

// The parameter's first word and its key path (the second word, "*" when there is none).
void SplitParameter(const std::string& parameter, std::string* word, std::string* path) {
  // Example: "saved *2 extra" gives word "saved" and path "*2"; "new 2" keeps path "*", because
  // the second word must start with '*'.
  const std::string text = CollapseBlanks(parameter);
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) begin = text.size();
  const size_t blank = text.find(' ', begin);
  *word = text.substr(begin, blank == std::string::npos ? std::string::npos : blank - begin);
  *path = "*";
  if (blank != std::string::npos) {
    const std::string rest = text.substr(blank + 1);
    const size_t end = rest.find(' ');
    const std::string candidate = rest.substr(0, end);
    if (!candidate.empty() && candidate[0] == '*') *path = candidate;
  }
}

bool Refused(Device* device, const char* action) {
  if (device->RemoteAccessOpen()) return false;
  Log("%s: %s: the caller has not given the remote-access PIN <BHV>", device->GetName().c_str(), action);
  return true;
}

// The menu file is looked up by name among the support files; without it, the caller hears a
// notice and the line is hung up.
void RunRemoteMenu(Device* device) {
  const std::string name = device->GetName();
  std::string behaviour;
  if (!GetString("Remote_Behaviour", &behaviour, 256) || behaviour.empty()) behaviour = kRemoteBehaviourName;
  std::string path;
  if (!FindSupportFile(behaviour, "bhv", &path)) {
    Log("%s: the remote-access menu \"%s.bhv\" was not found", name.c_str(), behaviour.c_str());
    SayAndHangUp(device, "Remote access is not available. Goodbye.");
    return;
  }
  // Setting the key entry to "*" makes the menu run start at its root section.
  device->SetKeyEntry("*");
  RunBehaviour(device, path, "Incoming");
  // The call is hung up once the menu run ends, whatever its result.
  device->Hangup();
}

// After the '*' in the greeting: up to three PINs. 1 when no PIN was keyed at all (the caller
// goes on as any caller), else 0 (the call ends: after the menu, or after wrong PINs).
int RemoteLogin(Device* device) {
  const std::string name = device->GetName();
  RemoteAccessGuard* guard = GetRemoteAccessGuard();
  if (guard) {
    // While the line is locked, a PIN is still read but never checked; the inner scope ends
    // capture before the refusal is spoken.
    if (const int64_t seconds = guard->LockedSeconds(name); seconds > 0) {
      // The caller keys the PIN all the same; it is not checked, and the refusal comes after it.
      {
        KeySession session(device);
        bool gone = false;
        ReadPin(session, &gone);
        if (gone) return 0;
      }
      // Minutes are rounded up: 61 seconds left are logged as 2 minutes.
      Log("%s: remote access refused: locked after too many wrong PINs (%lld more minutes)", name.c_str(),
          static_cast<long long>((seconds + 59) / 60));
      SayAndHangUp(device, "Remote access is not available now. Goodbye.");
      return 0;
    }
  }
  Log("%s: remote access: the caller keyed * during the greeting", name.c_str());
  bool opened = false;
  {
    KeySession session(device);
    // The session stays open across attempts, so keys buffered during "Wrong PIN" begin the next
    // PIN.
    for (int attempt = 1; attempt <= kWrongPinsPerCall; ++attempt) {
      bool gone = false;
      const std::string pin = ReadPin(session, &gone);
      if (gone) return 0;
      // Only an empty first attempt lets the call go on as a normal call; on later attempts an
      // empty PIN goes through the check like any other.
      if (pin.empty() && attempt == 1) {
        Log("%s: remote access: no PIN was keyed; the call goes on", name.c_str());
        return 1;
      }
      if (VerifyRemotePin(pin)) {
        opened = true;
        break;
      }
      Log("%s: remote access: wrong PIN (%d of %d in this call)", name.c_str(), attempt, kWrongPinsPerCall);
      // True from the guard means this wrong PIN has just locked the line, so the call ends at
      // once.
      if (guard && guard->CountWrongPin(name)) {
        SayAndHangUp(device, "Remote access is locked. Goodbye.");
        return 0;
      }
      // After the last attempt no retry notice is spoken; the loop ends and the goodbye follows.
      if (attempt < kWrongPinsPerCall && session.Notice("Wrong PIN. Please try again.") == KeySession::kGone) return 0;
    }
  }
  // By this point the session scope has closed, so key capture is off again before the menu
  // behaviour runs.
  if (!opened) {
    Log("%s: remote access: %d wrong PINs; the call ends", name.c_str(), kWrongPinsPerCall);
    SayAndHangUp(device, "Wrong PIN. Goodbye.");
    return 0;
  }
  Log("%s: remote access opened", name.c_str());
  // The device is marked open before the menu runs, so the message actions called from it pass
  // Refused.
  device->SetRemoteAccessOpen(true);
  RunRemoteMenu(device);
  return 0;
}

// Plays one message's recording, decoded for the line. The key that stopped it, kNone when it
// played to its end, kGone.
int PlayRecording(KeySession& session, const StoredMessage& message, bool* played) {
  *played = false;
  Device* device = session.device();
  // The temporary file is named after the device, so lines decoding at the same time do not share
  // a file; it is removed right after playing.
  const std::string temp = PrivateTempDirectory() + "remote-" + device->GetName() + ".wav";
  std::string error;
  if (!DecodeRecordingToWave(NormalizeSeparators(message.recording), temp, &error)) {
    Log("%s: the message %s cannot be played: %s", device->GetName().c_str(), message.recording.c_str(),
        error.c_str());
    return session.Say("This message cannot be played.");
  }
  const int key = session.Play(temp);
  // *played is true only when playback ran to its end with no key pressed and the call still up; a
  // decode failure leaves it false, so the message is not marked heard.
  RemoveFile(temp);
  *played = key == KeySession::kNone;
  return key;
}

// Keeps only the digits and spaces them out, so "+1 (555) 01" is spoken as "1 5 5 5 0 1".
std::string SpokenDigits(const std::string& number) {
  std::string out;
  for (char c : number) {
    if (c < '0' || c > '9') continue;
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

}  // namespace

// Returns "" while no greeting file exists, which tells GreetingAction to play its parameter
// instead.
std::string OwnGreetingPath() {
  const std::string path = GetDataDirectory(kOwnGreetingFileName);
  return FileExists(path) ? path : "";
}

bool SetOwnGreetingFromFile(const std::string& source, std::string* error) {
  // Decoding goes to a separate temporary file first, so a failed decode never touches the kept
  // greeting; any leftover temporary file is removed beforehand.
  const std::string temp = GetDataDirectory("greeting.new.wav");
  RemoveFile(temp);
  if (!DecodeRecordingToWave(source, temp, error)) return false;
  if (!ReplaceFile(temp, GetDataDirectory(kOwnGreetingFileName))) {
    if (error) *error = "cannot keep the greeting: " + LastErrorText();
    RemoveFile(temp);
    return false;
  }
  return true;
}

bool ClearOwnGreeting(std::string* error) {
  const std::string path = GetDataDirectory(kOwnGreetingFileName);
  // A missing greeting already counts as cleared.
  if (!FileExists(path) || RemoveFile(path)) return true;
  if (error) *error = "cannot remove " + path + ": " + LastErrorText();
  return false;
}

std::string MessageEnvelope(int number, const StoredMessage& message) {
  std::string text = Format("Message %d", number);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // The date is used only when it parses as three numbers with a month 1..12 and a day 1..31;
  // otherwise the envelope goes straight to the sender part.
  if (std::sscanf(message.date.c_str(), "%d-%d-%d", &y, &mo, &d) == 3 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    // c_encoding counts from Sunday as 0, the same order as kWeekdays; the % 7 keeps the index in
    // range.
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{day}}.c_encoding();
    text += Format(", received %s %s %d", kWeekdays[weekday % 7], kMonths[mo - 1], d);
    // Converts to a 12-hour clock: 15:05 gives "3:05 PM", and 0:30 gives "12:30 AM".
    if (std::sscanf(message.time.c_str(), "%d:%d", &h, &mi) == 2 && h >= 0 && h < 24 && mi >= 0 && mi < 60)
      text += Format(" at %d:%02d %s", h % 12 == 0 ? 12 : h % 12, mi, h < 12 ? "AM" : "PM");
  }
  const std::string digits = SpokenDigits(message.number);
  // The names "P" and "O" count as no name, so the number's digits are spoken instead.
  if (!message.name.empty() && message.name != "P" && message.name != "O") {
    text += ", from " + message.name;
  } else if (!digits.empty()) {
    text += ", from " + digits;
  } else {
    text += ", from an unknown caller";
  }
  return text + ".";
}

int GreetingAction(Device* device, const std::string& parameter) {
  const std::string own = OwnGreetingPath();
  // The secret keys are armed only while a PIN hash is set, and only for the length of the
  // greeting.
  const bool remote = !RemotePinHash().empty();
  if (remote) device->ArmSecretKeys(true);
  if (!own.empty()) Log("%s: the own greeting is played", device->GetName().c_str());
  int result = device->Play((own.empty() ? NormalizeSeparators(parameter) : own).c_str());
  // Falls back to the built-in greeting only when the own greeting could not be played; it does
  // not fall back when keys were masked or the call has ended.
  if (result == 0 && !own.empty() && !device->KeysMasked() && !CallGone(device)) {
    Log("%s: the own greeting %s could not be played; the built-in one is played", device->GetName().c_str(),
        own.c_str());
    result = device->Play(NormalizeSeparators(parameter).c_str());
  }
  if (remote) device->ArmSecretKeys(false);
  // Without masked keys, or when this call is already open, the play result is returned; otherwise
  // RemoteLogin decides between 1 (go on) and 0.
  if (!device->KeysMasked() || device->RemoteAccessOpen()) return result;
  return RemoteLogin(device);
}

int PlayMessagesAction(Device* device, const std::string& parameter) {
  if (Refused(device, "play_messages")) return 0;
  MessageStore* store = GetMessageStore();
  const std::string name = device->GetName();
  if (!store) {
    Log("%s: play_messages: no message store <BHV>", name.c_str());
    return 0;
  }
  std::string which, path;
  SplitParameter(parameter, &which, &path);
  const bool saved = EqualsNoCase(which, "saved");
  // Keeps heard messages for "saved" and unheard ones otherwise; the copy is edited locally, so
  // indexes stay fixed while messages are deleted.
  std::vector<StoredMessage> messages = store->Messages(0);
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [saved](const StoredMessage& m) { return m.heard != saved; }),
                 messages.end());
  bool gone = false;
  {
    KeySession session(device);
    // Records which entries of the local list were deleted, by index, so they can be passed over
    // when moving back and forth.
    std::vector<bool> deleted(messages.size(), false);
    size_t i = 0;
    // envelope and recording choose what the next turn of the loop plays; each key below may clear
    // them, for example '1' replays only the recording.
    bool envelope = true, recording = true, to_menu = false;
    if (messages.empty()) gone = session.Say(saved ? "You have no saved messages." : "You have no new messages.") ==
                                 KeySession::kGone;
    while (!gone && !to_menu && i < messages.size()) {
      StoredMessage& m = messages[i];
      int key = KeySession::kNone;
      if (envelope) {
        const std::string text = MessageEnvelope(static_cast<int>(i) + 1, m);
        Log("%s: %s message %zu of %zu: %s", name.c_str(), saved ? "saved" : "new", i + 1, messages.size(),
            m.recording.c_str());
        key = session.Say(text);
      }
      // A key pressed during the envelope skips the recording and is handled by the switch below.
      if (key == KeySession::kNone && recording) {
        bool played = false;
        key = PlayRecording(session, m, &played);
        // Marks the message heard only when it played to its end; a store error is logged and the
        // call goes on.
        if (played && !m.heard) {
          std::string error;
          if (store->MarkHeard(m.recording, &error)) {
            m.heard = true;
            Log("%s: message %s heard by phone", name.c_str(), m.recording.c_str());
          } else {
            Log("%s: the message %s could not be marked heard: %s", name.c_str(), m.recording.c_str(), error.c_str());
          }
        }
      }
      // The options prompt and the 5 s wait follow only when no key has come yet.
      if (key == KeySession::kNone) key = session.Say(kAfterMessage);
      if (key == KeySession::kNone) key = session.WaitKey(kMenuKeyMs);
      envelope = recording = true;
      switch (key) {
        case KeySession::kGone:
          gone = true;
          break;
        case '1':
          envelope = false;
          break;
        case '2': {
          std::string error;
          // Saving marks the message heard and moves to the next one; a store failure here is not
          // reported to the caller.
          if (!m.heard && store->MarkHeard(m.recording, &error)) m.heard = true;
          Log("%s: message %s saved by phone", name.c_str(), m.recording.c_str());
          if (session.Notice("Saved.") == KeySession::kGone) gone = true;
          ++i;
          break;
        }
        case '3': {
          std::string error;
          if (store->Delete(m.recording, &error)) {
            Log("%s: message %s deleted by phone (moved to the trash)", name.c_str(), m.recording.c_str());
            deleted[i] = true;
            if (session.Notice("Deleted.") == KeySession::kGone) gone = true;
          } else {
            Log("%s: the message %s could not be deleted: %s", name.c_str(), m.recording.c_str(), error.c_str());
            if (session.Notice("The message could not be deleted.") == KeySession::kGone) gone = true;
          }
          ++i;
          break;
        }
        // Looks back for the nearest message that was not deleted; with none, i stays where it is,
        // and at the first message the same message plays again.
        case '4': {
          size_t j = i;
          while (j > 0) {
            --j;
            if (!deleted[j]) break;
          }
          if (!deleted[j]) i = j;
          break;
        }
        case '5':
          recording = false;
          break;
        case '0':
          envelope = recording = false;
          if (session.Notice(kMessageHelp) == KeySession::kGone) gone = true;
          break;
        case '*':
          to_menu = true;
          break;
        case KeySession::kNone:
        case '#':
          ++i;
          break;
        // Any other key plays neither envelope nor recording and repeats only the options prompt.
        default:
          envelope = recording = false;
          break;
      }
      // Deleted messages are passed over when going back and forth.
      while (i < messages.size() && deleted[i]) ++i;
    }
    // The closing line is spoken only after a non-empty list was played to its end.
    if (!gone && !to_menu && !messages.empty())
      gone = session.Say(saved ? "No more saved messages." : "No more new messages.") == KeySession::kGone;
  }
  // Returning 1 with the new key entry lets the run go on at the parameter's key path.
  if (gone || CallGone(device)) return 0;
  device->SetKeyEntry(path);
  return 1;
}

int RecordGreetingAction(Device* device, const std::string& parameter) {
  if (Refused(device, "record_greeting")) return 0;
  const std::string name = device->GetName();
  std::string ignored, path;
  // The prefix word makes the parameter's first word the path candidate, so "*4" gives path "*4",
  // and an empty parameter gives "*".
  SplitParameter("greeting " + parameter, &ignored, &path);
  const std::string temp = GetDataDirectory("greeting.new.wav");
  bool gone = false;
  {
    KeySession session(device);
    // At most three takes; choosing '2' or a take with no voice uses one up.
    for (int take = 1; !gone && take <= 3; ++take) {
      if (session.Say("After the tone, say your greeting, then press pound.") == KeySession::kGone ||
          session.Play(GetProgramDirectory("beep.wav")) == KeySession::kGone) {
        gone = true;
        break;
      }
      // Keys from the prompt and tone are dropped before recording, and keys pressed while
      // recording are dropped after it, so none of them answers the keep-or-retry choice.
      session.Forget();
      RemoveFile(temp);
      device->Record(temp.c_str());
      session.Forget();
      if (CallGone(device)) {
        gone = true;
        break;
      }
      // A take counts as silent only when trimming succeeded and found no voice; when trimming
      // fails, the untrimmed file is played back as it is.
      const RecordingTrim trim = TrimRecordingToVoice(temp, kVoiceTailKeptMs / 4, true);
      if (!FileExists(temp) || (trim.ok && !trim.hasVoice)) {
        if (session.Say("No greeting was heard.") == KeySession::kGone) gone = true;
        continue;
      }
      Log("%s: the new greeting is played back", name.c_str());
      int key = session.Say("Your new greeting is:");
      if (key == KeySession::kNone) key = session.Play(temp);
      if (key == KeySession::kNone) {
        Log("%s: the new greeting was played back; 1 keeps it, 2 records it again", name.c_str());
        key = session.Say("To keep it, press 1. To record it again, press 2.");
      }
      // Any key other than 1 or 2, or 8 s without a key, leaves the kept greeting unchanged.
      if (key == KeySession::kNone) key = session.WaitKey(kKeepKeyMs);
      if (key == KeySession::kGone) {
        gone = true;
      } else if (key == '1') {
        // Replacing moves the take into place; if it fails, the previous greeting stays.
        if (ReplaceFile(temp, GetDataDirectory(kOwnGreetingFileName))) {
          Log("%s: a new greeting was recorded by phone and kept", name.c_str());
          gone = session.Say("Your greeting is kept.") == KeySession::kGone;
        } else {
          Log("%s: the new greeting could not be kept: %s", name.c_str(), LastErrorText().c_str());
          gone = session.Say("The greeting could not be kept.") == KeySession::kGone;
        }
        break;
      } else if (key == '2') {
        continue;
      } else {
        gone = session.Say("Your greeting was not changed.") == KeySession::kGone;
        break;
      }
    }
  }
  // The temporary take is removed on every way out of the loop.
  RemoveFile(temp);
  if (gone || CallGone(device)) return 0;
  device->SetKeyEntry(path);
  return 1;
}

// A path must start with '*'; otherwise the result is 0, which ends the run.
int GotoAction(Device* device, const std::string& parameter) {
  const std::string path = CollapseBlanks(parameter);
  if (path.empty() || path[0] != '*') {
    Log("%s: goto: \"%s\" is no key path <BHV>", device->GetName().c_str(), parameter.c_str());
    return 0;
  }
  device->SetKeyEntry(path);
  return 1;
}

int64_t PinLockout::LockedSecondsAt(const std::string& line, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = lines_.find(line);
  if (it == lines_.end() || it->second.locked_until <= now) return 0;
  // Adds one second so a lock with less than a second left still reads as locked: 59.6 s remaining
  // gives 59 + 1 = 60.
  return std::chrono::duration_cast<std::chrono::seconds>(it->second.locked_until - now).count() + 1;
}

bool PinLockout::CountWrongPinAt(const std::string& line, Clock::time_point now) {
  int wrong = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Line& l = lines_[line];
    // Each wrong PIN is stored with its time; entries a full window old or older are dropped,
    // oldest first.
    l.wrong.push_back(now);
    while (!l.wrong.empty() && now - l.wrong.front() >= kPinWindow) l.wrong.pop_front();
    wrong = static_cast<int>(l.wrong.size());
    // Returns true only for the wrong PIN that starts a lock; wrong PINs while already locked do
    // not extend it.
    if (wrong < kWrongPinsPerWindow || l.locked_until > now) return false;
    l.locked_until = now + kPinLockTime;
    // The list is emptied when a lock starts, so counting begins afresh after the lock ends.
    l.wrong.clear();
  }
  // Logging and the observer call run after the mutex is released; with the hour-long lock, the
  // log says 60 minutes.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(kPinLockTime).count();
  LogWarning("%s: remote access locked for %lld minutes after %d wrong PINs within an hour", line.c_str(),
             static_cast<long long>(seconds / 60), wrong);
  if (RemoteAccessObserver* observer = GetRemoteAccessObserver()) observer->OnRemoteAccessLocked(line, wrong, seconds);
  return true;
}

}  // namespace tarvolin
