#include "platform/windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifdef TARVOLIN_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace tarvolin {

namespace {

constexpr size_t kTitleMax = 512;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ContainsNoCase(const std::string& text, const std::string& fragment) {
  if (fragment.empty() || text.size() < fragment.size()) return false;
  for (size_t i = 0; i + fragment.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < fragment.size() && Lower(text[i + k]) == Lower(fragment[k])) ++k;
    if (k == fragment.size()) return true;
  }
  return false;
}

bool MatchesAny(const std::string& title, const std::vector<std::string>& fragments) {
  for (const std::string& f : fragments) {
    if (f.empty()) break;  // an empty entry ends the list
    if (ContainsNoCase(title, f)) return true;
  }
  return false;
}

#ifdef TARVOLIN_HAVE_XCB
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::string TextProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return "";
  xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, property, type, 0, kTitleMax / 4);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  std::string text;
  if (reply && reply->format == 8) {
    int len = xcb_get_property_value_length(reply);
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<size_t>(len));
  }
  std::free(reply);
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}
#endif

}  // namespace

bool DisplayReachable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
#ifdef TARVOLIN_HAVE_XCB
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return ok;
#else
  return true;
#endif
}

std::vector<std::string> TopLevelWindowTitles() {
  std::vector<std::string> titles;
#ifdef TARVOLIN_HAVE_XCB
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return titles;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return titles;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem && it.data) {
    xcb_window_t root = it.data->root;
    xcb_atom_t client_list = InternAtom(c, "_NET_CLIENT_LIST");
    xcb_atom_t net_wm_name = InternAtom(c, "_NET_WM_NAME");
    xcb_atom_t utf8 = InternAtom(c, "UTF8_STRING");
    if (client_list != XCB_ATOM_NONE) {
      xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 4096);
      xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
      if (reply && reply->format == 32) {
        auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) {
          std::string title = TextProperty(c, windows[i], net_wm_name, utf8);
          if (title.empty()) title = TextProperty(c, windows[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
          if (!title.empty()) titles.push_back(title.substr(0, kTitleMax));
        }
      }
      std::free(reply);
    }
  }
  xcb_disconnect(c);
#endif
  return titles;
}

std::vector<std::string> ProcessCommandLines() {
  std::vector<std::string> lines;
  DIR* dir = opendir("/proc");
  if (!dir) return lines;
  const pid_t self = getpid();
  const uid_t me = geteuid();
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end || pid == self) continue;
    // Only this user's own programs may make it give up a port: another user could start
    // one named like the modem program of the port's window list at will.
    struct stat owner{};
    const std::string folder = std::string("/proc/") + entry->d_name;
    if (stat(folder.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    std::string path = folder + "/cmdline";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[kTitleMax + 1];
    ssize_t n = read(fd, buf, kTitleMax);
    close(fd);
    if (n <= 0) continue;
    std::string line(buf, static_cast<size_t>(n));
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line)
      if (c == '\0') c = ' ';
    if (!line.empty()) lines.push_back(line);
  }
  closedir(dir);
  return lines;
}

bool FindWindowByTitle(const std::vector<std::string>& fragments, std::string* title) {
  if (fragments.empty() || fragments.front().empty()) return false;
  auto first_match = [&](const std::vector<std::string>& source) {
    for (const std::string& t : source) {
      if (MatchesAny(t, fragments)) {
        if (title) *title = t;
        return true;
      }
    }
    return false;
  };
  return first_match(TopLevelWindowTitles()) || first_match(ProcessCommandLines());
}

}  // namespace tarvolin
