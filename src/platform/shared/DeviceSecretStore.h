#pragma once
// Where the software enclave keeps the device's own secret: the 32 bytes that
// seal every key blob of this device. A store is either the owner-only file
// (DeviceSecret) or a desktop's secret service; the blob records which one,
// so a key is only ever opened with the store it was made with.
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::platform {

struct SecretLookup {
  enum class Status {
    found,
    missing,  // nothing stored yet: a fresh device
    refused,  // there is something, but it is unsafe or unusable
  };
  Status status = Status::missing;
  std::vector<uint8_t> secret;  // kSecretSize bytes when found
  std::string error;            // why, when not found
};

class DeviceSecretStore {
 public:
  // Recorded in the key blob (one byte).
  enum class Kind : uint8_t { file = 1, secretService = 2 };
  static constexpr size_t kSecretSize = 32;

  virtual ~DeviceSecretStore() = default;

  virtual Kind kind() const = 0;
  // For messages: "the device secret file /home/ann/…", "the Secret Service".
  virtual std::string description() const = 0;
  virtual SecretLookup read() const = 0;
  // The secret, creating it when missing; concurrent creators agree on one
  // secret. Never `missing`.
  virtual SecretLookup readOrCreate() const = 0;
};

// "the device secret file", "the Secret Service": the store a blob names.
std::string storeName(DeviceSecretStore::Kind kind);

}  // namespace orvik::platform
