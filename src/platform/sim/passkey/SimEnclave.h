#pragma once
// The simulated device's enclave: decorates the real enclave (the shared
// software enclave) with switches a test turns: whether the device has an
// enclave at all, which device it is (its secret file), and failures on
// demand.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SecureEnclave.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/shared/SoftwareEnclave.h"

namespace orvik::sim {

class SimEnclave : public platform::SecureEnclave {
 public:
  SimEnclave() = default;

  // The enclave this one decorates, whose secret lives at `secretPath`.
  // Ignored once a test moved the simulation to another device.
  void wrap(std::shared_ptr<platform::SecureEnclave> device, std::string secretPath);

  void setAvailable(bool available);
  // Moves the simulation to another device: keys made before do not load.
  void setDeviceSecretPath(std::string path);
  std::string deviceSecretPath() const;
  void setFailAccessControl(bool fail);
  void setFailGeneration(bool fail);
  void setFailSigning(bool fail);

  bool isAvailable() const override;
  platform::EnclaveResult<platform::AccessControl> createAccessControl(platform::KeyProtection protection,
                                                                       uint64_t flags) override;
  platform::EnclaveResult<std::shared_ptr<platform::SigningKey>> generateSigningKey(
      const platform::AccessControl& control, std::shared_ptr<const platform::AuthenticationContext> context) override;
  platform::EnclaveResult<std::shared_ptr<platform::SigningKey>> loadSigningKey(
      std::span<const uint8_t> dataRepresentation,
      std::shared_ptr<const platform::AuthenticationContext> context) override;

 private:
  std::shared_ptr<platform::SecureEnclave> crypto() const;
  platform::EnclaveResult<std::shared_ptr<platform::SigningKey>> wrapped(
      platform::EnclaveResult<std::shared_ptr<platform::SigningKey>> result) const;

  mutable std::mutex mutex_;
  std::shared_ptr<platform::SecureEnclave> crypto_;
  std::string secretPath_;
  bool moved_ = false;
  bool available_ = true;
  bool failAccessControl_ = false;
  bool failGeneration_ = false;
  // Shared with the keys handed out, which may outlive this object.
  std::shared_ptr<std::atomic<bool>> failSigning_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvik::sim
