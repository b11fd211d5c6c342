/*
 * Hashes and verifies the web view's password with libsodium's Argon2id string format, renews
 * hashes made with costlier memory parameters, and makes and compares random hex tokens. Every
 * entry point first runs SodiumReady, so none depends on libsodium being set up elsewhere.
 */
#include "web/web_password.h"

#include <sodium.h>

#include "core/settings_store.h"

namespace tarvolin {

namespace {
// sodium_init returns 1 when libsodium is already set up, so repeated calls still count as ready.
bool SodiumReady() { return sodium_init() >= 0; }
}  // namespace

std::string HashWebPassword(const std::string& password, std::string* error) {
  if (!SodiumReady()) {
    if (error) *error = "libsodium could not start";
    return "";
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), kWebPasswordHashPasses, kWebPasswordHashMemory) !=
      0) {
    if (error) *error = "the password hash could not be made (out of memory)";
    return "";
  }
  return hash;
}

bool VerifyWebPassword(const std::string& hash, const std::string& password) {
  // The hash must fit with its terminating NUL; the zeroed buffer supplies that NUL after the
  // copy.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || !SodiumReady()) return false;
  char stored[crypto_pwhash_STRBYTES] = {};
  hash.copy(stored, hash.size());
  return crypto_pwhash_str_verify(stored, password.data(), password.size()) == 0;
}

bool WebPasswordHashIsCostlier(const std::string& hash) {
  // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>"
  const size_t at = hash.find("$m=");
  if (hash.rfind("$argon2id$", 0) != 0 || at == std::string::npos) return false;
  unsigned long long kib = 0;
  // Digits stop at the ',' after m=; the cap keeps kib * 1024 from overflowing. Example: m=65536
  // gives 64 MiB, which is costlier; m=19456 gives exactly 19 MiB, which is not.
  for (size_t i = at + 3; i < hash.size() && hash[i] >= '0' && hash[i] <= '9' && kib < (1ull << 40); ++i)
    kib = kib * 10 + static_cast<unsigned>(hash[i] - '0');
  return kib * 1024u > kWebPasswordHashMemory;
}

bool RenewWebPasswordHash(const std::string& hash, const std::string& password) {
  if (!WebPasswordHashIsCostlier(hash)) return false;
  const std::string renewed = HashWebPassword(password, nullptr);
  // On any failure the stored hash is left unchanged.
  return !renewed.empty() && SetString(kWebPasswordHashSetting, renewed, nullptr);
}

bool SetWebPassword(const std::string& password, std::string* error) {
  if (password.size() < kWebPasswordMinLength || password.size() > kWebPasswordMaxLength) {
    if (error) *error = "the password must have 8 to 1024 characters";
    return false;
  }
  const std::string hash = HashWebPassword(password, error);
  if (hash.empty()) return false;
  return SetString(kWebPasswordHashSetting, hash, error);
}

std::string RandomToken(size_t bytes) {
  if (!SodiumReady()) return "";
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a terminating NUL, hence the extra byte that resize then drops.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.resize(bytes * 2);
  return hex;
}

bool TokensEqual(const std::string& a, const std::string& b) {
  // Empty tokens never match, so a missing header cannot equal a missing value.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvolin
