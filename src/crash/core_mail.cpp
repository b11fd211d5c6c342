/*
 * Compresses a crash's core file for mailing and keeps the folder of compressed cores bounded.
 * PrepareCrashMail builds the attachment list, runs zstd or else xz as outside programs, removes
 * the original core, then calls PruneMailedCores, and finally keeps only attachments that still
 * exist. Pruning recognises its files by prefix and suffix and ranks them by the time number in
 * their names.
 */
#include "crash/core_mail.h"

#include <algorithm>
#include <cstdlib>

#include "core/program_log.h"
#include "platform/durable_file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tarvolin {

namespace {

bool IsMailedCore(const std::string& name) {
  if (name.rfind(kMailedCorePrefix, 0) != 0) return false;
  auto ends = [&](const char* suffix) {
    const std::string s = suffix;
    return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  return ends(".core.zst") || ends(".core.xz");
}

// The time in a compressed core's name ("qolvix-<time>.core..."): the order of age.
long long CoreTime(const std::string& name) {
  // Reads the digits right after the prefix. A name without them ranks as time 0, the oldest.
  return std::strtoll(name.c_str() + std::char_traits<char>::length(kMailedCorePrefix), nullptr, 10);
}

}  // namespace

void PruneMailedCores(const std::string& folder, size_t keep, int64_t maxBytes) {
  std::vector<std::string> cores;
  for (const std::string& name : ListFiles(folder, ""))
    if (IsMailedCore(name)) cores.push_back(name);
  std::sort(cores.begin(), cores.end(), [](const std::string& a, const std::string& b) {
    return CoreTime(a) != CoreTime(b) ? CoreTime(a) > CoreTime(b) : a > b;  // newest first
  });
  int64_t total = 0;
  size_t kept = 0;
  for (const std::string& name : cores) {
    // A negative size counts as 0.
    const int64_t size = std::max<long long>(0, FileSize(folder + name));
    // Each core is judged on its own, newest first. A core that would overflow maxBytes is
    // removed, while smaller, older ones after it may still be kept: sizes of 100, 100 and 50 MB
    // against 192 MB keep the first and the third.
    if (kept < keep && total + size <= maxBytes) {
      ++kept;
      total += size;
    } else {
      RemoveFile(folder + name);
    }
  }
}

std::vector<std::string> PrepareCrashMail(const std::string& folder, const std::string& reportPath,
                                          const std::string& corePath, bool sendCore, int64_t now) {
  std::vector<std::string> files;
  if (!reportPath.empty()) files.push_back(reportPath);
  if (corePath.empty() || !FileExists(corePath)) return files;
  if (sendCore) {
    // folder must end with a path separator, because names are appended to it directly.
    const std::string base = folder + kMailedCorePrefix + std::to_string(now) + ".core";
    std::string packed;
    // zstd is quick on cores of hundreds of megabytes; xz where it is missing.
    if (RunProgram({"zstd", "-q", "-f", "-19", "-T0", corePath, "-o", base + ".zst"}) == 0) {
      packed = base + ".zst";
    } else if (RunProgram({"xz", "-k", "-f", "-6", "-T0", corePath}) == 0 && ReplaceFile(corePath + ".xz", base + ".xz")) {
      packed = base + ".xz";
    } else {
      RemoveFile(base + ".zst");
      RemoveFile(base + ".xz");
      Log("Crash report: the core file could not be compressed (neither zstd nor xz); it is not attached.");
    }
    if (!packed.empty()) {
      const long long size = FileSize(packed);
      if (size > kMailedCoreLimit) {
        Log("Crash report: the compressed core file (%lld bytes) is larger than %lld bytes; it is not attached.",
            size, static_cast<long long>(kMailedCoreLimit));
        RemoveFile(packed);
      } else {
        files.insert(files.begin(), packed);
      }
    }
  }
  RemoveFile(corePath);
  PruneMailedCores(folder, kKeptMailedCores, kKeptMailedCoreBytes);
  // A core just made may have been pruned as too big for what is kept: then it is not sent.
  files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& f) { return !FileExists(f); }),
              files.end());
  return files;
}

}  // namespace tarvolin
