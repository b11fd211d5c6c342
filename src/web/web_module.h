// The web view's module: the server (cpp-httplib, and through it OpenSSL, zlib and brotli)
// lives in a shared library of its own, tarvolin-web.so, loaded only when "Web_Enabled" is
// on, so that a program with the web view turned off maps none of them.
//
// The module finds the engine's functions and process-wide values in the program, which
// exports its symbols; it carries none of the engine itself. Its one C entry point returns
// the parts below; this header is all the two sides share.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolin {

// The module's file, beside the program (the build tree) or in <prefix>/lib/tarvolin/ for
// a program in <prefix>/bin/.
constexpr const char* kWebModuleFile = "tarvolin-web.so";
constexpr const char* kWebModuleEntry = "tarvolin_web_module";
// Changes whenever WebModule changes.
constexpr uint32_t kWebModuleVersion = 1;

// What the module provides: one web view for the process.
struct WebModule {
  uint32_t version = kWebModuleVersion;
  // Reads the web view's settings, starts serving, logs where it listens and from then on
  // hears the devices' notices. False with the reason in *error when it cannot start.
  bool (*start)(std::string* error) = nullptr;
  // Stops hearing the devices, ends every open event stream and the server, and waits for
  // its threads. Nothing happens when it is not running.
  void (*stop)() = nullptr;
};

// The entry point's type: the parts for the version the program was built with, or nullptr
// when the module was built for another.
extern "C" {
using WebModuleEntry = const WebModule* (*)(uint32_t version);
}

}  // namespace tarvolin
