#include "devices/device.h"

#include <sys/time.h>
#include <time.h>


#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/phone_number_format.h"
#include "platform/paths.h"

namespace tarvolin {

namespace {

std::atomic<uint32_t> next_device_id{1};

CallTime LocalNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  CallTime t;
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.day_of_week = static_cast<uint16_t>(local.tm_wday);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  t.second = static_cast<uint16_t>(local.tm_sec);
  t.millisecond = static_cast<uint16_t>(tv.tv_usec / 1000);
  return t;
}


// The outcome of a call whose line gave no mark of its own.
CallOutcome PlainOutcome(const CallRecord& call, bool rang, bool lineTaken) {
  if (!call.recordings.empty()) return CallOutcome::kMessage;
  if (lineTaken) return CallOutcome::kHungUpBeforeMessage;
  if (rang) return CallOutcome::kMissed;
  // Caller ID that no ring followed is a second call announced to a line in use.
  if (!call.caller_number.empty() || !call.caller_name.empty()) return CallOutcome::kCallWaiting;
  return CallOutcome::kUnknown;
}

// Removes the files of a recordings list ("%d|path" entries joined by '?').
void RemoveRecordings(const std::string& device, const std::string& recordings) {
  for (const std::string& entry : SplitText(recordings, '?')) {
    const size_t bar = entry.find('|');
    if (bar == std::string::npos) continue;
    const std::string path = entry.substr(bar + 1);
    if (FileExists(path) && RemoveFile(path)) Log("%s: the recording \"%s\" is not kept", device.c_str(), path.c_str());
  }
}

}  // namespace

Device::Device() : id_(next_device_id.fetch_add(1)) { ResetCall(); }

bool Device::StartTimerThread() {
  if (timer_started_) return true;
  timer_started_ = timer_thread_.Start([this] { TimerThreadBody(); }, GetName() + " timer");
  return timer_started_;
}

Device::~Device() {
  StopTimerThread();
  // A device that goes away leaves its line offline: the call it may have had is logged,
  // and the line-state hook hears no "ready" from it.
  port_working_ = false;
  ResetCall();
  PostNotice(kNoticeDeviceRemoved, nullptr);
}

void Device::OnTick(uint32_t) {}

void Device::StopTimerThread() {
  if (timer_stopped_) return;
  timer_stopped_ = true;
  PostStopThreadMessage(timer_thread_.Id());
  wake_.Set();
  if (timer_thread_.WaitForEnd(5000)) return;
  PostStopThreadMessage(timer_thread_.Id());
  if (timer_thread_.WaitForEnd(120000)) return;
  Log("%s: timer thread does not end; it is abandoned.", GetName().c_str());
  timer_thread_.Abandon();
}

void Device::TimerThreadBody() {
  while (KeepRunning() && wake_.Valid()) {
    const uint16_t before = GetState();
    wake_.Reset();
    const uint32_t now = TickCount();
    uint32_t next = RunStateTimers(now);
    if (GetState() == before) {
      uint32_t secs = SecondsInState();
      if (secs > 0) OnTick(secs);
      PostNotice(kNoticeTick, nullptr);
    }
    // Ticks feed the Device Status window; without one, an idle line's timer thread sleeps
    // until a state change is scheduled (a day at most).
    const uint32_t idle = DeviceTicksWanted() ? 5000 : 86400000;
    uint32_t wait = (next >= 1 && next <= idle) ? next : idle;
    if (wake_.Wait(static_cast<int>(wait + 10)) < 0) break;
  }
}

uint32_t Device::RunStateTimers(uint32_t now) {
  StateTimer due[kStateTimerCount];
  int due_count = 0;
  uint32_t next = 0;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    for (StateTimer& t : timers_) {
      if (t.deadline == 0) continue;
      if (static_cast<int32_t>(t.deadline - now) <= 0) {
        due[due_count++] = t;
        t = StateTimer{};
      }
    }
  }
  for (int i = 0; i < due_count; ++i) ChangeState(due[i].set_mask, due[i].clear_mask);
  std::lock_guard<std::mutex> guard(call_lock_);
  for (const StateTimer& t : timers_) {
    if (t.deadline == 0) continue;
    uint32_t left = static_cast<int32_t>(t.deadline - now) > 0 ? t.deadline - now : 1;
    if (next == 0 || left < next) next = left;
  }
  return next;
}

uint32_t Device::SecondsInState() const { return (TickCount() - state_time_.load() + 500) / 1000; }

void Device::ChangeState(uint16_t set, uint16_t clear) {
  uint16_t before = state_.load();
  uint16_t after;
  do {
    after = static_cast<uint16_t>((before & ~clear) | set);
  } while (!state_.compare_exchange_weak(before, after));
  // Setting kStateReady is the concrete device saying its port works; clearing it, that it
  // does not.
  bool working_changed = false;
  if (!(after & kStateReady)) {
    working_changed = port_working_.exchange(false);
  } else if (set & kStateReady) {
    working_changed = !port_working_.exchange(true);
  }
  if (after != before) {
    state_time_ = TickCount();
    PostNotice(kNoticeStateChanged, nullptr);
  }
  if (after != before || working_changed) UpdatePopup();
  if (after & (kStateLineTaken | kStateCallerIdentified | kStateCallerDigitsComplete)) call_to_log_ = true;
  if (after & kStateLineTaken) line_was_taken_ = true;
  if (!(before & kStateCallerDigitsComplete) && (after & kStateCallerDigitsComplete) && LookUpCallerName())
    CallerNotice();
}

bool Device::LookUpCallerName() {
  CallerNameLookup* lookup = GetCallerNameLookup();
  if (!lookup || name_from_book_.load()) return false;
  std::string number;
  GetCallerId(&number, nullptr);
  if (number.empty()) return false;
  std::string found;
  lookup->LookupCallerName(number, &found);
  if (found.empty()) return false;  // not in the book, or listed without a name
  found = TruncatedText(found, kCallerTextMax);
  std::lock_guard<std::mutex> guard(call_lock_);
  if (caller_number_ != number) return false;  // the call ended meanwhile
  name_from_book_ = true;
  if (caller_name_ == found) return false;
  caller_name_ = found;
  return true;
}

void Device::ScheduleStateChange(uint16_t set, uint16_t clear, uint32_t delayMs) {
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    StateTimer* slot = nullptr;
    for (StateTimer& t : timers_) {
      if (t.clear_mask == clear && t.set_mask == set && t.deadline != 0) {
        slot = &t;
        break;
      }
    }
    if (!slot) {
      for (StateTimer& t : timers_) {
        if (t.clear_mask == 0 && t.set_mask == 0 && t.deadline == 0) {
          slot = &t;
          break;
        }
      }
    }
    if (!slot) return;  // all 64 in use: the change is dropped
    slot->clear_mask = clear;
    slot->set_mask = set;
    slot->deadline = TickCount() + delayMs;
    if (slot->deadline == 0) slot->deadline = 1;
  }
  wake_.Set();
}

void Device::ResetCall() {
  bool rang;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    rang = ring_count_ > 0;
  }
  // Every call lands in the caller log once: one that rang, took the line or brought caller
  // data. Most lines have no caller-ID service, so a call without a number is logged too,
  // with the number left empty.
  if (call_to_log_.load() || rang) {
    SetCallTimeIfUnset();
    CallRecord call;
    {
      std::lock_guard<std::mutex> guard(call_lock_);
      call.time = call_time_;
      call.direction = 1;
      call.device_name = name_.empty() ? "<?>" : name_;
      call.caller_number = caller_number_;
      call.caller_name = caller_name_;
      call.recordings = recordings_;
      call.keys = all_keys_;
    }
    call.blocked = call_blocked_.load();
    call.outcome = MarkedOutcome();
    if (call.outcome == CallOutcome::kAnsweredByPerson || call.outcome == CallOutcome::kFax) {
      // What the machine recorded of a person's or a machine's call is no message.
      RemoveRecordings(call.device_name, call.recordings);
      call.recordings.clear();
    }
    if (call.outcome == CallOutcome::kUnknown) call.outcome = PlainOutcome(call, rang, line_was_taken_.load());
    if (CallLogSink* sink = GetCallLogSink()) sink->AppendCallerLogEntry(call);
  }
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    caller_number_.clear();
    caller_name_.clear();
    all_keys_.clear();
    captured_keys_.clear();
    key_entry_.assign(1, '*');
    timers_.fill(StateTimer{});
    call_time_ = CallTime{};
    recordings_.clear();
    ring_count_ = 0;
    last_ring_time_ = 0;
  }
  wake_.Set();
  state_ = kStateReady;
  touch_tone_stops_voice_ = false;
  secret_armed_ = false;
  key_capture_ = false;
  remote_access_open_ = false;
  call_to_log_ = false;
  line_was_taken_ = false;
  call_blocked_ = false;
  marked_outcome_ = 0;
  name_from_book_ = false;
  state_time_ = TickCount();
  PostNotice(kNoticeStateChanged, nullptr);
  UpdatePopup();
}

void Device::SetName(const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    name_ = Truncated(name, kCallerTextMax);
  }
  AnnounceName();
}

std::string Device::GetName() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return name_.empty() ? "<?>" : name_;
}

void Device::AnnounceName() {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    name = name_;
  }
  PostNotice(kNoticeDeviceName, name.c_str());
}

void Device::SetCallerId(const char* number, const char* name) {
  bool any = false;
  std::string kept;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    // Caller ID comes from the line: it is made printable before it reaches the caller log,
    // file names, popups and the program log. A call has one caller: a number already given
    // stays, whatever a later block (or a name with a line break and a number field hidden
    // in it) says.
    if (number) {
      const std::string given = TruncatedText(PrintableText(number), kCallerTextMax);
      if (caller_number_.empty()) {
        caller_number_ = given;
      } else if (given != caller_number_) {
        kept = caller_number_;
        number = nullptr;
      }
    }
    // A name the phone book gave stays for the whole call: the caller ID's name, which
    // often follows the number, does not replace it.
    if (name && !name_from_book_.load()) caller_name_ = TruncatedText(PrintableText(name), kCallerTextMax);
    any = (number || name) && (!caller_number_.empty() || !caller_name_.empty());
  }
  if (!kept.empty()) Log("%s: a second caller number in the call is ignored; the number stays %s", GetName().c_str(), kept.c_str());
  if (!any) return;
  // Caller-ID data from the modem is complete as it arrives: the phone book names the caller
  // now, since a call answered on its first ring never sees a second one, and before the
  // caller is announced, so that the line's name is told once. A name found in the book wins
  // over one sent with the number, as it does on the second ring.
  LookUpCallerName();
  ChangeState(kStateCallerIdentified, 0);
  CallerNotice();
}

void Device::GetCallerId(std::string* number, std::string* name) const {
  std::lock_guard<std::mutex> guard(call_lock_);
  if (number) *number = caller_number_;
  if (name) *name = caller_name_;
}

void Device::AppendCallerDigits(const char* text) {
  if (!text || !*text) return;
  size_t length;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    for (const char* p = text; *p >= '0' && *p <= '9' && caller_number_.size() < kCallerTextMax; ++p)
      caller_number_.push_back(*p);
    length = caller_number_.size();
  }
  ScheduleStateChange(kStateCallerDigitsComplete, 0,
                      length < 7 ? kShortNumberDigitsMs : kLongNumberDigitsMs);
  CallerNotice();
}

void Device::OnRing() {
  const uint32_t now = TickCount();
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    last_ring_time_ = now ? now : 1;
  }
  ChangeState(kStateRinging, 0);
  ScheduleStateChange(0, kStateRinging, kRingingHoldMs);
  int rings;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    rings = ++ring_count_;
  }
  // A new call: the secret part of the last one is over. It is not closed when a call ends,
  // since keys the caller pressed last can still come in from the modem after it.
  if (rings == 1) keys_masked_ = false;
  if (rings == 2 && LookUpCallerName()) CallerNotice();
  SetCallTimeIfUnset();
}

int Device::GetRingCount() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return ring_count_;
}

uint32_t Device::MsSinceLastRing() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return last_ring_time_ == 0 ? 0 : TickCount() - last_ring_time_;
}

int Device::IsIncomingCall() const {
  uint32_t last;
  int rings;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    last = last_ring_time_;
    rings = ring_count_;
  }
  return rings >= 1 && last != 0 && TickCount() - last < kRingingHoldMs ? 1 : 0;
}

void Device::OnKey(char key) {
  const bool opens_secret = key == '*' && secret_armed_.load() && !keys_masked_.load();
  const bool shown_masked = keys_masked_.load();
  if (opens_secret) {
    keys_masked_ = true;
    key_capture_ = true;
  }
  const bool captured = key_capture_.load();
  if (touch_tone_stops_voice_ || captured) {
    DiscardPlayback();
    StopVoice(1, 1);
  }
  std::lock_guard<std::mutex> guard(call_lock_);
  if (all_keys_.size() < kAllKeysMax) all_keys_.push_back(shown_masked ? kMaskedKey : key);
  if (captured) {
    // The '*' that opened the secret part only starts it; the action reads what follows.
    if (!opens_secret && captured_keys_.size() < kCapturedKeysMax) captured_keys_.push_back(key);
    return;
  }
  if (key == '#') {
    if (!key_entry_.empty()) key_entry_.pop_back();
    if (key_entry_.empty()) key_entry_.assign(1, '*');
  } else if (key == '*') {
    key_entry_.assign(1, '*');
  } else if (key_entry_.size() < kKeyEntryMax) {
    key_entry_.push_back(key);
  }
}

std::string Device::GetKeyEntry() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return key_entry_;
}

void Device::SetKeyEntry(const std::string& path) {
  if (path.empty() || path[0] != '*' || path.size() > kKeyEntryMax) return;
  std::lock_guard<std::mutex> guard(call_lock_);
  key_entry_ = path;
}

void Device::ArmSecretKeys(bool on) { secret_armed_ = on; }

void Device::SetKeyCapture(bool on) {
  key_capture_ = on;
  if (on) return;
  std::lock_guard<std::mutex> guard(call_lock_);
  captured_keys_.clear();
}

std::string Device::TakeKeys() {
  std::lock_guard<std::mutex> guard(call_lock_);
  std::string keys;
  keys.swap(captured_keys_);
  return keys;
}

char Device::ShownKey(char key) const { return keys_masked_.load() ? kMaskedKey : key; }

std::string Device::GetAllKeys() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return all_keys_;
}

int Device::WaveSeconds(const char* wavePath) {
  return wavePath ? static_cast<int>(MeasureWaveSeconds(wavePath)) : 0;
}

int Device::AddRecording(const char* wavePath) {
  if (!wavePath) return 0;
  const int seconds = WaveSeconds(wavePath);
  const int m = static_cast<int>(GetDwordWrittenBack("MinRecTime", 63843, 0)) + 2;
  if (seconds < 1 || seconds <= m + m / 10) return 0;
  std::lock_guard<std::mutex> guard(call_lock_);
  if (!recordings_.empty()) recordings_.push_back('?');
  recordings_ += std::to_string(seconds) + "|" + wavePath;
  return 1;
}

std::string Device::GetRecordings() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return recordings_;
}

void Device::SetCallTimeIfUnset() {
  std::lock_guard<std::mutex> guard(call_lock_);
  if (call_time_.year == 0) call_time_ = LocalNow();
}

CallTime Device::GetCallTime() const {
  std::lock_guard<std::mutex> guard(call_lock_);
  return call_time_;
}

void Device::MarkCallOutcome(CallOutcome outcome) {
  uint8_t none = 0;
  marked_outcome_.compare_exchange_strong(none, static_cast<uint8_t>(outcome));
}

void Device::MarkCallBlocked() {
  call_blocked_ = true;
  CallerNotice();
  UpdatePopup();
}

void Device::CallerNotice() {
  std::string number, name;
  GetCallerId(&number, &name);
  if (number.empty()) return;
  if (call_blocked_) name += name.empty() ? "(blocked)" : " (blocked)";
  if (GetDeviceNoticeSink()) {
    std::string display = number;
    FormatPhoneNumber(display);
    PostNotice(kNoticeCaller, (display + "/" + name).c_str());
  }
  UpdatePopup();
}

void Device::UpdatePopup() {
  DevicePopupSink* popups = GetDevicePopupSink();
  LineStateSink* lines = GetLineStateSink();
  if (!popups && !lines) return;
  std::string device, number, name;
  {
    std::lock_guard<std::mutex> guard(call_lock_);
    device = name_;
    number = caller_number_;
    name = caller_name_;
  }
  if (device.empty()) return;
  if (lines) {
    // A port that does not work is offline, whatever readiness a reset of the call gave it.
    uint16_t state = state_.load();
    if (!port_working_.load()) state = static_cast<uint16_t>(state & ~kStateReady);
    lines->OnLineState(device, state, number, name);
  }
  if (!popups) return;
  if (number.empty()) {
    name.clear();
  } else {
    FormatPhoneNumber(number);
  }
  if (call_blocked_) name += name.empty() ? "(blocked)" : " (blocked)";
  popups->ShowDevicePopup(GetState(), device, number, name);
}

void Device::PostNotice(uint32_t code, const char* text) {
  DeviceNoticeSink* sink = GetDeviceNoticeSink();
  if (!sink) return;
  DeviceNotice notice;
  notice.device_id = id_;
  notice.code = code;
  notice.state = GetState();
  notice.seconds_in_state = SecondsInState();
  notice.text = text ? text : "";
  sink->OnDeviceNotice(notice);
}

}  // namespace tarvolin
