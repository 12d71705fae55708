/*
 * Keeps one fixed-size device secret as a binary item in the Secret Service through libsecret,
 * found by a schema whose single attribute "purpose" is set to kPurpose. read() reports found,
 * missing or refused, and readOrCreate() builds on it: only when the secret is missing does it
 * take an exclusive file lock, read again, then generate random bytes with OpenSSL and store them
 * in the default collection.
 */
#include "platform/linux/stores/SecretServiceDeviceSecret.h"

#include <memory>

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/linux/stores/SessionBusNames.h"
#include "support/FileLock.h"

namespace orvik::linux_stores {
namespace {

using platform::SecretLookup;

constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kPurpose = "enclave-secret";

// A function-local static, so every call hands libsecret the same schema address; the entry with a
// null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.orvik.Helper.DeviceSecret",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &value;
}

SecretLookup refused(std::string error) { return {SecretLookup::Status::refused, {}, std::move(error)}; }

// Takes ownership of the error: it is freed after its message is copied, so a caller passes it
// once and must not use it afterwards.
std::string messageOf(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

bool SecretServiceDeviceSecret::available() { return sessionBusOffers(kServiceName); }

SecretLookup SecretServiceDeviceSecret::read() const {
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "purpose", kPurpose, static_cast<char*>(nullptr));
  // Checked before the value: a failed lookup is refused, while finding nothing without an error
  // is missing, the only status that lets readOrCreate create a secret.
  if (error != nullptr) return refused("the Secret Service cannot be read: " + messageOf(error));
  if (value == nullptr) return {SecretLookup::Status::missing, {}, "no device secret in the Secret Service"};
  gsize length = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(secret_value_get(value, &length));
  SecretLookup lookup;
  // An item of any other length, say one byte short, is refused rather than reported missing, so
  // readOrCreate never replaces it.
  if (length == kSecretSize) {
    lookup.status = SecretLookup::Status::found;
    lookup.secret.assign(bytes, bytes + length);
  } else {
    lookup = refused("the device secret in the Secret Service is not " + std::to_string(kSecretSize) + " bytes");
  }
  secret_value_unref(value);
  return lookup;
}

SecretLookup SecretServiceDeviceSecret::readOrCreate() const {
  auto existing = read();
  if (existing.status != SecretLookup::Status::missing) return existing;

  support::FileLock lock(lockPath_, support::FileLock::Mode::exclusive);
  if (!lock.held()) return refused(lock.error());
  // Another process may have stored it while we waited for the lock.
  existing = read();
  if (existing.status != SecretLookup::Status::missing) return existing;

  std::vector<uint8_t> secret(kSecretSize);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    return refused("no random bytes for the device secret");
  }
  SecretValue* value = secret_value_new(reinterpret_cast<const char*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                      "Orvik helper device secret", value, nullptr, &error,
                                                      "purpose", kPurpose, static_cast<char*>(nullptr));
  secret_value_unref(value);
  if (!stored) {
    // The generated bytes are wiped before the failure is returned, since no caller ever receives
    // them.
    OPENSSL_cleanse(secret.data(), secret.size());
    return refused("the Secret Service cannot store the device secret: " + messageOf(error));
  }
  return {SecretLookup::Status::found, std::move(secret), {}};
}

}  // namespace orvik::linux_stores
