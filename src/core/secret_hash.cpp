/*
 * Hashes secrets with libsodium's crypto_pwhash_str and checks them against stored hash text. The
 * remote PIN's hash is written to the settings store by SetRemotePin and read back by
 * RemotePinHash, which VerifyRemotePin uses.
 */
#include "core/secret_hash.h"

#include <sodium.h>

#include <algorithm>

#include "core/settings_store.h"

namespace tarvolin {

namespace {
// sodium_init returns 1 when already started, so calling it before every hash or check is
// harmless.
bool SodiumReady() { return sodium_init() >= 0; }
}  // namespace

std::string HashSecret(const std::string& secret, std::string* error) {
  if (!SodiumReady()) {
    if (error) *error = "libsodium could not start";
    return "";
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, secret.data(), secret.size(), kSecretHashPasses, kSecretHashMemory) != 0) {
    if (error) *error = "the hash could not be made (out of memory)";
    return "";
  }
  return hash;
}

bool VerifySecret(const std::string& hash, const std::string& secret) {
  // The hash is copied into a zeroed buffer of crypto_pwhash_STRBYTES, so it must be shorter than
  // that to keep its terminator.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || !SodiumReady()) return false;
  char stored[crypto_pwhash_STRBYTES] = {};
  hash.copy(stored, hash.size());
  return crypto_pwhash_str_verify(stored, secret.data(), secret.size()) == 0;
}

bool IsValidRemotePin(const std::string& pin) {
  return pin.size() >= kRemotePinMinDigits && pin.size() <= kRemotePinMaxDigits &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SetRemotePin(const std::string& pin, std::string* error) {
  // A null value with size 0 makes WriteValue delete the setting.
  if (pin.empty()) return WriteValue(kRemotePinHashSetting, nullptr, 0, 0, error);
  if (!IsValidRemotePin(pin)) {
    if (error) *error = "the PIN must have 4 to 10 digits";
    return false;
  }
  const std::string hash = HashSecret(pin, error);
  if (hash.empty()) return false;
  return SetString(kRemotePinHashSetting, hash, error);
}

std::string RemotePinHash() {
  std::string hash;
  if (!GetString(kRemotePinHashSetting, &hash, crypto_pwhash_STRBYTES)) return "";
  return hash;
}

bool VerifyRemotePin(const std::string& pin) {
  const std::string hash = RemotePinHash();
  // The cheap checks run first, so a malformed PIN never costs a hash.
  return !hash.empty() && IsValidRemotePin(pin) && VerifySecret(hash, pin);
}

}  // namespace tarvolin
