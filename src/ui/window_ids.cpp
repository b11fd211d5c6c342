/*
 * Maps window commands and dialog template numbers to titles and help page names through one
 * table, kKinds, which each lookup searches in order. Rows with command 0 are kinds without a menu
 * command, and rows with an empty title are settings pages that have only a help page.
 */
#include "ui/window_ids.h"

namespace tarvolin::ui {

namespace {

struct KindRow {
  int command;
  uint32_t templateId;
  const char* title;
  const char* help;
};

// Each template number appears in one row only.
constexpr KindRow kKinds[] = {
    {kCommandAbout, kTemplateAbout, "About", "about"},
    {kCommandCallerLog, kTemplateCallerLog, "Caller Log", "caller_log"},
    {kCommandDeviceStatus, kTemplateDeviceStatus, "Device Status", "device_status"},
    {kCommandActionEditor, kTemplateActionEditor, "Action Editor", "editor"},
    {kCommandProgramLog, kTemplateProgramLog, "Program Log", "program_log"},
    {kCommandPhoneBook, kTemplatePhoneBook, "Phone Book", "phone_book"},
    {kCommandSettings, kTemplateSettings, "Settings", "settings"},
    {kCommandBlockList, kTemplateBlockList, "Block List", "block_list"},
    {0, kTemplateSoundPlayer, "Sound Player", "playback"},
    {0, kTemplateCrashReport, "Crash Report", "crash"},
    {0, kTemplateSetAudio, "", "set_audio"},
    {0, kTemplateSetDialogic, "", "set_dialogic"},
    {0, kTemplateSetGeneral, "", "set_general"},
    {0, kTemplateSetModem, "", "set_modem"},
    {0, kTemplateSetSpeech, "", "set_speech"},
};

}  // namespace

uint32_t TemplateOfCommand(int command) {
  // Command 0 is caught first; it would otherwise match a command-0 row and give that row's
  // template.
  if (command == 0) return 0;
  for (const KindRow& row : kKinds)
    if (row.command == command) return row.templateId;
  return 0;
}

const char* CommandText(int command) {
  // The tray menu command has no row of its own.
  if (command == kCommandShowTrayMenu) return "Show menu";
  for (const KindRow& row : kKinds)
    if (command != 0 && row.command == command) return row.title;
  return "";
}

const char* TemplateTitle(uint32_t templateId) {
  for (const KindRow& row : kKinds)
    if (row.templateId == templateId) return row.title;
  return "";
}

const char* HelpPageName(uint32_t templateId) {
  for (const KindRow& row : kKinds)
    if (row.templateId == templateId) return row.help;
  // Templates not in the table, such as kTemplateSetPopups, get the help index.
  return "index";
}

}  // namespace tarvolin::ui
