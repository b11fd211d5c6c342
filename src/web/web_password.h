// The web view's password: kept only as a salted, memory-hard hash (libsodium's
// crypto_pwhash_str, Argon2id) in the setting "Web_Password_Hash"; and the random tokens of
// sessions and CSRF checks.
#pragma once

#include <sodium.h>

#include <string>

#include "core/settings_store.h"

namespace tarvolin {

constexpr const char* kWebPasswordHashSetting = "Web_Password_Hash";
constexpr size_t kWebPasswordMinLength = 8;
constexpr size_t kWebPasswordMaxLength = 1024;
// The Argon2id cost of a new hash: 19 MiB of memory and 2 passes, one lane (the OWASP
// recommendation's first set). A hash keeps its parameters in its text, so one made with
// other parameters (earlier hashes used 64 MiB) still verifies with them.
constexpr unsigned long long kWebPasswordHashPasses = 2;
constexpr size_t kWebPasswordHashMemory = 19u * 1024u * 1024u;

// The storable hash of password (with its own salt and parameters); "" with the reason in
// *error when libsodium cannot start or the hash cannot be made (out of memory).
std::string HashWebPassword(const std::string& password, std::string* error);
// Whether password matches a hash made by HashWebPassword; false for an empty or damaged hash.
bool VerifyWebPassword(const std::string& hash, const std::string& password);
// Whether a hash asks more memory of each check than a new one does (a hash of the earlier
// 64 MiB parameters). A cheaper hash is left as it is: only tarvolinctl's and the web view's
// own hashes are made here, and a cheaper one was put there on purpose.
bool WebPasswordHashIsCostlier(const std::string& hash);
// After a login with password verified against hash: a costlier hash is replaced in the
// store by a new one; true when it was.
bool RenewWebPasswordHash(const std::string& hash, const std::string& password);
// Stores the hash of password; false with the reason when it is too short or long, or the
// store does not take it. The password itself is never stored nor logged.
bool SetWebPassword(const std::string& password, std::string* error);
// Whether a password hash is stored. Inline: the engine asks it before the web view's module
// is loaded.
inline bool HasWebPassword() {
  std::string hash;
  return GetString(kWebPasswordHashSetting, &hash, crypto_pwhash_STRBYTES) && !hash.empty();
}
// bytes random bytes from the system's generator, as lowercase hexadecimal.
std::string RandomToken(size_t bytes);
// Compares two tokens in time that does not depend on where they differ.
bool TokensEqual(const std::string& a, const std::string& b);

}  // namespace tarvolin
