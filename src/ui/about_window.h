// The About window: product name and version, the build date, and links to the web site
// and the support mailbox.
#pragma once

#include "ui/program_window.h"

namespace tarvolin::ui {

// The addresses behind the links: the "home_url" and "support_mail" settings, else the
// shipped defaults.
QString HomePageAddress();
QString SupportMailAddress();

class AboutWindow : public ProgramWindow {
  Q_OBJECT

 public:
  AboutWindow();
};

}  // namespace tarvolin::ui
