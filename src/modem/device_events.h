// Device events: the modem's text lines and DLE-shielded codes, translated by the "Modem"
// and "DLE" sections of the modem command set into numbered events, each applied at once to
// the line's owner as typed line events.
//
// A translation line is "pattern=code": the pattern is everything before the first "=",
// taken exactly (a blank before "=" belongs to it); the code is the run of digits after the
// blanks behind "=". A pattern matches (without regard to case) at the start of the text or
// right after a separator, and must be followed by the end of the text or a separator; so a
// pattern that itself ends in a separator (a blank before "=") never matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

class ModemLine;

enum DeviceEventCode : uint32_t {
  kEventOnHook = 1,
  kEventOffHook = 2,
  kEventCidDate = 3,
  kEventCidTime = 4,
  kEventCidNumber = 5,
  kEventCidName = 6,
  kEventCidDdn = 7,
  kEventCidMesg = 8,
  kEventRing = 9,
  kEventBusy = 10,
  kEventDialtone = 11,
  kEventDialing = 12,
  kEventSilence = 13,
  kEventStreamEnd = 14,  // the modem ended a voice stream (DLE ETX); no effect
  kEventFaxTone = 15,    // the modem hears a fax machine's calling tone (1100 Hz CNG)
  kEventDataTone = 16,   // the modem hears a data modem's calling tone (1300 Hz)
  kEventSoftwareBusy = 201,
  kEventSoftwareSilence = 202,
  kEventSoftwareDialtone = 203,
  kEventSoftwareAon = 204,
  kEventSoftwareFax = 205,  // the tone detector heard a calling tone's cadence; value: its Hz
};

constexpr uint32_t kBusyWindowMs = 8000;      // modem busy reports further apart restart the count
// A tone heard again (a cycle and a half of a cadence) witnesses a modem busy report only
// this close to it: a busy tone gives one at the end of each of its tones, so a real one is
// always fresh, and an old one (a caller's voice) is not taken for it.
constexpr uint32_t kBusyRepeatWindowMs = 2000;
constexpr uint32_t kSilenceWindowMs = 20000;  // the same for modem silence reports
constexpr size_t kEventValueMax = 511;        // characters of an event value

struct DeviceEvent {
  uint32_t code = 0;
  std::string value;  // caller-ID field, caller digits, or empty
};

// The name of an event ("ring", "cid-number", ...), or the code in decimal.
std::string EventName(uint32_t code);

// Splits a translation line; false for a line without "=".
bool ParseTranslationLine(const std::string& line, std::string* pattern, uint32_t* code);

// Separators around patterns and values: space, tab, CR, LF, '-', '=', ':'.
bool IsEventSeparator(char c);

// The events a text yields through a translation section, in the order of the section's lines
// and then of the positions in the text. A value starts after the pattern and the separators
// behind it on the same line and runs to the line end (at most kEventValueMax characters),
// without trailing separators. A null section yields nothing.
std::vector<DeviceEvent> MatchEvents(const std::vector<std::string>* section, const std::string& text);

// Dispatches every event of the text; when no line matched, logs the text as an unknown event.
// Returns the number of events.
size_t DecodeEvents(ModemLine& line, const std::vector<std::string>* section, const std::string& text);

// Logs one event, passes busy and silence reports through the call-progress filters and
// reports what the event means to the line's owner.
void DispatchEvent(ModemLine& line, uint32_t code, const std::string& value);

// A DLE-shielded code from the port: touch-tone keys are reported as keys, every other code
// is looked up in the line's "DLE" section as "0x%02X".
void OnShieldedCode(ModemLine& line, uint8_t code);

}  // namespace tarvolin
