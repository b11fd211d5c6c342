#include "platform/serial_ports.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/paths.h"
#include "platform/process.h"

namespace tarvolin {
namespace {

// Entries beginning with '.' (. and .. included) are skipped, and the sort puts scans of /dev,
// /proc and by-id in name order. A folder that cannot be opened, such as another user's
// /proc/<pid>/fd, gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// realpath with a null buffer allocates the result, which is copied and freed here; a path that
// does not exist or cannot be resolved gives "".
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A /dev/ttyS device with no port behind it (the driver reserves many): its type is 0.
bool EmptySerialSlot(const std::string& name) {
  // A type file that cannot be read gives "" and the device is kept, so only a slot reporting
  // exactly 0 is dropped.
  const std::string type = FirstLine("/sys/class/tty/" + name + "/type");
  return !type.empty() && type == "0";
}

// The index of the pseudo-terminal whose master the descriptor is, -1 when it is none.
int MasterIndex(const std::string& pid, const std::string& fd) {
  std::ifstream in("/proc/" + pid + "/fdinfo/" + fd);
  std::string line;
  while (std::getline(in, line))
    if (StartsWith(line, "tty-index:")) return std::atoi(line.c_str() + 10);
  return -1;
}

bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<SerialDeviceEntry> ListSerialDevices(const std::vector<std::string>& extra) {
  std::vector<SerialDeviceEntry> found;
  std::set<std::string> seen;
  for (const std::string& name : FolderEntries("/dev")) {
    // ttyS counts only with a digits-only suffix (ttyS0, ttyS12), and only those are checked for
    // an empty slot; ttyUSB and ttyACM are taken with any suffix.
    const bool serial = StartsWith(name, "ttyS") && name.size() > 4 && IsNumber(name.substr(4));
    if (!serial && !StartsWith(name, "ttyUSB") && !StartsWith(name, "ttyACM")) continue;
    if (serial && EmptySerialSlot(name)) continue;
    const std::string path = "/dev/" + name;
    // A /dev entry is its own device; seen holds device paths, so an extra path leading to an
    // already listed device is skipped below.
    if (seen.insert(path).second) found.push_back({path, path, ""});
  }
  // Numbers in order: ttyS2 before ttyS10.
  std::sort(found.begin(), found.end(), [](const SerialDeviceEntry& a, const SerialDeviceEntry& b) {
    // Compares the text before the first digit, then the number from there: /dev/ttyS2 and
    // /dev/ttyS10 share /dev/ttyS, and 2 < 10. For a path without a digit, min turns npos into the
    // path's end, so atoi reads nothing and gives 0.
    const size_t da = a.path.find_first_of("0123456789"), db = b.path.find_first_of("0123456789");
    const std::string sa = a.path.substr(0, da), sb = b.path.substr(0, db);
    if (sa != sb) return sa < sb;
    return std::atoi(a.path.c_str() + std::min(da, a.path.size())) < std::atoi(b.path.c_str() + std::min(db, b.path.size()));
  });
  // Extra paths come after the sorted /dev devices, in the given order. One that does not resolve
  // is dropped; path keeps the name as given while device holds the resolved file.
  for (const std::string& path : extra) {
    const std::string device = RealPath(path);
    if (device.empty() || !seen.insert(device).second) continue;
    found.push_back({path, device, ""});
  }
  const std::string by_id = "/dev/serial/by-id/";
  // Each entry keeps the first by-id link, in name order, that resolves to its device; an
  // unresolvable link gives "" and matches nothing, since no entry's device is empty.
  for (const std::string& name : FolderEntries(by_id)) {
    const std::string target = RealPath(by_id + name);
    for (SerialDeviceEntry& e : found)
      if (e.device == target && e.stable_name.empty()) e.stable_name = by_id + name;
  }
  return found;
}

std::vector<std::string> ProcessesHoldingDevice(const std::string& path) {
  std::vector<std::string> holders;
  struct stat device{};
  if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
  // A pseudo-terminal's slave is /dev/pts/N (major 136 and up): its master has index N.
  const bool pts = StartsWith(RealPath(path), "/dev/pts/");
  // The pts index from the device number: major 136 minor 3 gives 3, and major 137 minor 5 gives 5
  // + 256 = 261.
  const int index = pts ? static_cast<int>(minor(device.st_rdev) + (major(device.st_rdev) - 136) * 256) : -1;
  const std::string self = std::to_string(getpid());
  for (const std::string& pid : FolderEntries("/proc")) {
    // The own process is skipped so this program's open device is not reported; non-numeric /proc
    // entries are not processes.
    if (!IsNumber(pid) || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd/";
    bool holds = false, is_far_end = false;
    for (const std::string& fd : FolderEntries(fds)) {
      struct stat st{};
      // stat follows the /proc fd link to the opened file; descriptors that are not character
      // devices are ignored.
      if (stat((fds + fd).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      // For a pts, a descriptor of character device 5:2 whose fdinfo tty-index equals this index
      // marks the process as the far end.
      if (st.st_rdev == device.st_rdev) holds = true;
      else if (pts && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2 && MasterIndex(pid, fd) == index)
        is_far_end = true;
    }
    // A process holding the master is left out even when it also has the slave open.
    if (!holds || is_far_end) continue;
    std::string name = FirstLine("/proc/" + pid + "/comm");
    // An unreadable comm file gives "a program" in place of the name.
    holders.push_back((name.empty() ? std::string("a program") : name) + " (pid " + pid + ")");
  }
  return holders;
}

bool ModemManagerRunning() {
  for (const std::string& pid : FolderEntries("/proc"))
    if (IsNumber(pid) && FirstLine("/proc/" + pid + "/comm") == "ModemManager") return true;
  return false;
}

std::string ModemManagerNotice(const std::string& path) {
  if (!ModemManagerRunning()) return "";
  std::string properties;
  // The notice is dropped only when udevadm exits with 0 and lists ID_MM_DEVICE_IGNORE as 1,
  // quoted or not, so a failing udevadm still gives the notice.
  if (RunProgram({"udevadm", "info", "--query=property", "--name=" + path}, &properties) == 0 &&
      (properties.find("ID_MM_DEVICE_IGNORE=1") != std::string::npos ||
       properties.find("ID_MM_DEVICE_IGNORE=\"1\"") != std::string::npos))
    return "";
  return "ModemManager runs and may open " + path +
         " and send it AT commands, which breaks a call on a voice modem: 'tarvolinctl ports' prints the udev "
         "line that keeps it off this modem (see " + std::string(kModemManagerRuleName) +
         "), or stop it with 'sudo systemctl disable --now ModemManager'";
}

}  // namespace tarvolin
