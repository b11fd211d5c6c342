/*
 * Decides when call-progress reports end the current operation. Modem busy reports pass through a
 * per-line count kept in LineCounters. The software tone detector's cadence and tone-repeat
 * reports leave timestamps in those same counters. A busy report checks those timestamps to
 * confirm itself early, and a detector report that arrives after a pending busy report sends the
 * break to the line itself. Other detector reports become software events through DispatchEvent,
 * provided "Det_Soft_Enabled" allows them.
 */
#include "modem/call_progress.h"

#include <atomic>
#include <string>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "modem/device_events.h"
#include "modem/modem_line.h"
#include "modem/modem_port.h"
#include "platform/threads.h"
#include "voice/cadence_tracker.h"

namespace tarvolin {

namespace {

constexpr uint32_t kAbsentCount = 63843;  // a stored count equal to this counts as absent
constexpr uint32_t kAbsentBeep = 654;
constexpr uint32_t kDefaultCount = 3;
constexpr uint32_t kDefaultBeepMs = 1600;
constexpr int kNoCadencePasses = 77;      // limits that no cadence reaches
constexpr int kWitnessLeastMs = 100;      // tone and pause of a cadence that witnesses busy

std::atomic<int> beep_period_limit{-1};

int SettingInt(const char* name, uint32_t def) { return static_cast<int>(GetDword(name, def)); }

}  // namespace

int BeepPeriodLimit() {
  // -1 marks the limit as not yet read; after the first read every call returns the kept value
  // until ResetBeepPeriodLimit.
  int limit = beep_period_limit.load();
  if (limit < 0) {
    limit = static_cast<int>(GetDwordWrittenBack("min_beep_dur", kAbsentBeep, kDefaultBeepMs));
    beep_period_limit.store(limit);
  }
  return limit;
}

void ResetBeepPeriodLimit() { beep_period_limit.store(-1); }

bool HardwareFilter(uint32_t* lastTime, uint32_t* count, uint32_t windowMs, const char* countSetting,
                    const char* portName, const char* label) {
  return HardwareFilterAt(lastTime, count, windowMs, countSetting, portName, label, TickCount());
}

bool HardwareFilterAt(uint32_t* lastTime, uint32_t* count, uint32_t windowMs, const char* countSetting,
                      const char* portName, const char* label, uint32_t now) {
  if (!lastTime || !count || !countSetting || !portName || !label) return false;
  if (SettingInt("Det_Hard_Enabled", 1) < 1) {
    Log("%s: hardware %s is ignored.", portName, label);
    return false;
  }
  // A zero last time means no report yet, and the unsigned difference stays right across one wrap
  // of the tick counter. With a count setting of 3, reports at 1000, 2000 and 3000 ms inside the
  // window count 1, 2 and 3, and the third returns true. A report more than windowMs after the one
  // before restarts at 1.
  if (*lastTime != 0 && now - *lastTime > windowMs) *count = 0;
  *lastTime = now;
  const uint32_t needed = GetDwordWrittenBack(countSetting, kAbsentCount, kDefaultCount);
  ++*count;
  if (*count >= needed) {
    Log("%s: the modem reported %s %d times in a row: the call ends.", portName, label, static_cast<int>(*count));
    return true;
  }
  Log("%s: the modem reported %s (%d of the %d reports in a row that end the call); the call goes on.", portName,
      label, static_cast<int>(*count), static_cast<int>(needed));
  return false;
}

bool BusyWitnessCadence(int cycles, int frequencies, int toneMs, int pauseMs, int periodLimitMs) {
  return cycles >= 2 && frequencies >= 1 && toneMs >= kWitnessLeastMs && pauseMs >= kWitnessLeastMs &&
         toneMs + pauseMs <= periodLimitMs;
}

bool BusyReport(ModemLine& line, uint32_t now) {
  LineCounters& counters = line.Counters();
  const char* name = line.LogName();
  const uint32_t before = counters.last_busy_time;
  const uint32_t count_before = counters.busy_count;
  if (HardwareFilterAt(&counters.last_busy_time, &counters.busy_count, kBusyWindowMs, "Det_Hard_Busy", name, "busy",
                       now))
    return true;
  // An unchanged count means the filter returned before counting, as when "Det_Hard_Enabled" is
  // below 1, so no witness may confirm the report either.
  if (counters.busy_count == count_before) return false;  // hardware reports are ignored
  // The earlier report's time is kept only when this report continued a run; the declared-interval
  // check below measures from it.
  counters.previous_busy_time = counters.busy_count > 1 ? before : 0;
  if (counters.busy_repeat_time != 0 && now - counters.busy_repeat_time <= kBusyRepeatWindowMs) {
    Log("%s: busy confirmed by the tone detector: a tone of %u ms heard again after %u ms, %u ms before the report. "
        "Break operation.",
        name, static_cast<unsigned>(counters.busy_repeat_tone), static_cast<unsigned>(counters.busy_repeat_pause),
        static_cast<unsigned>(now - counters.busy_repeat_time));
    return true;
  }
  if (counters.busy_cadence_time != 0 && now - counters.busy_cadence_time <= kBusyWindowMs) {
    Log("%s: busy confirmed by the tone detector. Break operation.", name);
    return true;
  }
  const ModemPort* port = line.Port();
  const uint32_t declared = port ? port->busy_report_ms : 0;
  // With "Busy_Report_Ms" at 4000 the slack is 1000, so a gap of 3000 to 5000 ms since the
  // previous report confirms the busy at once.
  if (declared > 0 && counters.previous_busy_time != 0) {
    const uint32_t gap = now - counters.previous_busy_time;
    const uint32_t slack = declared / 4;
    if (gap + slack >= declared && gap <= declared + slack) {
      Log("%s: busy confirmed by its repeat after %u ms (the modem repeats it every %u ms). Break operation.", name,
          static_cast<unsigned>(gap), static_cast<unsigned>(declared));
      return true;
    }
  }
  return false;
}

// A busy-like cadence heard in the recording confirms a modem busy report still waiting for
// its count; it is remembered for a report that comes after it.
static void BusyCadenceHeard(ModemLine& line, int cycles, int frequencies, int toneMs, int pauseMs) {
  LineCounters& counters = line.Counters();
  const uint32_t now = TickCount();
  // A zero time means never heard in these counters, so a tick of 0 is stored as 1;
  // busy_repeat_time below does the same.
  counters.busy_cadence_time = now ? now : 1;
  // Only a busy report still counting, within the busy window before this cadence, is confirmed
  // here. Otherwise the stored time lets a later BusyReport confirm itself.
  if (counters.busy_count == 0 || counters.last_busy_time == 0 || now - counters.last_busy_time > kBusyWindowMs)
    return;
  if (SettingInt("Det_Hard_Enabled", 1) < 1) return;
  Log("%s: busy confirmed by the tone detector (%d,%d,%d+%d). Break operation.", line.LogName(), cycles, frequencies,
      toneMs, pauseMs);
  line.Report(LineEventType::kBreak);
}

bool BusyWitnessRepeat(int toneMs, int pauseMs, int periodLimitMs) {
  return toneMs >= kWitnessLeastMs && pauseMs >= kWitnessLeastMs && toneMs + pauseMs <= periodLimitMs &&
         SimilarWithin(static_cast<uint32_t>(toneMs), static_cast<uint32_t>(pauseMs), 25);
}

void OnToneRepeat(ModemLine& line, int toneMs, int pauseMs) {
  if (SettingInt("Det_Soft_Enabled", 1) == 0) return;
  if (!BusyWitnessRepeat(toneMs, pauseMs, BeepPeriodLimit())) return;
  LineCounters& counters = line.Counters();
  const uint32_t now = TickCount();
  counters.busy_repeat_time = now ? now : 1;
  counters.busy_repeat_tone = static_cast<uint32_t>(toneMs);
  counters.busy_repeat_pause = static_cast<uint32_t>(pauseMs);
  // Tone repeats use the repeat window, not the busy window, both here and when BusyReport looks
  // back at busy_repeat_time.
  if (counters.busy_count == 0 || counters.last_busy_time == 0 || now - counters.last_busy_time > kBusyRepeatWindowMs)
    return;
  if (SettingInt("Det_Hard_Enabled", 1) < 1) return;
  Log("%s: busy confirmed by the tone detector: a tone of %d ms heard again after %d ms, %u ms after the report. "
      "Break operation.",
      line.LogName(), toneMs, pauseMs, static_cast<unsigned>(now - counters.last_busy_time));
  line.Report(LineEventType::kBreak);
}

namespace {

// A repeating tone that is not taken for a busy tone, and why, in words; the figures as
// they were compared at the verbose level.
void LogToneNotBusy(const char* name, int toneMs, int pauseMs, int limit, int cycles, int cyclesNeeded,
                    int frequencies, int frequenciesNeeded) {
  std::string why;
  // Each unmet condition adds its own clause after "; ", so one log line names every reason at
  // once.
  if (toneMs + pauseMs > limit) why += Format("; its period is longer than %d ms", limit);
  if (cycles < cyclesNeeded) why += Format("; %d of the %d cycles needed", cycles, cyclesNeeded);
  if (frequencies < frequenciesNeeded)
    why += Format("; %d of the %d steady frequencies needed", frequencies, frequenciesNeeded);
  Log("%s: a tone of %d ms on, %d ms off is not taken for a busy tone%s", name, toneMs, pauseMs, why.c_str());
  LogDetail("%s: beep ignored: %d+%d>%d (%d/%d, %d/%d)", name, toneMs, pauseMs, limit, cycles, cyclesNeeded,
            frequencies, frequenciesNeeded);
}

}  // namespace

void OnCadence(ModemLine& line, int cycles, int frequencies, int toneMs, int pauseMs) {
  const int limit = BeepPeriodLimit();
  const int soft = SettingInt("Det_Soft_Enabled", 1);
  // The witness test uses fixed thresholds, not "Det_Soft_Freq" or "Det_Soft_Count". A cadence too
  // short to count as a software busy below can therefore still confirm a modem busy report.
  if (soft != 0 && BusyWitnessCadence(cycles, frequencies, toneMs, pauseMs, limit))
    BusyCadenceHeard(line, cycles, frequencies, toneMs, pauseMs);
  // With the tone detector off, both needs are set beyond reach, so no cadence becomes a software
  // busy event.
  int freq_needed = kNoCadencePasses, cycles_needed = kNoCadencePasses;
  if (soft != 0) {
    freq_needed = SettingInt("Det_Soft_Freq", 2);
    cycles_needed = SettingInt("Det_Soft_Count", 5);
  }
  if (cycles == 0 && frequencies == 0 && toneMs == 0 && pauseMs == 0) {
    if (soft != 0) DispatchEvent(line, kEventSoftwareDialtone, "");
    return;
  }
  // With the default settings, 5 cycles, 2 frequencies, and 350 ms on with 350 ms off (700 ms
  // against a limit of 1600) pass and are dispatched as "5,2,350+350". Failing cadences of 3
  // cycles or fewer are dropped without a log line.
  if (toneMs + pauseMs <= limit && frequencies >= freq_needed && cycles >= cycles_needed) {
    DispatchEvent(line, kEventSoftwareBusy, Format("%d,%d,%d+%d", cycles, frequencies, toneMs, pauseMs));
  } else if (cycles > 3) {
    LogToneNotBusy(line.LogName(), toneMs, pauseMs, limit, cycles, cycles_needed, frequencies, freq_needed);
  }
}

void OnSilence(ModemLine& line) {
  // Only a positive setting dispatches; 0 or a negative value just logs.
  if (SettingInt("Det_Soft_Enabled", 1) > 0) {
    DispatchEvent(line, kEventSoftwareSilence, Format("%d", kSilenceLimitSeconds));
  } else {
    Log("%s: silence ignored", line.LogName());
  }
}

void OnCallerDigits(ModemLine& line, uint32_t /*time*/, const char* number, const char* history) {
  const std::string num = number ? number : "";
  const std::string hist = history ? history : "";
  // A caller number the line already holds is not replaced by the detector's digits.
  if (line.HasCallerNumber()) {
    Log("%s: aon ignored (%s, %s)", line.LogName(), num.c_str(), hist.c_str());
    return;
  }
  // Number and history travel in one value separated by a NUL byte, each cut to 499 characters.
  std::string value = Truncated(num, 499);
  value.push_back('\0');
  value += Truncated(hist, 499);
  DispatchEvent(line, kEventSoftwareAon, value);
}

}  // namespace tarvolin
