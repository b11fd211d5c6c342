// The web view's module: the server (cpp-httplib, and through it OpenSSL, zlib and brotli)
// lives in a shared library of its own, tarvolin-web.so. The engine listens on the web view's
// address itself and loads the module when the first browser connects, so that a program
// whose web view nobody has visited (or that has it off) maps none of them.
//
// The module finds the engine's functions and process-wide values in the program, which
// exports its symbols; it carries none of the engine itself. Its one C entry point returns
// the parts below; this header is all the two sides share.
#pragma once

#include <cstdint>
#include <string>

#include "devices/device_hooks.h"
#include "web/web_options.h"

namespace tarvolin {

// The module's file, beside the program (the build tree) or in <prefix>/lib/tarvolin/ for
// a program in <prefix>/bin/.
constexpr const char* kWebModuleFile = "tarvolin-web.so";
constexpr const char* kWebModuleEntry = "tarvolin_web_module";
// Changes whenever WebModule changes.
constexpr uint32_t kWebModuleVersion = 2;

// What the module provides: one web view for the process.
struct WebModule {
  uint32_t version = kWebModuleVersion;
  // Starts serving on the listening socket (bound by the engine as the options say; the
  // module owns it from then on, also when it cannot start). Returns what hears the devices'
  // notices, or nullptr with the reason in *error.
  DeviceNoticeSink* (*start)(const WebOptions& options, int listening_socket, std::string* error) = nullptr;
  // Ends every open event stream and the server and waits for its threads (the engine stops
  // handing it notices first). Nothing happens when it is not running.
  void (*stop)() = nullptr;
};

// The entry point's type: the parts for the version the program was built with, or nullptr
// when the module was built for another.
extern "C" {
using WebModuleEntry = const WebModule* (*)(uint32_t version);
}

}  // namespace tarvolin
