// The window kinds of the program and their factories.
#include "ui/about_window.h"
#include "ui/action_editor_window.h"
#include "ui/program_log_window.h"
#include "ui/window_table.h"

namespace tarvolin::ui {

void RegisterWindowKinds() {
  RegisterWindowKind(kTemplateAbout, [] { return new AboutWindow; });
  RegisterWindowKind(kTemplateProgramLog, [] { return new ProgramLogWindow; });
  RegisterWindowKind(kTemplateActionEditor, [] { return new ActionEditorWindow; });
}

}  // namespace tarvolin::ui
