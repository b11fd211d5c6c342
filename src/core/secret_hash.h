// Secrets the program checks but never keeps: the web view's password and the remote-access
// PIN are stored only as a salted, memory-hard hash (libsodium's crypto_pwhash_str, Argon2id,
// with its own salt and parameters in the stored text).
#pragma once

#include <cstddef>
#include <string>

namespace tarvolin {

// The cost of a new hash: Argon2id with 19 MiB and 2 passes (OWASP's first recommended set).
// Strong enough, and a check on a small box takes 19 MiB for a moment, not libsodium's
// "interactive" 64 MiB. A stored hash keeps the parameters it was made with.
constexpr unsigned long long kSecretHashPasses = 2;
constexpr size_t kSecretHashMemory = 19u * 1024u * 1024u;

// The storable hash of secret; "" with the reason in *error (may be null) when libsodium
// cannot start or the hash cannot be made (out of memory).
std::string HashSecret(const std::string& secret, std::string* error);
// Whether secret matches a hash made by HashSecret; false for an empty or damaged hash.
bool VerifySecret(const std::string& hash, const std::string& secret);

// ---- the remote-access PIN ----

// The setting that holds the PIN's hash; absent or empty: remote access is off.
constexpr const char* kRemotePinHashSetting = "Remote_Pin_Hash";
constexpr size_t kRemotePinMinDigits = 4;
constexpr size_t kRemotePinMaxDigits = 10;

// Whether pin is 4 to 10 digits.
bool IsValidRemotePin(const std::string& pin);
// Stores the hash of pin; false with the reason when it is not 4 to 10 digits or the store
// does not take it. An empty pin turns remote access off (the hash is deleted).
bool SetRemotePin(const std::string& pin, std::string* error);
// The stored hash, "" when remote access is off.
std::string RemotePinHash();
// Whether pin opens remote access (false when it is off).
bool VerifyRemotePin(const std::string& pin);

}  // namespace tarvolin
