#include "web/web_password.h"

#include <sodium.h>

#include "core/secret_hash.h"
#include "core/settings_store.h"

namespace tarvolin {

namespace {
bool SodiumReady() { return sodium_init() >= 0; }
}  // namespace

std::string HashWebPassword(const std::string& password, std::string* error) { return HashSecret(password, error); }

bool VerifyWebPassword(const std::string& hash, const std::string& password) { return VerifySecret(hash, password); }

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
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.resize(bytes * 2);
  return hex;
}

bool TokensEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvolin
