// Call-progress filters: busy and silence reports of the modem, and the cadence, silence and
// number reports of the software tone detector, become the end of the current operation
// (a break event to the line's owner) only when they pass thresholds from the settings.
#pragma once

#include <cstdint>

namespace tarvolin {

class ModemLine;

// Reports further apart than windowMs restart the count; the count setting (written as 3 when
// absent) is the number of reports within the window that breaks the operation. Each further
// report within the window breaks again. label is "busy" or "silence". Returns true when the
// operation is to break.
bool HardwareFilter(uint32_t* lastTime, uint32_t* count, uint32_t windowMs, const char* countSetting,
                    const char* portName, const char* label);
// The same at a given tick (ms), for callers that keep their own time.
bool HardwareFilterAt(uint32_t* lastTime, uint32_t* count, uint32_t windowMs, const char* countSetting,
                      const char* portName, const char* label, uint32_t now);

// A busy report of the modem. The count filter above (busy window, "Det_Hard_Busy") keeps a
// single stray report from ending a call; before the count is full a second witness confirms
// the report at once: the tone detector heard a busy-like cadence in the recording within the
// busy window, or this report came the command set's declared repeat interval
// ("Busy_Report_Ms", within a quarter of it) after the report before it. Returns true when the
// operation is to break.
bool BusyReport(ModemLine& line, uint32_t now);

// Whether a cadence of the tone detector can witness a busy tone the modem reported: at
// least two cycles of tone and pause, each at least 100 ms, whose period is within the beep
// period limit, with at least one frequency heard in every tone.
bool BusyWitnessCadence(int cycles, int frequencies, int toneMs, int pauseMs, int periodLimitMs);

// Whether a tone heard again after a pause (the tone detector's OnToneRepeat, a cycle and a
// half) can witness a busy tone the modem reported: tone and pause each at least 100 ms and
// within a quarter of each other (every busy tone is on as long as it is off), their sum
// within the beep period limit.
bool BusyWitnessRepeat(int toneMs, int pauseMs, int periodLimitMs);
// A tone heard again (tone and pause in ms): it confirms a modem busy report in the busy
// window before or after it, like a busy cadence.
void OnToneRepeat(ModemLine& line, int toneMs, int pauseMs);

// A cadence report of the tone detector: cycles, matched frequencies, average tone and pause
// (ms). All four 0 is its dial-tone report.
void OnCadence(ModemLine& line, int cycles, int frequencies, int toneMs, int pauseMs);
// A silence report of the tone detector.
void OnSilence(ModemLine& line);
// Caller digits found by the tone detector: number and symbol history (time is not used).
void OnCallerDigits(ModemLine& line, uint32_t time, const char* number, const char* history);

// The silence limit reported with a software silence event (s).
constexpr int kSilenceLimitSeconds = 30;

// The greatest tone + pause of a busy cadence (ms): "min_beep_dur", read at its first use and
// kept for the life of the process.
int BeepPeriodLimit();
// For tests: forget the kept limit, so that the next use reads the setting again.
void ResetBeepPeriodLimit();

}  // namespace tarvolin
