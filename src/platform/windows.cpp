#include "platform/windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef TARVOLIN_HAVE_XCB
#include <xcb/xcb.h>

#include "platform/shared_module.h"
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
// libxcb is loaded the first time a display is asked for: a service without a desktop never
// maps it (nor the X authority and BSD libraries it brings).
struct Xcb {
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_connection_has_error) connection_has_error = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_setup) get_setup = nullptr;
  decltype(&xcb_setup_roots_iterator) setup_roots_iterator = nullptr;
  decltype(&xcb_screen_next) screen_next = nullptr;
  decltype(&xcb_intern_atom) intern_atom = nullptr;
  decltype(&xcb_intern_atom_reply) intern_atom_reply = nullptr;
  decltype(&xcb_get_property) get_property = nullptr;
  decltype(&xcb_get_property_reply) get_property_reply = nullptr;
  decltype(&xcb_get_property_value) get_property_value = nullptr;
  decltype(&xcb_get_property_value_length) get_property_value_length = nullptr;
};

// The functions, or nullptr when libxcb is not installed.
const Xcb* LoadXcb() {
  static Xcb xcb;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string error;
    void* library = LoadSharedModule("libxcb.so.1", &error);
    if (!library) return;
    auto bind = [&](auto& function, const char* name) { return ResolveSymbol(library, name, &function, &error); };
    loaded = bind(xcb.connect, "xcb_connect") && bind(xcb.connection_has_error, "xcb_connection_has_error") &&
             bind(xcb.disconnect, "xcb_disconnect") && bind(xcb.get_setup, "xcb_get_setup") &&
             bind(xcb.setup_roots_iterator, "xcb_setup_roots_iterator") &&
             bind(xcb.screen_next, "xcb_screen_next") && bind(xcb.intern_atom, "xcb_intern_atom") &&
             bind(xcb.intern_atom_reply, "xcb_intern_atom_reply") && bind(xcb.get_property, "xcb_get_property") &&
             bind(xcb.get_property_reply, "xcb_get_property_reply") &&
             bind(xcb.get_property_value, "xcb_get_property_value") &&
             bind(xcb.get_property_value_length, "xcb_get_property_value_length");
  });
  return loaded ? &xcb : nullptr;
}

xcb_atom_t InternAtom(const Xcb& x, xcb_connection_t* c, const char* name) {
  xcb_intern_atom_cookie_t cookie = x.intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = x.intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::string TextProperty(const Xcb& x, xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return "";
  xcb_get_property_cookie_t cookie = x.get_property(c, 0, window, property, type, 0, kTitleMax / 4);
  xcb_get_property_reply_t* reply = x.get_property_reply(c, cookie, nullptr);
  std::string text;
  if (reply && reply->format == 8) {
    int len = x.get_property_value_length(reply);
    text.assign(static_cast<const char*>(x.get_property_value(reply)), static_cast<size_t>(len));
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
  const Xcb* x = LoadXcb();
  if (!x) return true;  // without libxcb the display cannot be asked; the toolkit will find out
  xcb_connection_t* c = x->connect(nullptr, nullptr);
  bool ok = c && !x->connection_has_error(c);
  if (c) x->disconnect(c);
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
  const Xcb* x = LoadXcb();
  if (!x) return titles;
  int screen_number = 0;
  xcb_connection_t* c = x->connect(nullptr, &screen_number);
  if (!c || x->connection_has_error(c)) {
    if (c) x->disconnect(c);
    return titles;
  }
  xcb_screen_iterator_t it = x->setup_roots_iterator(x->get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) x->screen_next(&it);
  if (it.rem && it.data) {
    xcb_window_t root = it.data->root;
    xcb_atom_t client_list = InternAtom(*x, c, "_NET_CLIENT_LIST");
    xcb_atom_t net_wm_name = InternAtom(*x, c, "_NET_WM_NAME");
    xcb_atom_t utf8 = InternAtom(*x, c, "UTF8_STRING");
    if (client_list != XCB_ATOM_NONE) {
      xcb_get_property_cookie_t cookie = x->get_property(c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 4096);
      xcb_get_property_reply_t* reply = x->get_property_reply(c, cookie, nullptr);
      if (reply && reply->format == 32) {
        auto* windows = static_cast<xcb_window_t*>(x->get_property_value(reply));
        int count = x->get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) {
          std::string title = TextProperty(*x, c, windows[i], net_wm_name, utf8);
          if (title.empty()) title = TextProperty(*x, c, windows[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
          if (!title.empty()) titles.push_back(title.substr(0, kTitleMax));
        }
      }
      std::free(reply);
    }
  }
  x->disconnect(c);
#endif
  return titles;
}

namespace {

// Reads at most capacity bytes of a file below an open /proc/<pid> folder; -1 on failure.
ssize_t ReadProcFile(int folder, const char* name, char* buf, size_t capacity) {
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, capacity);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n;
}

// The real user of a process (the first number of the "Uid:" line of its status): the user
// who started it, also when it runs a set-user-ID program. false when it cannot be read.
bool ProcessRealUser(int folder, uid_t* uid) {
  char buf[4096];
  const ssize_t n = ReadProcFile(folder, "status", buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nUid:");
  if (!line) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(line + 5, &end, 10);
  if (errno != 0 || end == line + 5) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

}  // namespace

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
    // One descriptor of the process's folder for both reads: a pid used again in between
    // leaves it dead instead of mixing two processes.
    const int folder = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) continue;
    // Only programs this user started may make it give up a port: another user could start
    // one named like the modem program of the port's window list at will, also a set-user-ID
    // one whose /proc folder belongs to this program's user (root, say). The real user of
    // such a program stays the one who started it.
    uid_t real = 0;
    char buf[kTitleMax + 1];
    ssize_t n = -1;
    if (ProcessRealUser(folder, &real) && real == me) n = ReadProcFile(folder, "cmdline", buf, kTitleMax);
    close(folder);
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
