#pragma once
// The policy a signing key is created under, and the context in which a user
// confirmed an operation on it. Shared by the enclave and the user-confirmation
// services: a key created with user presence signs only through a context in
// which the user confirmed that key's policy.
#include <cstdint>
#include <mutex>

namespace orvik::platform {

// Platform flag values, so that a key's policy reads the same on every backend.
constexpr uint64_t kAccessControlUserPresence = 1ull << 0;
constexpr uint64_t kAccessControlPrivateKeyUsage = 1ull << 30;

enum class KeyProtection : uint8_t {
  whenUnlockedThisDeviceOnly = 1,
};

struct AccessControl {
  KeyProtection protection = KeyProtection::whenUnlockedThisDeviceOnly;
  uint64_t flags = 0;
  bool operator==(const AccessControl&) const = default;
};

// What the user is asked to allow (platform values).
enum class AccessOperation : int {
  createItem = 0,
  useItem = 1,
  createKey = 2,
  useKeySign = 3,
  useKeyDecrypt = 4,
  useKeyKeyExchange = 5,
};

// A fresh context knows nothing; the user-confirmation service records in it
// each policy and operation the user confirmed. Safe to share across threads:
// the confirmation is recorded on the service's thread and read by the caller.
class AuthenticationContext {
 public:
  void recordConfirmation(const AccessControl& control, AccessOperation operation) {
    std::lock_guard lock(mutex_);
    confirmed_ = true;
    control_ = control;
    operation_ = operation;
  }

  bool hasConfirmed(const AccessControl& control, AccessOperation operation) const {
    std::lock_guard lock(mutex_);
    return confirmed_ && control_ == control && operation_ == operation;
  }

 private:
  mutable std::mutex mutex_;
  bool confirmed_ = false;
  AccessControl control_;
  AccessOperation operation_ = AccessOperation::createItem;
};

}  // namespace orvik::platform
