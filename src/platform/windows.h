// Finding another application by a fragment of its window title.
//
// The "windows" of this platform are the titles of the top-level X11 windows (the window
// manager's _NET_CLIENT_LIST, when a display is set) followed by the command lines of the
// running processes (from /proc, arguments joined by blanks), so that a program without
// a window (another modem program run from a terminal or a service) is found as well.
#pragma once

#include <string>
#include <vector>

namespace tarvolin {

// Looks for the first window title, then the first process command line, that contains one
// of the fragments (case-insensitive for ASCII letters). Empty titles and this process are
// skipped; an empty list, or a list whose first entry is empty, finds nothing. On success
// returns true and the title (at most 512 characters) in *title.
bool FindWindowByTitle(const std::vector<std::string>& fragments, std::string* title);

// Whether a desktop can be shown: a Wayland display is named, or the X display named by
// DISPLAY accepts a connection.
bool DisplayReachable();

// The two sources on their own (for tests and for the settings pages).
std::vector<std::string> TopLevelWindowTitles();
// Command lines of the running processes (not this one) whose real user is this program's
// user, arguments joined by blanks: other users' processes are never looked at, nor a
// set-user-ID program that another user started.
std::vector<std::string> ProcessCommandLines();

}  // namespace tarvolin
