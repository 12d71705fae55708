#pragma once
// Device-bound P-256 signing keys.
//
// A key exists outside the enclave only as its data representation: an opaque
// blob that is useless on another device and never holds the private key in
// clear. Public keys are DER SubjectPublicKeyInfo; signatures are DER ECDSA
// over the SHA-256 digest of the message. Every call returns at once (no user
// interaction happens here) and may be made from any thread.
//
// Every backend provides this service (the shared software enclave,
// which a backend may decorate).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/AccessControl.h"

namespace orvik::platform {

// Enclave failures, as values. The description is for diagnostics; callers fold
// every failure into their own codes.
struct EnclaveError {
  enum Code : int {
    unavailable = 1,        // no enclave on this device
    invalidAccessControl,   // the policy cannot be used for a signing key
    generationFailed,
    invalidKeyData,         // not a blob of this device's enclave
    authenticationNeeded,   // the key's policy was not confirmed in the context
    signingFailed,
    deviceKeyFailed,        // the device's own secret exists but cannot be used, or cannot be made
  };
  Code code = signingFailed;
  std::string description;
};

template <class T>
struct EnclaveResult {
  std::optional<T> value;
  EnclaveError error;

  static EnclaveResult failure(EnclaveError::Code code, std::string description) {
    EnclaveResult result;
    result.error = {code, std::move(description)};
    return result;
  }
  bool ok() const { return value.has_value(); }
};

// A key handle. Loading binds the handle to a context: a key whose policy asks
// for user presence signs only if the user confirmed that policy for
// `AccessOperation::useKeySign` in the context it was loaded or generated with.
class SigningKey {
 public:
  virtual ~SigningKey() = default;
  // The opaque blob that loadSigningKey takes back (never the private key).
  virtual std::vector<uint8_t> dataRepresentation() const = 0;
  // The public key, DER SubjectPublicKeyInfo.
  virtual std::vector<uint8_t> publicKeyDER() const = 0;
  // The policy the key was created under.
  virtual AccessControl accessControl() const = 0;
  // A DER ECDSA P-256 signature of SHA-256(message); fails when the policy
  // asks for a confirmation the key's context does not hold. Blocks briefly.
  virtual EnclaveResult<std::vector<uint8_t>> sign(std::span<const uint8_t> message) const = 0;
};

class SecureEnclave {
 public:
  virtual ~SecureEnclave() = default;

  // Whether this device has an enclave at all; returns at once.
  virtual bool isAvailable() const = 0;

  // Checks a policy for signing keys: it must include private-key usage.
  virtual EnclaveResult<AccessControl> createAccessControl(KeyProtection protection, uint64_t flags) = 0;

  // `context` may be null (no authentication yet).
  virtual EnclaveResult<std::shared_ptr<SigningKey>> generateSigningKey(
      const AccessControl& control, std::shared_ptr<const AuthenticationContext> context) = 0;

  // Fails with `invalidKeyData` for anything that is not a blob made by this
  // device's enclave (garbage, a truncated or altered blob, another device's).
  virtual EnclaveResult<std::shared_ptr<SigningKey>> loadSigningKey(
      std::span<const uint8_t> dataRepresentation, std::shared_ptr<const AuthenticationContext> context) = 0;
};

}  // namespace orvik::platform
