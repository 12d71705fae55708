/*
 * Wraps a real or software enclave and lets tests switch off availability or force access-control,
 * key-generation or signing failures. The settings live behind mutex_, except the signing flag.
 * That flag is an atomic shared with every key handed out, so turning it on also fails keys
 * already generated or loaded. Each operation checks its simulated failures first and only then
 * delegates to the wrapped enclave through crypto().
 */
#include "platform/sim/passkey/SimEnclave.h"

#include <stdexcept>

namespace orvik::sim {

using platform::EnclaveError;
using platform::EnclaveResult;
using KeyResult = EnclaveResult<std::shared_ptr<platform::SigningKey>>;

namespace {

// A key whose signing can be made to fail after it was loaded.
class FaultySigningKey : public platform::SigningKey {
 public:
  FaultySigningKey(std::shared_ptr<platform::SigningKey> inner, std::shared_ptr<std::atomic<bool>> fail)
      : inner_(std::move(inner)), fail_(std::move(fail)) {}
  std::vector<uint8_t> dataRepresentation() const override { return inner_->dataRepresentation(); }
  std::vector<uint8_t> publicKeyDER() const override { return inner_->publicKeyDER(); }
  platform::AccessControl accessControl() const override { return inner_->accessControl(); }
  EnclaveResult<std::vector<uint8_t>> sign(std::span<const uint8_t> message) const override {
    // The flag is read on every sign, so it can change between two signatures of one key.
    if (fail_->load()) return EnclaveResult<std::vector<uint8_t>>::failure(EnclaveError::signingFailed, "simulated signing failure");
    return inner_->sign(message);
  }

 private:
  std::shared_ptr<platform::SigningKey> inner_;
  std::shared_ptr<std::atomic<bool>> fail_;
};

}  // namespace

void SimEnclave::wrap(std::shared_ptr<platform::SecureEnclave> device, std::string secretPath) {
  std::lock_guard lock(mutex_);
  // Once setDeviceSecretPath has run, the device from decoration is ignored. In either call order,
  // the test's secret path wins.
  if (moved_) return;
  crypto_ = std::move(device);
  secretPath_ = std::move(secretPath);
}

void SimEnclave::setAvailable(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void SimEnclave::setDeviceSecretPath(std::string path) {
  // The secret is built before taking the lock; the stored path is the one the secret reports.
  auto secret = std::make_shared<platform::DeviceSecret>(std::move(path));
  std::lock_guard lock(mutex_);
  secretPath_ = secret->path();
  crypto_ = std::make_shared<platform::SoftwareEnclave>(std::move(secret));
  moved_ = true;
}

std::string SimEnclave::deviceSecretPath() const {
  std::lock_guard lock(mutex_);
  return secretPath_;
}

void SimEnclave::setFailAccessControl(bool fail) {
  std::lock_guard lock(mutex_);
  failAccessControl_ = fail;
}

void SimEnclave::setFailGeneration(bool fail) {
  std::lock_guard lock(mutex_);
  failGeneration_ = fail;
}

// No lock is needed: the atomic is shared with the keys.
void SimEnclave::setFailSigning(bool fail) { failSigning_->store(fail); }

std::shared_ptr<platform::SecureEnclave> SimEnclave::crypto() const {
  std::lock_guard lock(mutex_);
  // Fails when neither wrap nor setDeviceSecretPath has supplied an enclave.
  if (!crypto_) throw std::logic_error("the simulated enclave wraps no enclave");
  return crypto_;
}

bool SimEnclave::isAvailable() const {
  std::lock_guard lock(mutex_);
  return available_;
}

EnclaveResult<platform::AccessControl> SimEnclave::createAccessControl(platform::KeyProtection protection,
                                                                       uint64_t flags) {
  {
    // Only the access-control switch is checked here, not availability.
    std::lock_guard lock(mutex_);
    if (failAccessControl_) {
      return EnclaveResult<platform::AccessControl>::failure(EnclaveError::invalidAccessControl,
                                                             "simulated access-control failure");
    }
  }
  // crypto() takes mutex_ itself, so it is called after the scoped lock has been released.
  return crypto()->createAccessControl(protection, flags);
}

KeyResult SimEnclave::wrapped(KeyResult result) const {
  // Only successful results are wrapped; failures pass through unchanged.
  if (result.ok()) result.value = std::make_shared<FaultySigningKey>(*result.value, failSigning_);
  return result;
}

KeyResult SimEnclave::generateSigningKey(const platform::AccessControl& control,
                                         std::shared_ptr<const platform::AuthenticationContext> context) {
  {
    std::lock_guard lock(mutex_);
    // Availability is checked before the generation switch, so an unavailable enclave reports
    // unavailable even when generation is also set to fail.
    if (!available_) return KeyResult::failure(EnclaveError::unavailable, "this device has no enclave");
    if (failGeneration_) return KeyResult::failure(EnclaveError::generationFailed, "simulated generation failure");
  }
  return wrapped(crypto()->generateSigningKey(control, std::move(context)));
}

KeyResult SimEnclave::loadSigningKey(std::span<const uint8_t> data,
                                     std::shared_ptr<const platform::AuthenticationContext> context) {
  // Loading checks only availability, and the generation switch does not affect it. Signing with
  // the loaded key still obeys the signing switch.
  if (!isAvailable()) return KeyResult::failure(EnclaveError::unavailable, "this device has no enclave");
  return wrapped(crypto()->loadSigningKey(data, std::move(context)));
}

}  // namespace orvik::sim
