// The window kinds of the program and their factories.
#include "ui/about_window.h"
#include "ui/block_list_window.h"
#include "ui/device_status_window.h"
#include "ui/caller_log_window.h"
#include "ui/phone_book_window.h"
#include "ui/action_editor_window.h"
#include "ui/program_log_window.h"
#include "ui/settings_window.h"
#include "ui/sound_player_window.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

// Gives the window table a factory for each window kind that opens as a window; the crash report
// and the settings-page templates get none here.
void RegisterWindowKinds() {
  RegisterWindowKind(kTemplateAbout, [] { return new AboutWindow; });
  RegisterWindowKind(kTemplateProgramLog, [] { return new ProgramLogWindow; });
  RegisterWindowKind(kTemplateDeviceStatus, [] { return new DeviceStatusWindow; });
  // The Sound Player has no menu command; OpenSoundPlayer reaches it through this template.
  RegisterWindowKind(kTemplateSoundPlayer, [] { return new SoundPlayerWindow; });
  RegisterWindowKind(kTemplateSettings, [] { return new SettingsWindow; });
  RegisterWindowKind(kTemplateCallerLog, [] { return new CallerLogWindow; });
  RegisterWindowKind(kTemplatePhoneBook, [] { return new PhoneBookWindow; });
  RegisterWindowKind(kTemplateBlockList, [] { return new BlockListWindow; });
  RegisterWindowKind(kTemplateActionEditor, [] { return new ActionEditorWindow; });
}

}  // namespace tarvolin::ui
