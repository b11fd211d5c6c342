// The program's pictures, drawn at run time so that no image files need to be shipped:
// the tray and window icon, and the small state icons of the lists and popups.
#pragma once

#include <QIcon>

namespace tarvolin::ui {

enum class Picture {
  kProgram,      // the program icon (tray, windows)
  kReady,        // a line ready and idle
  kRinging,      // incoming call
  kOffHook,      // line taken / answering
  kPlayback,     // playing to the line
  kRecording,    // recording
  kClosed,       // device closed or disconnected
  kInformation,  // test notices
};

QIcon MakeIcon(Picture picture);

}  // namespace tarvolin::ui
