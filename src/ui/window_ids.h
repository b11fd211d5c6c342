// The window kinds, the window commands shared by menus, the tray gestures and the
// settings, and the help page of each kind.
#pragma once

#include <cstdint>

namespace tarvolin::ui {

// Window kinds, by their dialog template numbers (the "dlg%u" placement settings use them).
enum WindowTemplate : uint32_t {
  kTemplateAbout = 148,
  kTemplateCallerLog = 149,
  kTemplateCrashReport = 150,
  kTemplateDeviceStatus = 151,
  kTemplateActionEditor = 152,
  kTemplateProgramLog = 153,
  kTemplatePhoneBook = 154,
  kTemplateSoundPlayer = 155,
  kTemplateSettings = 156,
  // Settings pages with a help page of their own.
  kTemplateSetAudio = 158,
  kTemplateSetDialogic = 159,
  kTemplateSetGeneral = 161,
  kTemplateSetModem = 162,
  kTemplateCallProgress = 163,
  kTemplateSetPopups = 164,
  kTemplateSetSpeech = 165,
  kTemplateBlockList = 166,
};

enum WindowCommand : int {
  kCommandFileExit = 13,
  kCommandHelpContents = 26,
  kCommandTrayExit = 39,
  kCommandShowTrayMenu = 294,
  kCommandAbout = 300,
  kCommandCallerLog = 301,
  kCommandDeviceStatus = 302,
  kCommandActionEditor = 303,
  kCommandProgramLog = 304,
  kCommandPhoneBook = 305,
  kCommandSettings = 306,
  kCommandBlockList = 307,
};

// The window kind a command 300 to 306 opens, or 0.
uint32_t TemplateOfCommand(int command);
// The menu text of a command 294 and 300 to 306 ("Settings", "Device Status", ...), or "".
const char* CommandText(int command);
// The title of a window kind ("Caller Log", ...), or "".
const char* TemplateTitle(uint32_t templateId);
// The help page of a window kind or settings page ("caller_log", ...; "index" for others).
const char* HelpPageName(uint32_t templateId);

// The Window menu's entries, top to bottom.
inline constexpr int kWindowMenuCommands[] = {kCommandSettings,   kCommandDeviceStatus,
                                              kCommandPhoneBook,  kCommandBlockList,
                                              kCommandActionEditor,
                                              kCommandCallerLog,  kCommandProgramLog,
                                              kCommandAbout};

}  // namespace tarvolin::ui
