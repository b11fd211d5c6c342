// The core file of a crash on its way into a mail: compressed (zstd, else xz) only when the
// user asked for the memory to be sent, under a size limit, and the compressed cores kept for
// the mail client bounded in number and size, the oldest going first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

// Compressed cores larger than this are not attached (bytes).
constexpr int64_t kMailedCoreLimit = 64ll * 1024 * 1024;
// The compressed cores kept in the report folder for mail clients that read them later.
constexpr size_t kKeptMailedCores = 3;
constexpr int64_t kKeptMailedCoreBytes = 192ll * 1024 * 1024;
// Their names: "qolvix-<unix time>.core.zst" (or ".xz").
constexpr const char* kMailedCorePrefix = "qolvix-";

// The files to attach to the crash mail: the report text, and a compressed copy of the core
// when sendCore is set and the core exists. The core itself is removed either way (it can
// be hundreds of megabytes); the report text stays for the mail client. A core that cannot
// be compressed, or whose compressed form exceeds kMailedCoreLimit, is left out and logged.
std::vector<std::string> PrepareCrashMail(const std::string& folder, const std::string& reportPath,
                                          const std::string& corePath, bool sendCore, int64_t now);

// Removes the oldest compressed cores of the folder until at most keep remain and they
// take at most maxBytes together.
void PruneMailedCores(const std::string& folder, size_t keep, int64_t maxBytes);

}  // namespace tarvolin
