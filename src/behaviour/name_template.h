// Expansion of "{name}" groups in behaviour parameters: script variables first, then the
// built-in values of the call (date and time, device name, keys, caller number and name,
// program and data folders).
#pragma once

#include <string>

namespace tarvolin {

class Device;
class VariableTable;

// Returns text with every known "{name}" group replaced. Names are trimmed and inner blanks
// collapsed before lookup; unknown or empty names, and a "{" without a "}" within 511
// characters, stay as written. Inserted values are not expanded again. Stamps the call time
// when the call has none yet. device and variables may be null (no call values, no
// variables).
//
// Values that come from the telephone line (caller number, caller name, keys) are inserted
// in their line-safe form (LineSafeText), so a template cannot be steered out of its folder
// by a caller.
std::string ExpandTemplate(Device* device, const VariableTable* variables, const std::string& text);

// The same with the date and time values taken from callTime (the call's time as
// ExpandTemplate finds it).
struct CallTime;
std::string ExpandTemplateAt(Device* device, const VariableTable* variables, const std::string& text,
                             const CallTime& callTime);

// A value from the telephone line made harmless inside a file path: '/' and '\' become '_',
// and so does a '.' at the start, at the end or after another '.', so neither a separator nor
// ".." can survive, not even joined to the template's own text.
std::string LineSafeText(const std::string& text);

}  // namespace tarvolin
