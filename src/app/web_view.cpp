/*
 * Serves the web view lazily. The engine listens itself, either on a socket that systemd passed or
 * on one it binds, and a waiter thread sleeps until the first browser connection makes that socket
 * readable. Only then is the web module loaded and handed the descriptor. Until the server exists,
 * device notices are condensed per line in lines_ and then replayed into it. Every field is shared
 * between Start, the waiter, Stop and OnDeviceNotice under lock_. Stop must run before a new
 * Start, and Start calls it itself.
 */
#include "app/web_view.h"

#include "app/module_loader.h"
#include "core/program_log.h"
#include "platform/descriptor_wait.h"
#include "platform/listening_socket.h"
#include "platform/shared_module.h"
#include "platform/threads.h"

namespace tarvolin {

// The entry is asked for kWebModuleVersion, and the answer is refused unless it reports that same
// version and both start and stop are set, so callers may call them without checking.
const WebModule* LoadWebModule(std::string* why) {
  auto entry = reinterpret_cast<WebModuleEntry>(LoadModuleEntry("web view", kWebModuleFile, kWebModuleEntry, why));
  if (!entry) return nullptr;
  const WebModule* parts = entry(kWebModuleVersion);
  if (!parts || parts->version != kWebModuleVersion || !parts->start || !parts->stop) {
    if (why) *why = "the web view module " + SharedModulePath(kWebModuleFile) + " was built for another version of the program";
    return nullptr;
  }
  return parts;
}

WebView::~WebView() { Stop(); }

bool WebView::Start(std::string* error) {
  // A restart first joins the previous waiter and gives up its socket; assigning a new thread to a
  // still joinable waiter_ would end the process.
  Stop();
  const WebOptions options = ReadWebOptions();
  ActivatedSocket activated;
  std::string why;
  // A systemd socket takes priority. An empty why with no socket means there is nothing to report,
  // and the engine binds quietly.
  if (TakeActivatedTcpSocket(&activated, &why)) return StartOnActivatedSocket(options, activated, error);
  if (!why.empty()) LogWarning("The web view does not serve the socket systemd passed: %s; it listens itself.", why.c_str());
  int port = 0;
  const int fd = ListenTcp(options.address, options.port, &port, error);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    options_ = options;
    // options_ keeps the port ListenTcp reported through &port, not the one read from the
    // settings.
    options_.port = port;
    listening_ = fd;
    stopping_ = false;
  }
  const bool tls = !options.certificate.empty() && !options.key.empty();
  Log("The web view listens on %s://%s:%d/%s", tls ? "https" : "http", options.address.c_str(), port,
      options.loopback_only ? " (this computer only until a password is set: tarvolinctl web-password)" : "");
  // The waiter starts only after listening_ is set under the lock, so it always reads the
  // descriptor it must wait on.
  waiter_ = std::thread([this] { AwaitFirstVisitor(); });
  return true;
}

bool WebView::StartOnActivatedSocket(const WebOptions& options, const ActivatedSocket& socket, std::string* error) {
  const std::string where = socket.address + " port " + std::to_string(socket.port);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set before the loopback check, so even a refused socket is drained by Stop.
    shared_ = socket.fd;  // drained at the stop even when it is not served
  }
  if (options.loopback_only && !socket.loopback_only) {
    *error = "the socket systemd passed (tarvolin.socket) takes connections from other computers on " + where +
             ", and until a password is set the web view serves this computer only; it serves nothing until one "
             "is set (tarvolinctl web-password, then systemctl restart tarvolin)";
    // No waiter is started and listening_ stays -1, so the socket is never served in this run.
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    options_ = options;
    options_.port = socket.port;
    listening_ = socket.fd;
    stopping_ = false;
  }
  const bool tls = !options.certificate.empty() && !options.key.empty();
  Log("The web view listens on %s://%s:%d/ (the socket of tarvolin.socket, bound by systemd; Web_Address and "
      "Web_Port do not apply to it)",
      tls ? "https" : "http", socket.address.c_str(), socket.port);
  waiter_ = std::thread([this] { AwaitFirstVisitor(); });
  return true;
}

void WebView::AwaitFirstVisitor() {
  SetCurrentThreadName("web view");
  int fd = -1;
  int shared = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    fd = listening_;
    shared = shared_;
  }
  // Asleep until a browser connects, or Stop wakes it.
  int ready = 0;
  // With no timeout, 0 is simply retried; a positive value means readable (a browser or Stop's
  // wake-up) and a negative one means failure.
  do {
    ready = WaitForDescriptor(fd, kWaitReadable, -1);
  } while (ready == 0);
  std::unique_lock<std::mutex> hold(lock_);
  // Stop sets stopping_ before it wakes the wait, so a wake-up caused by Stop ends here without
  // loading the module.
  if (stopping_) return;
  if (ready < 0) {
    LogError("The web view cannot wait for browsers on its socket; it serves none.");
    return;  // Stop closes the socket
  }
  if (shared >= 0) {
    // systemd's socket stays this process's; the server gets a copy of its own.
    fd = CopySharedListening(shared);
    if (fd < 0) {
      LogError("The web view cannot serve the socket systemd passed: no descriptor left for a copy of it.");
      return;
    }
    server_copy_ = fd;
  }
  // From here Stop must not close the descriptor: it belongs to the module, or it is closed below.
  listening_ = -1;  // the module's from here on
  const WebOptions options = options_;
  // The module loads and starts without the lock. Notices arriving meanwhile still go to lines_,
  // because server_ is null.
  hold.unlock();
  std::string why;
  const WebModule* module = module_ ? module_ : LoadWebModule(&why);
  DeviceNoticeSink* server = module ? module->start(options, fd, &why) : nullptr;
  // Without a module the engine closes the descriptor itself. If the module loaded but its start
  // failed, the module is taken to have closed it.
  if (!module) CloseListening(fd);
  if (!server) {
    LogError("The web view cannot start: %s.", why.c_str());
    hold.lock();
    server_copy_ = -1;  // the module closed it or never had it
    return;
  }
  hold.lock();
  // Kept only on success, so a later Start after a Stop reuses the loaded module.
  module_ = module;
  // The server learns every line as it stands now, then hears what follows; notices wait
  // for the lock meanwhile, so none comes before the state it changes.
  for (const auto& [id, line] : lines_) {
    if (line.has_name) server->OnDeviceNotice(line.name);
    if (line.has_caller) server->OnDeviceNotice(line.caller);
    server->OnDeviceNotice(line.latest);
  }
  lines_.clear();
  server_ = server;
}

void WebView::Stop() {
  int fd = -1;
  int shared = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    fd = listening_;
    shared = shared_;
  }
  // For its own socket, the engine wakes the waiter through StopListening. For systemd's socket it
  // may only wake the wait, and only while listening_ is still held (fd >= 0).
  if (shared < 0) {
    StopListening(fd);  // wakes the waiter
  } else if (fd >= 0 && !WakeSharedListening(shared)) {
    LogError("The web view cannot wake its wait on the socket systemd passed; it shuts the socket down "
             "(systemctl restart tarvolin.socket makes a new one).");
    StopListening(fd);
  }
  if (waiter_.joinable()) waiter_.join();
  const WebModule* module = nullptr;
  int server_copy = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the engine's own socket is closed; shared_ is left open, and only drained below.
    if (shared < 0) CloseListening(listening_);
    listening_ = -1;
    // module->stop runs only for a server that actually started.
    if (server_) module = module_;
    server_ = nullptr;
    server_copy = server_copy_;
    server_copy_ = -1;
    lines_.clear();
  }
  if (module) {
    // The server shuts down what it serves as it stops: that must not be systemd's socket.
    if (server_copy >= 0 && !DetachSharedCopy(shared, server_copy))
      LogError("The web view's server stops on the socket systemd passed and shuts it down "
               "(systemctl restart tarvolin.socket makes a new one).");
    module->stop();
  }
  // Connections nobody will serve now (and this stop's own): systemd would start the
  // service again for them.
  DrainSharedListening(shared);
}

// Example: for device 3, the notices name, caller, hang-up leave name, caller and latest = hang-up
// in lines_[3]. These are replayed in that order when the server starts. A removal forgets the
// line, and nothing is kept once stopping.
void WebView::OnDeviceNotice(const DeviceNotice& notice) {
  std::lock_guard<std::mutex> hold(lock_);
  if (server_) {
    server_->OnDeviceNotice(notice);
    return;
  }
  if (stopping_) return;
  if (notice.code == kNoticeDeviceRemoved) {
    lines_.erase(notice.device_id);
    return;
  }
  LineNotices& line = lines_[notice.device_id];
  if (notice.code == kNoticeDeviceName) line.name = notice, line.has_name = true;
  if (notice.code == kNoticeCaller) line.caller = notice, line.has_caller = true;
  line.latest = notice;
}

}  // namespace tarvolin
