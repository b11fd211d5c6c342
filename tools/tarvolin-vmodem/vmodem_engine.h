// The simulated voice modem itself: a state machine fed with the bytes the host sends and
// with the events of the telephone line, producing the bytes the modem sends back.
//
// It knows nothing of terminals or files: the runner (vmodem_runner.h) moves bytes between
// it and a pseudo-terminal, and tests drive it directly. Time is a caller-supplied
// millisecond count (any monotonic origin); Advance() does the time-driven work (dial
// results, the end of a playback once its data has "played", the voice data of a
// recording) and NextDue() tells when it is next needed, so an idle modem costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vmodem_personality.h"

namespace tarvolin::vmodem {

constexpr uint64_t kNever = UINT64_MAX;

// Moments on the line that a timeline can hang actions on.
enum class LineTrigger { Open, Close, Voice, Ready, Pickup, Hangup, Play, Record, Dial };
const char* TriggerName(LineTrigger trigger);
// Parses a trigger name ("open", "pickup", ...); false when unknown.
bool ParseTrigger(const std::string& name, LineTrigger* trigger);

// What an ATD in voice mode leads to.
enum class DialOutcome { Answer, Busy, NoAnswer, NoCarrier, NoDialTone };

enum class ModemMode { Command, Dialing, Transmit, Draining, Receive };

// What the line carries once the caller has hung up a call the modem had taken: the
// exchange's busy tone, its dial tone, or nothing but line noise.
enum class LineSignal { None, Busy, DialTone, Silence };
const char* LineSignalName(LineSignal signal);  // "none", "busy", "dialtone", "silence"
// Parses "busy", "dialtone" or "silence"; false for anything else.
bool ParseLineSignal(const std::string& name, LineSignal* signal);

class LineSignalAudio;

struct EngineOptions {
  bool mute = false;               // ignore everything the host sends (a dead modem)
  bool fill_receive = true;        // send codec silence while recording when no audio is queued
  DialOutcome dial = DialOutcome::Answer;
  uint32_t dial_delay_ms = 1000;   // from ATD to its result
  uint32_t ready_quiet_ms = 500;   // host silence that makes an idle voice modem "ready"
  uint32_t transmit_buffer_ms = 1000;  // voice data accepted ahead of real time
  // Quirks of real modems, each off by default.
  bool no_ident = false;             // identification commands (ATIn, +GMI, +FMI, ...) answer ERROR
  uint32_t late_results_ms = 0;      // final result codes go out this late, in a write of their own
  bool record_end_without_result = false;  // a recording ends with DLE ETX and no result code
  bool autobaud_mutes_dle = false;   // Rockwell: no DLE events off-hook while #BDR is 0
  bool xonxoff_default = false;      // XON/XOFF until the host picks RTS/CTS (+IFC=2,2, &K3,
                                     // +FLO=2): 0x11/0x13 in playback data are taken as flow control
  uint32_t receive_tail_ms = 0;        // voice data a recording still sends after the stop (ms)
  // The modem's detectors report what the line carries: busy tone (DLE b), dial tone
  // (DLE d), and silence while recording (DLE s / DLE q). Off: only the audio tells.
  bool line_reports = true;
  // Rockwell S30 "deadman" timer: after this long in command mode without a byte from the
  // host, a modem whose DTE rate is fixed (#BDR not 0) falls back to #BDR=0 and #CLS=0, as
  // real "#" modems do. kFamilyDefault: 60 s on Rockwell, off elsewhere; 0: off.
  int64_t deadman_ms = kFamilyDefault;
  // A busy tone on the line is reported this long after the caller hung up, then every
  // busy_report_ms while it lasts (Rockwell "#" and most others: every 4 s).
  uint32_t busy_report_ms = 4000;
  static constexpr int64_t kFamilyDefault = -1;
};

// How a modem's detectors report the line's signals (ms).
constexpr uint32_t kBusyFirstReportMs = 2000;   // two busy cycles make the cadence certain
constexpr uint32_t kBusyReportPeriodMs = 4000;  // then one report every 4 s while it lasts (default)
constexpr uint32_t kRockwellDeadmanMs = 60000;  // Rockwell S30: host silence before the fallback
constexpr uint32_t kDialToneReportMsRockwell = 3000;  // first report and period
constexpr uint32_t kDialToneReportMs = 4000;          // the same, other families

// Host lines longer than this (after "AT") are answered with ERROR.
constexpr size_t kCommandLineLimit = 255;

class ModemEngine {
 public:
  explicit ModemEngine(const Personality& personality, EngineOptions options = {});
  ~ModemEngine();
  ModemEngine(const ModemEngine&) = delete;
  ModemEngine& operator=(const ModemEngine&) = delete;

  // Receives bytes from the host at time now (ms).
  void HostBytes(const uint8_t* data, size_t size, uint64_t now);
  // How many host bytes the modem takes at time now: unlimited (SIZE_MAX) except while a
  // playback is paced to the codec's byte rate or played out.
  size_t AcceptLimit(uint64_t now) const;
  // The host opened the port again / closed it (closing drops DTR: the modem hangs up
  // and returns to command mode). HostBytes implies an open.
  void HostOpened(uint64_t now);
  void HostClosed(uint64_t now);

  // Does the time-driven work due at now.
  void Advance(uint64_t now);
  // The next time Advance has work to do, or kNever.
  uint64_t NextDue() const;

  // Line events. Each is sent as the family sends it, or noted and dropped when the
  // modem's state would keep it from the host (a ring while off-hook, caller ID while
  // caller-ID reporting is off).
  void Ring(uint64_t now);
  void CallerId(const std::vector<std::pair<std::string, std::string>>& fields, uint64_t now);
  void ShieldedCode(uint8_t code, uint64_t now);
  void TextLine(const std::string& text, uint64_t now);
  // Voice data (already in the modem's format) to send while recording, before the
  // silence filler. Returns false when no recording runs (the data is dropped).
  bool QueueReceiveAudio(std::string bytes, uint64_t now);
  // The caller hung up: from now until the modem goes on-hook the line carries the signal.
  // Caller audio still queued for the recording is dropped; a running or later recording
  // gets the signal's audio instead of the silence filler; the modem's detectors report
  // it (unless line reports are off): busy and dial tone in any mode while off-hook, silence
  // while recording, after the silence time its settings give (+VSD, #VSS/#VSP).
  // LineSignal::None clears it. Ignored while on-hook.
  void SetLineSignal(LineSignal signal, uint64_t now);

  // Bytes waiting to be sent to the host; ConsumeOutput removes what was written.
  const std::string& Output() const { return output_; }
  void ConsumeOutput(size_t count);
  std::string TakeOutput();

  // Trigger moments since the last call, oldest first.
  std::vector<LineTrigger> TakeTriggers();

  // Receives a line for the transcript (host and modem bytes, notes); may be empty.
  std::function<void(const std::string&)> transcript;
  // Receives the voice data of a playback, DLE shielding removed.
  std::function<void(const uint8_t*, size_t)> playback_data;

  // State, for the runner and for tests.
  const Personality& personality() const { return personality_; }
  ModemMode mode() const { return mode_; }
  bool off_hook() const { return off_hook_; }
  int service_class() const { return service_class_; }
  bool echo() const { return echo_; }
  int caller_id_mode() const { return caller_id_mode_; }
  std::string codec() const;
  int sample_rate() const { return rate_; }
  uint64_t played_bytes() const { return played_bytes_; }
  uint64_t recorded_bytes() const { return recorded_bytes_; }
  // From the last touch-tone key sent during a playback to the end of the audio that
  // playback put on the line (ms), or -1 when no playback was keyed.
  int64_t last_key_to_silence_ms() const { return last_key_to_silence_ms_; }
  // The current/last playback: how often the line ran dry between its first and last data
  // byte, and the bytes of silence the line played for it (at the codec's byte rate).
  int underruns() const { return underruns_; }
  uint64_t underrun_bytes() const { return underrun_bytes_; }
  LineSignal line_signal() const { return line_signal_; }
  // The silence time of the modem's silence detector as set by the host (ms); 0: off.
  uint32_t SilenceDetectMs() const;

 private:
  struct Reply {
    std::vector<std::string> info;
    std::string final_text = "OK";  // empty: no final result now
    bool error = false;
  };

  void Reset(uint64_t now);
  void CommandByte(uint8_t b, uint64_t now);
  void ExecuteLine(const std::string& line, uint64_t now);
  bool ExtendedCommand(const std::string& line, size_t& pos, Reply& reply, uint64_t now, bool& stop);
  bool BasicCommand(const std::string& line, size_t& pos, Reply& reply, uint64_t now, bool& stop);
  bool ParameterCommand(const std::string& name, char kind, const std::string& args, Reply& reply);
  void SendReply(const Reply& reply);
  void SendResult(const std::string& text);
  void SendFramed(const std::string& text);
  void SendRaw(const std::string& bytes);
  void SendFinal(const std::string& bytes);
  bool XonXoffActive() const { return options_.xonxoff_default && !hardware_flow_; }
  void Note(const std::string& text);
  void NoteModemText(const std::string& text);
  void Fire(LineTrigger trigger);

  void GoOffHook(uint64_t now);
  void GoOnHook(uint64_t now);
  void StartTransmit(uint64_t now);
  void StartReceive(uint64_t now);
  void TransmitByte(uint8_t b, uint64_t now);
  void EndTransmit(uint64_t now);
  void FinishTransmit(uint64_t now);
  void ReceiveByte(uint8_t b, uint64_t now);
  void RequestEndReceive(uint64_t now);
  void EndReceive(uint64_t now);
  void FillReceive(uint64_t now);
  // Sends count bytes of recording data; true when some of it was the caller's audio.
  bool SendReceiveData(size_t count);
  void LineReports(uint64_t now);
  bool ToneReportsEnabled() const;
  uint64_t NextLineReport() const;
  // The S30 deadman timer (Rockwell): when it runs out, and what it does then.
  int64_t DeadmanMs() const;
  uint64_t DeadmanDue() const;
  void DeadmanTimer(uint64_t now);
  void FinishDial(uint64_t now);
  uint64_t PlayoutEnd() const;
  // The line's timing of a playback's data: the silence before its first byte (after the
  // previous playback's audio, noted) and the times the line ran dry inside it (counted).
  void PlaybackTiming(uint64_t now, double bytesPerSecond);
  void NotePlaybackGaps();
  double BytesPerSecond() const;

  const Personality& personality_;
  EngineOptions options_;

  // Command state.
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  uint8_t s_regs_[256] = {};
  std::string line_;
  bool line_overflow_ = false;
  std::string last_line_;
  std::map<std::string, std::string> params_;

  // Line and voice state.
  ModemMode mode_ = ModemMode::Command;
  bool off_hook_ = false;
  int service_class_ = 0;
  int line_device_ = 0;  // +VLS / #VLS selection
  int caller_id_mode_ = 0;
  int format_ = 0;
  int rate_ = 8000;

  // Streams.
  bool dle_pending_ = false;
  uint64_t stream_start_ = 0;
  double queue_end_ = 0;           // when the playback audio queued so far has played (ms)
  bool key_during_playback_ = false;  // a touch-tone key went out during this playback
  uint64_t last_key_ms_ = 0;
  int64_t last_key_to_silence_ms_ = -1;
  uint64_t played_bytes_ = 0;      // data bytes of the current/last playback
  double last_audio_end_ = -1;     // when the last playback's audio ended on the line (ms), -1: none
  int underruns_ = 0;
  uint64_t underrun_bytes_ = 0;
  uint64_t recorded_bytes_ = 0;    // data bytes sent in the current/last recording
  uint64_t receive_due_bytes_ = 0;
  uint64_t silence_bytes_ = 0;     // filler sent in the current recording (its pattern phase)
  std::string receive_audio_;
  size_t receive_audio_pos_ = 0;
  std::string held_input_;         // host bytes that arrived behind a DLE ETX
  uint64_t dial_due_ = kNever;
  uint64_t receive_end_due_ = kNever;  // a stopped recording sends its tail until then

  // The line's signal after the caller hung up, and the detectors that report it.
  LineSignal line_signal_ = LineSignal::None;
  uint64_t tone_report_due_ = kNever;  // next DLE b / DLE d
  uint64_t silence_since_ = 0;         // recording: the caller's audio ended / silence began
  bool voice_heard_ = false;           // recording: the caller's audio was heard in it
  std::unique_ptr<LineSignalAudio> signal_audio_;  // the signal in the recording's codec

  // Host presence, for the "ready" trigger.
  bool host_closed_ = false;
  bool host_seen_ = false;
  uint64_t last_host_byte_ = 0;
  bool ready_fired_ = false;

  std::string output_;
  std::vector<std::pair<uint64_t, std::string>> late_output_;  // (due, bytes), in order
  uint64_t now_ = 0;               // the time of the latest host bytes or Advance
  bool hardware_flow_ = false;     // the host selected RTS/CTS
  std::vector<LineTrigger> triggers_;
};

// Readable form of bytes for transcripts: printable ASCII as is, CR, LF, DLE and others
// as <CR>, <LF>, <DLE>, <xNN>.
std::string VisibleBytes(const std::string& bytes);

}  // namespace tarvolin::vmodem
