#pragma once
// The Linux desktop's enclave: the shared software enclave with its device
// secret in the desktop's Secret Service when the session has one, otherwise
// the enclave it decorates (the secret in the owner-only file). Chosen once,
// on first use, so a process that never touches a passkey never probes the
// bus; a key opens only under the store it was made with (the blob says
// which).
#include <memory>
#include <mutex>

#include "platform/SecureEnclave.h"

namespace orvik::linux_stores {

class DesktopEnclave : public platform::SecureEnclave {
 public:
  explicit DesktopEnclave(std::shared_ptr<platform::SecureEnclave> fileEnclave) : file_(std::move(fileEnclave)) {}

  // For Platform::decorate.
  static std::shared_ptr<platform::SecureEnclave> decorating(std::shared_ptr<platform::SecureEnclave> fileEnclave) {
    return std::make_shared<DesktopEnclave>(std::move(fileEnclave));
  }

  bool isAvailable() const override { return chosen().isAvailable(); }
  platform::EnclaveResult<platform::AccessControl> createAccessControl(platform::KeyProtection protection,
                                                                       uint64_t flags) override {
    return chosen().createAccessControl(protection, flags);
  }
  platform::EnclaveResult<std::shared_ptr<platform::SigningKey>> generateSigningKey(
      const platform::AccessControl& control, std::shared_ptr<const platform::AuthenticationContext> context) override {
    return chosen().generateSigningKey(control, std::move(context));
  }
  platform::EnclaveResult<std::shared_ptr<platform::SigningKey>> loadSigningKey(
      std::span<const uint8_t> dataRepresentation,
      std::shared_ptr<const platform::AuthenticationContext> context) override {
    return chosen().loadSigningKey(dataRepresentation, std::move(context));
  }

 private:
  platform::SecureEnclave& chosen() const;

  std::shared_ptr<platform::SecureEnclave> file_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<platform::SecureEnclave> chosen_;
};

}  // namespace orvik::linux_stores
