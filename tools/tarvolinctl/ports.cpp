#include "ports.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include "core/program_log.h"
#include "core/settings_store.h"
#include "modem/command_engine.h"
#include "modem/modem_port.h"
#include "modem/port_settings.h"
#include "platform/serial_ports.h"

namespace tarvolin {
namespace {

constexpr int kPorts = 4;
// A probe waits at most this long for a reply to "AT" (a modem answers in a few ms).
constexpr int kProbeReplyMs = 1000;
constexpr int kProbePasses = 2;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The udev line that keeps ModemManager off a USB device: its vendor and product id from
// sysfs; "" for a device that is not on USB.
std::string UdevRuleLine(const std::string& device) {
  const size_t slash = device.find_last_of('/');
  const std::string name = device.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string sys = "/sys/class/tty/" + name + "/device/";
  for (const char* up : {"../", "../../"}) {
    const std::string vendor = FirstLine(sys + up + "idVendor"), product = FirstLine(sys + up + "idProduct");
    if (!vendor.empty() && !product.empty())
      return "ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + vendor + "\", ATTRS{idProduct}==\"" +
             product + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
  }
  if (name.rfind("ttyS", 0) == 0)
    return "ACTION==\"add|change\", SUBSYSTEM==\"tty\", KERNEL==\"" + name + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
  return "";
}

// The port that uses the device already, or the first one that is off and not suggested
// for another device yet (COM1 when none is left).
std::string SuggestedPort(const SerialDeviceEntry& e, std::set<std::string>* suggested, bool* already) {
  *already = false;
  std::string first_off;
  for (int n = 1; n <= kPorts; ++n) {
    std::unique_ptr<PortSettings> p = LoadPortSettings(n);
    if (p->device == e.path || p->device == e.device || (!e.stable_name.empty() && p->device == e.stable_name)) {
      *already = true;
      return p->port_name;
    }
    if (!p->enabled && first_off.empty() && !suggested->count(p->port_name)) first_off = p->port_name;
  }
  if (first_off.empty()) return "COM1";
  suggested->insert(first_off);
  return first_off;
}

// Probes one free device; prints what it is.
void Probe(const SerialDeviceEntry& e, const std::string& shown, std::set<std::string>* suggested) {
  PortSettings settings;
  settings.port_name = "probe";
  settings.device = e.path;
  std::string error;
  std::unique_ptr<ModemPort> port = OpenModemPort(&settings, nullptr, &error);
  if (!port) {
    std::printf("  not probed: it cannot be opened: %s\n", error.c_str());
    return;
  }
  port->reply_timeout_ms = kProbeReplyMs;
  port->reply_passes = kProbePasses;
  port->detecting = true;
  std::string reply;
  SendCommand(port.get(), "AT", "OK", &reply);
  if (reply.find("OK") == std::string::npos) {
    std::printf("  no modem: no reply to AT (nothing attached, switched off, or another speed)\n");
    return;
  }
  std::string type, summary;
  if (DetectModemType(port.get(), &type, &summary) < 1) {
    std::printf("  a modem, but no voice command set fits it (not a voice modem)\n");
    return;
  }
  port.reset();
  std::printf("  %s\n", summary.c_str());
  bool already = false;
  const std::string com = SuggestedPort(e, suggested, &already);
  if (already) {
    std::printf("  %s uses it already\n", com.c_str());
  } else {
    std::printf("  use it:  tarvolinctl set %s_device --string %s\n", com.c_str(), shown.c_str());
    std::printf("           tarvolinctl set %s_enabled 1\n", com.c_str());
  }
  if (ModemManagerRunning()) {
    const std::string notice = ModemManagerNotice(e.device);
    if (!notice.empty()) std::printf("  %s\n", notice.c_str());
    const std::string rule = UdevRuleLine(e.device);
    if (!notice.empty() && !rule.empty())
      std::printf("  the udev line for it (in /etc/udev/rules.d/%s):\n    %s\n", kModemManagerRuleName, rule.c_str());
  }
}

}  // namespace

int ListPorts(const std::vector<std::string>& extra, bool verbose) {
  // Detection reports through the program log: in words on standard error with --verbose.
  OpenProgramLog(verbose);
  SetProgramLogVerbose(verbose);
  std::vector<SerialDeviceEntry> entries = ListSerialDevices(extra);
  std::set<std::string> suggested;
  if (entries.empty()) {
    std::printf("No serial devices found (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*). A USB modem shows up as\n"
                "/dev/ttyACM0 or /dev/ttyUSB0 once it is plugged in: see 'dmesg | tail'.\n");
    return 0;
  }
  for (const SerialDeviceEntry& e : entries) {
    // The stable name survives a replug and a reboot; /dev/ttyACM0 may become ttyACM1.
    const std::string shown = e.stable_name.empty() ? e.path : e.stable_name;
    std::printf("%s", e.path.c_str());
    if (e.device != e.path) std::printf(" -> %s", e.device.c_str());
    if (!e.stable_name.empty()) std::printf("  (stable name %s)", e.stable_name.c_str());
    std::printf("\n");
    std::vector<std::string> holders = ProcessesHoldingDevice(e.device);
    if (!holders.empty()) {
      std::string names;
      for (const std::string& h : holders) names += (names.empty() ? "" : ", ") + h;
      std::printf("  busy, not probed: held open by %s\n", names.c_str());
      if (names.find("ModemManager") != std::string::npos)
        std::printf("  %s\n", ModemManagerNotice(e.device).c_str());
      continue;
    }
    Probe(e, shown, &suggested);
  }
  CloseProgramLog();
  return 0;
}

}  // namespace tarvolin
