/*
 * Runs one virtual modem by joining a pseudo-terminal, the modem engine, the incoming-call
 * simulator and the timeline player in a single poll loop. Each pass reads the line clock and runs
 * Settle, which advances the engine, feeds its triggers to the player, applies due timeline
 * actions and advances the call. The pass then writes pending engine output to the terminal and
 * sleeps until the earliest due time or until a descriptor is ready. After waking it handles stop,
 * typed commands, slave opens and closes, and host bytes, in that order. The line clock is real
 * time scaled by the speed option, and every component is given times from that clock.
 */
#include "vmodem_runner.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/text.h"
#include "platform/descriptor_wait.h"
#include "platform/pseudo_terminal.h"
#include "vmodem_audio.h"
#include "vmodem_engine.h"

namespace tarvolin::vmodem {

namespace {

// Case-insensitive ".wav" suffix test. It decides whether a file is decoded or encoded as a wave
// file or handled as raw modem bytes. "Call.WAV" is true; "wav" is false because it has only three
// characters.
bool IsWaveName(const std::string& f) {
  return f.size() >= 4 && EqualsNoCase(std::string_view(f).substr(f.size() - 4), ".wav");
}

// Poll period while the slave is hung up, because the master is then left out of the poll.
constexpr int kClosedPortCheckMs = 100;
// Re-check period while the engine accepts no host bytes. Read interest is dropped then, so
// nothing else would wake the loop when the limit rises.
constexpr int kThrottleCheckMs = 20;
constexpr size_t kReadChunk = 4096;
// Raw audio files are read only up to this many bytes; the rest is ignored.
constexpr size_t kAudioFileLimit = 64u * 1024u * 1024u;
// Characters of one typed command beyond this limit are dropped. The newline still ends the line,
// so an overlong command is parsed truncated.
constexpr size_t kCommandInputLimit = 4096;

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class Runner {
 public:
  // Members are initialised in declaration order, and speed_ comes before engine_. That order is
  // what lets EngineFor receive the corrected speed, so reordering these fields would break it. A
  // speed of zero or below becomes 1.0.
  Runner(const RunnerOptions& options, int stopFd)
      : options_(options),
        stop_fd_(stopFd),
        command_fd_(options.command_fd),
        speed_(options.speed > 0 ? options.speed : 1.0),
        engine_(*options.personality, EngineFor(options, speed_)),
        call_(engine_, options.calls),
        player_(options.timeline) {
    call_.note = [this](const std::string& text) { Transcript("note  " + text); };
  }

  int Run(std::string* error);

 private:
  // Starts from the caller's engine options and overwrites them with the timeline's settings.
  // ready_quiet_ms is multiplied by the speed so that it stays real time on the scaled line clock.
  // For example, at speed 4 a 500 ms quiet becomes 2000 line ms, which takes 500 real ms.
  static EngineOptions EngineFor(const RunnerOptions& options, double speed) {
    const Timeline& tl = options.timeline;
    EngineOptions o = options.engine;
    // The program's own quiet while it waits for calls is real time.
    o.ready_quiet_ms = static_cast<uint32_t>(o.ready_quiet_ms * speed);
    o.mute = tl.mute;
    o.fill_receive = tl.fill_receive;
    o.receive_tail_ms = 100;  // like a real modem's buffer
    o.dial = tl.dial;
    o.dial_delay_ms = tl.dial_delay_ms;
    return o;
  }

  // The line's clock (ms): real time since the start, times the speed.
  uint64_t Clock() const {
    // Line time equals real time at start_ and then runs speed_ times faster. With start_ = 1000,
    // real now = 1500 and speed 2, the result is 1000 + 1000 = 2000.
    return start_ + static_cast<uint64_t>(static_cast<double>(NowMs() - start_) * speed_);
  }
  // Real milliseconds until the line's clock reaches due.
  int RealWait(uint64_t due, uint64_t now) const {
    if (due <= now) return 0;
    // Rounded up so the poll never wakes before the line clock reaches due. A gap of 5 line ms at
    // speed 2 gives ceil(2.5) = 3 real ms. The result is clamped to INT_MAX for the poll time-out.
    const double ms = std::ceil(static_cast<double>(due - now) / speed_);
    return static_cast<int>(std::min<double>(ms, INT_MAX));
  }

  void Transcript(const std::string& text) {
    if (!log_.is_open()) return;
    char stamp[32];
    // The stamp is line seconds since start with millisecond precision. Flushing every line keeps
    // the transcript readable while the modem runs.
    std::snprintf(stamp, sizeof stamp, "%9.3f ", static_cast<double>(Clock() - start_) / 1000.0);
    log_ << stamp << text << '\n';
    log_.flush();
  }

  void Settle(uint64_t now);
  void Apply(const DueAction& due, uint64_t now);
  void ReadCommands(uint64_t now);
  void WriteOutput();

  void QueueAudio(const std::string& where, const std::string& what, const std::vector<int16_t>& pcm, uint64_t now);

  // Held by reference, so the options must outlive the Runner; RunVirtualModem keeps both within
  // one call.
  const RunnerOptions& options_;
  int stop_fd_;
  int command_fd_;
  double speed_;
  ModemEngine engine_;
  IncomingCall call_;
  // Linear-congruential state for output splitting; it stays unused while split_seed is 0.
  uint64_t split_state_ = options_.split_seed;
  TimelinePlayer player_;
  PseudoTerminal pty_;
  std::ofstream log_;
  std::ofstream capture_;
  std::unique_ptr<PlaybackCapture> wave_capture_;
  uint64_t start_ = NowMs();
  // Set once the master reports that the slave closed. Until the slave is reopened, the master is
  // neither polled nor read.
  bool hung_up_ = false;
  // Only the first wave-capture error goes into the transcript.
  bool capture_error_noted_ = false;
  // Holds a typed command across reads until its newline arrives.
  std::string command_line_;
};

// Turns one due timeline action into an engine or call operation at now. Each action first logs a
// note naming its timeline line. Failures of sound or audio actions are logged and the action is
// skipped; the loop goes on.
void Runner::Apply(const DueAction& due, uint64_t now) {
  const TimelineAction& a = due.action;
  const std::string where = "timeline line " + std::to_string(due.line) + ": ";
  switch (a.kind) {
    case ActionKind::Ring:
      Transcript("note  " + where + "ring");
      engine_.Ring(now);
      break;
    case ActionKind::CallerId:
      Transcript("note  " + where + "caller ID");
      engine_.CallerId(a.fields, now);
      break;
    case ActionKind::Dle:
    // Both kinds send a.code as one shielded code through the engine.
    case ActionKind::Keys:
      Transcript("note  " + where + "DLE " + VisibleBytes(std::string(1, static_cast<char>(a.code))));
      engine_.ShieldedCode(a.code, now);
      break;
    case ActionKind::Text:
      Transcript("note  " + where + "text");
      engine_.TextLine(a.text, now);
      break;
    case ActionKind::Call:
      Transcript("note  " + where + "call");
      call_.Start(a.call, now);
      break;
    case ActionKind::CallerHangup:
      Transcript("note  " + where + "caller-hangup");
      call_.CallerHangup(a.signal, now);
      break;
    case ActionKind::ExtensionPickup:
      Transcript("note  " + where + "extension-pickup");
      call_.ExtensionLifted(now);
      break;
    case ActionKind::ExtensionHangup:
      Transcript("note  " + where + "extension-hangup");
      engine_.ExtensionHook(false, now);
      break;
    case ActionKind::CallingTone:
      Transcript("note  " + where + "calling-tone " + CallingMachineName(a.machine));
      engine_.SetCallingMachine(a.machine, now);
      break;
    case ActionKind::CallWaiting:
      Transcript("note  " + where + "call-waiting");
      call_.CallWaiting(a.call, now);
      break;
    case ActionKind::Sound: {
      std::vector<int16_t> pcm;
      std::string reason;
      // The sound is synthesised at the engine's current sample rate, then encoded in its current
      // codec by QueueAudio.
      if (!MakeLineSound(a.text, a.value, engine_.sample_rate(), &pcm, &reason)) {
        Transcript("note  " + where + reason);
        break;
      }
      QueueAudio(where, "sound " + a.text + (a.value.empty() ? "" : " " + a.value), pcm, now);
      break;
    }
    case ActionKind::Audio: {
      const std::string& f = a.text;
      // Wave files are resampled for the line and encoded in the modem's voice format. Any other
      // file is sent byte for byte as already being in that format.
      if (IsWaveName(f)) {
        std::vector<int16_t> pcm;
        std::string reason;
        if (!ReadWaveForLine(f, engine_.sample_rate(), &pcm, &reason)) {
          Transcript("note  " + where + reason);
          break;
        }
        QueueAudio(where, "audio " + f, pcm, now);
        break;
      }
      std::ifstream in(f, std::ios::binary);
      if (!in) {
        Transcript("note  " + where + "cannot read audio file " + f);
        break;
      }
      std::string bytes;
      char block[65536];
      // Reading stops once the limit is reached. A final block can overshoot the limit, and the
      // next line trims it back.
      while (bytes.size() < kAudioFileLimit && in.read(block, sizeof block).gcount() > 0)
        bytes.append(block, static_cast<size_t>(in.gcount()));
      if (bytes.size() > kAudioFileLimit) bytes.resize(kAudioFileLimit);
      // The size is taken before the move, which leaves bytes empty.
      const size_t size = bytes.size();
      if (engine_.QueueReceiveAudio(std::move(bytes), now))
        Transcript("note  " + where + "audio " + f + " (" + std::to_string(size) + " bytes) queued");
      else
        Transcript("note  " + where + "audio " + f + " dropped: no recording runs");
      break;
    }
  }
}

// Encodes PCM in the engine's current codec and queues it as receive audio. The data is dropped,
// with a note, when no encoder exists for the codec or when the engine has no recording running.
void Runner::QueueAudio(const std::string& where, const std::string& what, const std::vector<int16_t>& pcm,
                        uint64_t now) {
  std::string data;
  if (!EncodeForLine(engine_.codec(), pcm, &data)) {
    Transcript("note  " + where + what + " dropped: no codec for the modem's voice format");
    return;
  }
  const size_t size = data.size();
  if (engine_.QueueReceiveAudio(std::move(data), now))
    Transcript("note  " + where + what + " (" + std::to_string(size) + " bytes of " + engine_.codec() + ") queued");
  else
    Transcript("note  " + where + what + " dropped: no recording runs");
}

// Runs the engine's timers and the timeline until neither has anything due at now.
void Runner::Settle(uint64_t now) {
  // An applied action or trigger can make more work due at the same now, for example an "after"
  // entry with delay 0. Rounds therefore repeat until a round finds nothing. The 16-round cap
  // bounds chains that keep producing work; leftovers come due again on the next loop pass with a
  // zero time-out.
  for (int pass = 0; pass < 16; ++pass) {
    engine_.Advance(now);
    bool any = false;
    for (LineTrigger t : engine_.TakeTriggers()) {
      any = true;
      Transcript(std::string("note  moment: ") + TriggerName(t));
      player_.OnTrigger(t, now);
    }
    for (const DueAction& d : player_.TakeDue(now)) {
      any = true;
      Apply(d, now);
    }
    if (call_.Advance(now)) any = true;
    if (!any) break;
  }
}

// Reads at most 1024 bytes per wake and parses each complete line as a timeline line with line
// number 0 into a throw-away Timeline. Only its entries are added to the player, with clock
// entries counted from now. Parse errors go to stderr and reading continues.
void Runner::ReadCommands(uint64_t now) {
  char buf[1024];
  long n = ReadDescriptor(command_fd_, buf, sizeof buf);
  if (n < 0) {
    command_fd_ = -1;  // end of input: keep running on the timeline alone
    return;
  }
  for (long i = 0; i < n; ++i) {
    if (buf[i] != '\n') {
      if (command_line_.size() < kCommandInputLimit) command_line_.push_back(buf[i]);
      continue;
    }
    Timeline scratch;
    std::string error;
    // Settings lines such as mute, dial, capture or start parse successfully, but their values are
    // discarded with the scratch timeline; hence the warning below.
    if (!ParseTimelineLine(command_line_, 0, scratch, &error)) {
      std::fprintf(stderr, "tarvolin-vmodem: %s\n", error.c_str());
    } else {
      for (const TimelineEntry& e : scratch.entries) player_.AddEntry(e, now);
      if (scratch.mute || scratch.dial_set || !scratch.capture_path.empty() || scratch.start_on_trigger)
        std::fprintf(stderr, "tarvolin-vmodem: settings only work in a timeline file\n");
      Transcript("note  command: " + command_line_);
    }
    command_line_.clear();
  }
}

// Writes engine output to the master until the output is empty, the write fails, or the terminal
// queue is full. Bytes that are not written stay in the engine for the next pass.
void Runner::WriteOutput() {
  while (!engine_.Output().empty()) {
    const std::string& out = engine_.Output();
    size_t size = out.size();
    if (options_.split_seed != 0) {
      // Pieces of 1 to 64 bytes with a pause before each, so the host reads them apart.
      split_state_ = split_state_ * 6364136223846793005ull + 1442695040888963407ull;
      // The high bits of the state give a piece of 1 to 64 bytes. For example, (state >> 33) % 64
      // = 9 gives 10 bytes, or fewer when less output is waiting. The 2 ms sleep per piece blocks
      // the whole loop.
      size = std::min<size_t>(size, 1 + static_cast<size_t>((split_state_ >> 33) % 64));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    long n = pty_.Write(reinterpret_cast<const uint8_t*>(out.data()), size);
    if (n < 0) {
      // On a write error the whole buffer is discarded, so the loop does not retry the same bytes
      // forever.
      engine_.ConsumeOutput(out.size());  // nobody can receive it
      return;
    }
    if (n == 0) return;  // the terminal queue is full; poll says when it drains
    engine_.ConsumeOutput(static_cast<size_t>(n));
  }
}

// Set-up order is terminal, link, log, then capture. Any set-up failure returns 1 with the reason.
// Callbacks are installed before on_ready, so the first host command already reaches the
// transcript and the capture.
int Runner::Run(std::string* error) {
  if (!pty_.Open(error)) return 1;
  if (!options_.link_path.empty() && !pty_.CreateLink(options_.link_path, error)) return 1;
  if (!options_.log_path.empty()) {
    log_.open(options_.log_path, std::ios::out | std::ios::trunc);
    if (!log_) {
      if (error) *error = "cannot write the log file " + options_.log_path;
      return 1;
    }
  }
  // A .wav capture path decodes played voice into a wave file. Any other non-empty path receives
  // the modem's playback bytes raw.
  if (IsWaveName(options_.timeline.capture_path)) {
    wave_capture_ = std::make_unique<PlaybackCapture>(options_.timeline.capture_path);
    engine_.playback_data = [this](const uint8_t* data, size_t size) {
      // The first data of a playback starts a fresh decoder in that playback's codec.
      if (engine_.played_bytes() == size) wave_capture_->Start(engine_.codec(), engine_.sample_rate());
      wave_capture_->Data(data, size);
      if (!wave_capture_->error().empty() && !capture_error_noted_) {
        capture_error_noted_ = true;
        Transcript("note  " + wave_capture_->error());
      }
    };
  } else if (!options_.timeline.capture_path.empty()) {
    capture_.open(options_.timeline.capture_path, std::ios::binary | std::ios::trunc);
    if (!capture_) {
      if (error) *error = "cannot write the capture file " + options_.timeline.capture_path;
      return 1;
    }
    engine_.playback_data = [this](const uint8_t* data, size_t size) {
      capture_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
  }
  engine_.transcript = [this](const std::string& line) { Transcript(line); };
  Transcript(std::string("note  ") + options_.personality->name + " modem on " + pty_.SlavePath() +
             (options_.link_path.empty() ? "" : " (link " + options_.link_path + ")"));
  for (const std::string& n : options_.timeline.notes) Transcript("note  " + n);
  if (options_.on_ready) options_.on_ready(pty_.SlavePath());

  // Starts clock-anchored entries at now unless the timeline waits for a start trigger.
  player_.Begin(Clock());
  uint8_t buf[kReadChunk];
  for (;;) {
    uint64_t now = Clock();
    Settle(now);
    WriteOutput();

    // Takes the earliest due time of the three timers. If all three report kNever, the wait is
    // unbounded unless throttling or hang-up sets a limit below.
    uint64_t due = std::min({engine_.NextDue(), player_.NextDue(), call_.NextDue()});
    int timeout = -1;
    if (due != kNever) timeout = RealWait(due, now);
    const size_t accept = engine_.AcceptLimit(now);
    if (accept == 0 && !hung_up_) timeout = timeout < 0 ? kThrottleCheckMs : std::min(timeout, kThrottleCheckMs);
    if (hung_up_) timeout = timeout < 0 ? kClosedPortCheckMs : std::min(timeout, kClosedPortCheckMs);

    WaitItem items[4];
    items[0].fd = stop_fd_;
    items[0].events = kWaitReadable;
    items[1].fd = hung_up_ ? -1 : pty_.MasterDescriptor();  // a hung-up master would report at once, always
    // Read interest is set only while the engine accepts bytes, and write interest only while
    // output is pending. An idle, full or fully written terminal therefore does not wake the loop.
    items[1].events = static_cast<short>((accept > 0 ? kWaitReadable : 0) |
                                         (engine_.Output().empty() ? 0 : kWaitWritable));
    items[2].fd = command_fd_;
    items[2].events = kWaitReadable;
    items[3].fd = pty_.UserEventDescriptor();
    items[3].events = kWaitReadable;
    if (WaitForDescriptors(items, 4, timeout) < 0) {
      if (error) *error = "waiting failed";
      return 1;
    }
    now = Clock();
    // Stop wins over everything else that became ready in the same wake.
    if (items[0].ready) break;
    if (items[2].ready) ReadCommands(now);
    if (items[3].ready) {
      // Opens and closes of the slave, in order. Bytes waiting on the master are read only
      // afterwards: a program that closes and at once reopens the port (modem detection,
      // then the device's own open) has its first command there, and it must reach the
      // modem after the hang-up of the close, not be wiped out by it.
      int before = pty_.SlaveUsers();
      const std::vector<int> counts = pty_.ReadUserChanges();
      for (int users : counts) {
        if (users == 0 && before > 0) engine_.HostClosed(now);
        if (users > 0 && before == 0) engine_.HostOpened(now);
        before = users;
      }
    }
    // While hung up, each wake checks whether a program has reopened the slave. Such checks are at
    // most 100 ms apart. The master read is skipped until the next pass.
    if (hung_up_) {
      if (!pty_.SlaveHungUp()) {
        hung_up_ = false;
        engine_.HostOpened(now);
      }
      continue;
    }
    // Hang-up and error readiness also lead into the read, whose result of 0 or -1 detects the
    // close. The read is limited by both the accept limit and the buffer size.
    if (items[1].ready & (kWaitReadable | kWaitHangUp | kWaitError)) {
      const size_t limit = std::min(accept, sizeof buf);
      long n = limit ? pty_.Read(buf, limit) : 0;
      if (n > 0) engine_.HostBytes(buf, static_cast<size_t>(n), now);
      if (n < 0 || ((items[1].ready & kWaitHangUp) && n == 0)) {
        hung_up_ = true;
        engine_.HostClosed(now);
      }
    }
  }
  Transcript("note  stopped");
  // Closes the wave capture only on a normal stop.
  if (wave_capture_) wave_capture_->Close();
  return 0;
}

}  // namespace

// The personality is checked before the Runner is built, because the constructor dereferences it
// to create the engine.
int RunVirtualModem(const RunnerOptions& options, int stopFd, std::string* error) {
  if (!options.personality) {
    if (error) *error = "no personality";
    return 1;
  }
  Runner runner(options, stopFd);
  return runner.Run(error);
}

}  // namespace tarvolin::vmodem
