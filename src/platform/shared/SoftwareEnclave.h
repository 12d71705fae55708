#pragma once
// An enclave made of software: real P-256 keys whose private part leaves
// memory only sealed (AES-256-GCM) under the device secret, which lives in its
// own store (an owner-only file, or the desktop's Secret Service) and never
// inside a key blob.
//
// Blob layout (all of it is the key's data representation):
//   "OSE2" | secret store (1 byte: 1 file, 2 Secret Service) | protection (1 byte)
//   | flags (8 bytes, big-endian) | nonce (12 bytes)
//   | sealed SEC1 ECPrivateKey DER | GCM tag (16 bytes)
// The first 14 bytes are the GCM additional data, so neither the policy nor
// the store can be changed without the blob failing to open. A blob opens
// only with the store it names.
#include <memory>

#include "platform/SecureEnclave.h"
#include "platform/shared/DeviceSecretStore.h"

namespace orvik::platform {

class SoftwareEnclave : public SecureEnclave {
 public:
  explicit SoftwareEnclave(std::shared_ptr<const DeviceSecretStore> secret) : secret_(std::move(secret)) {}

  const DeviceSecretStore& deviceSecret() const { return *secret_; }

  bool isAvailable() const override { return true; }
  EnclaveResult<AccessControl> createAccessControl(KeyProtection protection, uint64_t flags) override;
  EnclaveResult<std::shared_ptr<SigningKey>> generateSigningKey(
      const AccessControl& control, std::shared_ptr<const AuthenticationContext> context) override;
  EnclaveResult<std::shared_ptr<SigningKey>> loadSigningKey(
      std::span<const uint8_t> dataRepresentation, std::shared_ptr<const AuthenticationContext> context) override;

 private:
  std::shared_ptr<const DeviceSecretStore> secret_;
};

}  // namespace orvik::platform
